package shop

trait Priced {
  def price: BigDecimal
}

case class Item(name: String, price: BigDecimal) extends Priced

object Catalog {
  def cheapest(items: Seq[Item]): Option[Item] =
    items.sortBy(_.price).headOption

  def total(items: Seq[Item]): BigDecimal = items.map(_.price).sum
}
