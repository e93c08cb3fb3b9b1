/*
 * Allocates integer list nodes on the heap and totals a list's values.
 */
#include <stdlib.h>

struct node {
    int value;
    struct node *next;
};

typedef struct node node_t;

static node_t *make(int value) {
    node_t *n = malloc(sizeof *n);
    n->value = value;
    n->next = NULL;
    return n;
}

/* A null head is an empty list and gives 0. */
int sum(const node_t *head) {
    int total = 0;
    for (; head; head = head->next) total += head->value;
    return total;
}
