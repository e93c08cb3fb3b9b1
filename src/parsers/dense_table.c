// Full parse-table rows for a grammar's grouped states (see dense_table.h).
// A grouped state lists each action once with the symbols that take it; the
// runtime answers a lookup with the first group naming the symbol, and 0 when
// none does, which is what each row holds.
#include "parsers/dense_table.h"

#include <stdlib.h>
#include <string.h>

#include "language.h"

enum { kDenseAbi = 15 };

// Zero cells past the last row, so that a lookup with any 16-bit symbol,
// which a full row answers without the grouped scan's bounds, stays inside
// the table.
enum { kTailCells = 1 << 16 };

// Fills the row of one grouped state: the first group naming a symbol wins.
static void fill_grouped_row(const TSLanguage *grammar, uint32_t state, uint16_t *row, unsigned char *set) {
  memset(set, 0, grammar->symbol_count);
  const uint16_t *data =
      &grammar->small_parse_table[grammar->small_parse_table_map[state - grammar->large_state_count]];
  const uint16_t group_count = *data++;
  for (uint16_t group = 0; group < group_count; group++) {
    const uint16_t value = *data++;
    const uint16_t symbol_count = *data++;
    for (uint16_t i = 0; i < symbol_count; i++) {
      const uint16_t symbol = *data++;
      if (symbol < grammar->symbol_count && !set[symbol]) {
        set[symbol] = 1;
        row[symbol] = value;
      }
    }
  }
}

const TSLanguage *tav_dense_language(const TSLanguage *grammar, size_t max_table_bytes) {
  if (grammar == NULL || grammar->abi_version != kDenseAbi || grammar->large_state_count >= grammar->state_count)
    return NULL;
  const size_t symbols = grammar->symbol_count;
  const size_t cells = (size_t)grammar->state_count * symbols;
  if (symbols == 0 || cells > max_table_bytes / sizeof(uint16_t)) return NULL;
  TSLanguage *copy = malloc(sizeof *copy);
  uint16_t *table = calloc(cells + kTailCells, sizeof(uint16_t));
  unsigned char *set = malloc(symbols);
  if (copy == NULL || table == NULL || set == NULL) {
    free(copy);
    free(table);
    free(set);
    return NULL;
  }
  memcpy(table, grammar->parse_table, (size_t)grammar->large_state_count * symbols * sizeof(uint16_t));
  for (uint32_t state = grammar->large_state_count; state < grammar->state_count; state++)
    fill_grouped_row(grammar, state, table + state * symbols, set);
  free(set);
  *copy = *grammar;
  copy->parse_table = table;
  copy->large_state_count = grammar->state_count;
  return copy;
}
