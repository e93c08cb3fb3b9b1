import 'dart:math';

enum Suit { hearts, spades }

mixin Describable {
  String describe() => toString();
}

extension on int {
  bool get isLucky => this == 7;
}

class Card with Describable {
  final Suit suit;
  Card(this.suit);

  int score() {
    return Random().nextInt(10);
  }
}

void main() {
  print(Card(Suit.hearts).score());
}
