package shop

interface Priced {
    val price: Long
}

data class Item(val name: String, override val price: Long) : Priced

class Cart {
    private val items = mutableListOf<Item>()

    val total: Long
        get() = items.sumOf { it.price }

    fun add(item: Item) {
        val before = items.size
        items.add(item)
    }

    companion object {
        fun empty() = Cart()
    }
}

typealias Items = List<Item>
