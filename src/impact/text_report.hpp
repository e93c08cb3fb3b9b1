// The plain-text impact report a person or a coding agent reads: a header
// line with the counts, notes on what was not analysed, then one block per
// changed definition with its callers and their tests, and the closing
// lists. Pure: the same report and form always give the same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "impact/report.hpp"

namespace tavolin::impact {

// The command-line form lists candidate callers; the hook's form only counts them.
enum class TextForm : uint8_t { CommandLine, Hook };

// The report's first line (the same in both forms), ending in "\n".
std::string header_line(const ImpactReport& report);

// The whole report text; every line ends in "\n".
std::string render_text(const ImpactReport& report, TextForm form);

// Appends the title and up to `cap` items as "  - item", then "  - and N more"
// for the rest plus `extra`; nothing when there are no items and no extra.
void write_bullet_list(std::string& out, std::string_view title, const std::vector<std::string>& items,
                       std::optional<size_t> cap, uint64_t extra);

// ", N <noun> withheld by ignore rules", ", N not analysed", ", N analysed only in part", as they apply.
std::string withheld_suffix(const ImpactReport& report, std::string_view noun);

// "N caller(s)<suffix>..." or "callers unresolved", with the partial-run remark.
std::string callers_phrase(const ImpactReport& report, uint64_t resolved, std::string_view suffix);

// "(<label>: <groups by language and reason>[ and N more])", or none without entries.
std::optional<std::string> unanalysed_note(const std::vector<FileParseStatus>& entries, std::string_view label,
                                           uint64_t omitted);

}  // namespace tavolin::impact
