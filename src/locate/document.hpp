// The compact tavolin.locate.v1 text: one JSON object without whitespace,
// written straight into a growing buffer, members in a fixed order and empty
// ones left out, so that an agent reads where to look at a small token cost.
// Also the document's token estimate, which the trimming works against.
#pragma once

#include <cstdint>
#include <string>

#include "locate/compact_entries.hpp"
#include "locate/items.hpp"

namespace tavolin::locate {

// One item object ({"path",...,"reasons":[...]}), appended to the map's buffer as a value.
void write_item(const LocateItem& item, std::string& out);

// The whole document text.
std::string write_document(const LocateDocument& doc);

// Tokens of the document as written, without its "overflow" member (the last
// member takes its place), scaled by the token safety factor.
uint32_t estimate_document_tokens(const LocateDocument& doc);

// Scaled tokens of one item's text, as the estimate counts them.
uint32_t item_tokens(const LocateItem& item);

}  // namespace tavolin::locate
