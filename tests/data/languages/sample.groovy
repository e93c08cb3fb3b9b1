package shop

class Cart {
    List<String> items = []

    void add(String item) {
        items << item
    }

    int size() {
        return items.size()
    }
}

def cart = new Cart()
cart.add("book")
[1, 2, 3].each { n -> println n }
