module Shop where

data Item = Item { name :: String, price :: Int }

newtype Cart = Cart [Item]

class Priced a where
  cost :: a -> Int

instance Priced Item where
  cost = price

total :: Cart -> Int
total (Cart items) = sum (map cost items)
