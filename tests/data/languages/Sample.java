package com.example.shop;

import java.util.ArrayList;
import java.util.List;

public class Cart {
    private final List<String> items = new ArrayList<>();

    public Cart() {
    }

    public void add(String item) {
        items.add(item);
    }

    public int size() {
        return items.size();
    }
}

interface Priced {
    long price();
}
