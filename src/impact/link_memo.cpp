/*
 * The memo lookups add an entry for a new path and compute its value only then, so an empty result
 * is remembered too; the returned reference points into the map.
 */
#include "impact/link_memo.hpp"

#include "bindings/reference.hpp"
#include "impact/caller_evidence.hpp"

namespace tavolin::impact {

// The key is the path alone, so one memo must be asked with one root only.
const std::string& memo_relative(LinkMemo& memo, std::string_view root, std::string_view path) {
  auto [slot, fresh] = memo.relative_paths.try_emplace(std::string(path));
  if (fresh) slot->second = bindings::relative_path(root, path);
  return slot->second;
}

const std::string& memo_runtime_family(LinkMemo& memo, std::string_view path) {
  auto [slot, fresh] = memo.runtime_families.try_emplace(std::string(path));
  if (fresh) slot->second = runtime_family(path);
  return slot->second;
}

bool families_meet(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; }

bool memo_same_runtime_family(LinkMemo& memo, std::string_view a, std::string_view b) {
  return families_meet(memo_runtime_family(memo, a), memo_runtime_family(memo, b));
}

}  // namespace tavolin::impact
