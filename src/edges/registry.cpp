/*
 * Turns slots into builders and filters the result by name. Builders are made anew each time a
 * list's constructor runs, and the switch is applied afterwards, so a disabled builder is still
 * constructed and then dropped.
 */
#include "edges/registry.hpp"

#include <array>

#include "env/env.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges {

BuilderList construct_slots(std::span<const BuilderSlot> slots) {
  BuilderList list;
  // Slots without a factory leave no gap, so a position in the list need not equal the slot's
  // position.
  for (const BuilderSlot& slot : slots)
    if (slot.make != nullptr) list.push_back(slot.make());
  return list;
}

std::span<const RegistrationList> registration_lists() {
  // Built once, on the first call; the returned span and the slot spans held here need storage
  // that outlives every caller.
  static const std::array<RegistrationList, 6> kLists = {{
      {"semantic", semantic::slots(), builders_of<semantic::slots>},
      {"structural", structural::slots(), builders_of<structural::slots>},
      {"config", config_edges::slots(), builders_of<config_edges::slots>},
      {"document", document::slots(), builders_of<document::slots>},
      {"similarity", similarity::slots(), builders_of<similarity::slots>},
      {"history", history::slots(), builders_of<history::slots>},
  }};
  return kLists;
}

std::unordered_set<std::string> disabled_builder_names() {
  std::unordered_set<std::string> names;
  std::optional<std::string> value = env::usable_value("TAVOLIN_DISABLE_BUILDERS");
  if (!value) return names;
  std::string_view rest = *value;
  while (true) {
    size_t comma = rest.find(',');
    // Without a comma the count is npos and the piece is all that remains: " Cochange, ,x" gives
    // "cochange" and "x".
    std::string_view piece = util::trim_white(rest.substr(0, comma));
    if (!piece.empty()) names.insert(util::ascii_lower(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

BuilderList enabled_builders(ListConstructor construct) {
  std::unordered_set<std::string> disabled = disabled_builder_names();
  BuilderList kept;
  for (BuilderPtr& builder : construct())
    if (!disabled.contains(builder->name())) kept.push_back(std::move(builder));
  return kept;
}

}  // namespace tavolin::edges
