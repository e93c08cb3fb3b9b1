using System.Collections.Generic;

namespace Shop
{
    public record Price(decimal Amount);

    public class Basket
    {
        private readonly List<string> _items = new();

        public int Count { get; private set; }

        public Basket() { }

        public void Add(string item)
        {
            _items.Add(item);
            Count++;
        }
    }

    public enum Size { Small, Large }
}
