// A grammar's parse table with every state laid out in full. The generator
// keeps most states as lists of (action, symbols) groups, and the runtime
// scans such a list on each lookup of the parse; a full row per state turns
// that scan into one read and gives every lookup the same answer.
#ifndef TAVOLIN_PARSERS_DENSE_TABLE_H_
#define TAVOLIN_PARSERS_DENSE_TABLE_H_

#include <stddef.h>
#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

// A copy of `grammar` whose states are all full rows, made with malloc and
// never freed; NULL when the grammar has no grouped states, is not of ABI 15
// (whose layout the copy knows), needs more than `max_table_bytes` for the
// rows, or memory runs short.
const TSLanguage *tav_dense_language(const TSLanguage *grammar, size_t max_table_bytes);

#ifdef __cplusplus
}
#endif

#endif  // TAVOLIN_PARSERS_DENSE_TABLE_H_
