// Trigger analysis: whether an agent's shell command is one the hook reviews
// and, if so, what to review: the repository, the diff range and the kind of
// review. A commit reviews the index it is about to record, a pull request
// the branch it proposes, an inspection the pending change (narrowed to the
// files this session edited when its transcript says which those are).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/range.hpp"
#include "hook/log.hpp"
#include "hook/review_plan.hpp"

namespace tavolin::hook {

// The review plan for the input's "tool_input" "command", or the outcome tag
// that ends the call: "no-trigger", "unsupported-syntax", "unresolved-dir",
// "not-git", "clean", "incomplete", "not-this-session", "unresolved-ref" or
// "no-range".
// Notes the trigger's log word and the repository root in the log as soon as
// they are known.
PlanOrOutcome analyse_command(const nlohmann::ordered_json& input, bool post_event, HookLogLine& log);

// The range of a commit that records the index: the base (HEAD's id, or the
// empty tree, when none is given), "..", and the tree written from a copy of
// the index; nothing when the index cannot be written as a tree.
std::optional<std::string> index_tree(const std::string& root, const std::optional<std::string>& base);

// The first candidate text (not its id) that git verifies in `root`;
// candidates that are not revision texts git may be given are skipped.
std::optional<std::string> verify_ref(const std::string& root, const std::vector<std::string>& candidates);

// A command for a temporary index: the fixed arguments, then ":(" + magic +
// ")" + path for every path, in order.
git::IndexStep pathspec_command(const std::string& root, const std::vector<std::string>& paths,
                                std::vector<std::string> fixed, std::string_view magic);

}  // namespace tavolin::hook
