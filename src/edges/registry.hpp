// The six registration lists: which builders exist, the order they run in and
// the category text their list gives them, and the switch that leaves
// builders out by name (TAVOLIN_DISABLE_BUILDERS).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"

namespace tavolin::edges {

using BuilderFactory = BuilderPtr (*)();

// One place in a list. A builder not built yet has no factory and is skipped;
// it joins at its place once it exists.
struct BuilderSlot {
  std::string_view name;
  BuilderFactory make;
};

using ListConstructor = BuilderList (*)();

struct RegistrationList {
  std::string_view category;
  std::span<const BuilderSlot> slots;
  ListConstructor construct;
};

// semantic, structural, config, document, similarity, history: the run order.
std::span<const RegistrationList> registration_lists();

// Each list's slots are defined in its own folder, beside the builders it
// names (`registration.cpp`), so this floor names no builder.
namespace semantic { std::span<const BuilderSlot> slots(); }
namespace structural { std::span<const BuilderSlot> slots(); }
namespace config_edges { std::span<const BuilderSlot> slots(); }
namespace document { std::span<const BuilderSlot> slots(); }
namespace similarity { std::span<const BuilderSlot> slots(); }
namespace history { std::span<const BuilderSlot> slots(); }

// The factory of a slot: a builder made with its default constructor.
template <class Builder>
BuilderPtr make() {
  return std::make_unique<Builder>();
}

// A builder of every slot that has a factory, in slot order.
BuilderList construct_slots(std::span<const BuilderSlot> slots);

// The list constructor of a folder's slots.
template <std::span<const BuilderSlot> (*Slots)()>
BuilderList builders_of() {
  return construct_slots(Slots());
}

// The names TAVOLIN_DISABLE_BUILDERS lists: split at ",", trimmed of white
// space, empty pieces dropped, ASCII lower-cased. Read anew on every call.
std::unordered_set<std::string> disabled_builder_names();

// The constructor's list less the builders whose name is disabled, in order.
BuilderList enabled_builders(ListConstructor construct);

}  // namespace tavolin::edges
