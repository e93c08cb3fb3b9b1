CC ?= cc
CFLAGS += -O2 -Wall

all: shop

shop: main.o cart.o
	$(CC) $(CFLAGS) -o $@ $^

%.o: %.c
	$(CC) $(CFLAGS) -c $<

clean:
	rm -f shop *.o

.PHONY: all clean
