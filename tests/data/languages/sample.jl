module Shop

export Item, total

struct Item
    name::String
    price::Float64
end

abstract type Priced end

function total(items::Vector{Item})
    return sum(item.price for item in items)
end

macro twice(ex)
    return :($ex; $ex)
end

end
