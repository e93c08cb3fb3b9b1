-module(cart).
-export([add/2, total/1]).

-record(item, {name, price}).

add(Item, Items) ->
    [Item | Items].

total(Items) ->
    lists:sum([P || #item{price = P} <- Items]).
