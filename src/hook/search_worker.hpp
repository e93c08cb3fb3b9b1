// The search worker: when an agent searched for names its pending change
// edits, the hook tells it what references them. The worker does not see the
// names: it analyses the whole pending change against HEAD once and returns,
// per changed symbol, the hook-form report of that symbol's definitions, and
// the symbols whose change is layout only. It runs on a thread of its own,
// touches no Python object and writes no file.
#pragma once

#include <map>
#include <set>
#include <string>
#include <variant>

#include "impact/report.hpp"
#include "util/channel.hpp"

namespace tavolin::hook {

// What one analysis of the pending change says about its symbols.
struct SearchResult {
  std::map<std::string, std::string> texts;  // symbol -> its hook-form report, byte order
  std::set<std::string> cosmetic;            // symbols changed only in comments, formatting or position
  bool partial = false;                      // the analysis stopped at a limit
};

// The worker's one reply: the outcome tag "error:pipeline", or a result.
using SearchReply = std::variant<std::string, SearchResult>;

// The symbols of the layout-only locations "path::symbol (lines)"; a location
// "path:lines" has none.
std::set<std::string> layout_only_names(const impact::ImpactReport& report);

// Per symbol with a caller, an unresolved note or a missed-in file among its
// definitions: the whole report narrowed to those definitions, trimmed to the
// hook's budget on its own copy and rendered in the hook's form.
std::map<std::string, std::string> hook_report_text(const impact::ImpactReport& report);

// The result of an analysed report.
SearchResult search_result_of(const impact::ImpactReport& report);

// The thread body: analyses "HEAD" in `root`, sends at most one reply, then
// drops the sending end. Every failure is caught here; none leaves the thread.
void impact_worker(std::string root, util::Sender<SearchReply> reply) noexcept;

}  // namespace tavolin::hook
