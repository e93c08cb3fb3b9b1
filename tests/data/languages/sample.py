"""Inventory helpers."""
import json


@dataclass(frozen=True)
class Item:
    name: str
    count: int = 0

    def total(self, price):
        return self.count * price


def load(path):
    with open(path) as handle:
        return [Item(**row) for row in json.load(handle)]


if __name__ == "__main__":
    print(load("items.json"))
