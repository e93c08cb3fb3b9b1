(ns shop.cart
  (:require [clojure.string :as str]))

(defn add-item [cart item]
  (update cart :items conj item))

(defn total [cart]
  (reduce + (map :price (:items cart))))

(println (total {:items [{:price 2} {:price 3}]}))
