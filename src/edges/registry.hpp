// The six registration lists: which builders exist, the order they run in and
// the category text their list gives them, and the switch that leaves
// builders out by name (TAVOLIN_DISABLE_BUILDERS).
#pragma once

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

namespace semantic { BuilderList builders(); }
namespace structural { BuilderList builders(); }
namespace config_edges { BuilderList builders(); }
namespace document { BuilderList builders(); }
namespace similarity { BuilderList builders(); }
namespace history { BuilderList builders(); }

// The names TAVOLIN_DISABLE_BUILDERS lists: split at ",", trimmed of white
// space, empty pieces dropped, ASCII lower-cased. Read anew on every call.
std::unordered_set<std::string> disabled_builder_names();

// The constructor's list less the builders whose name is disabled, in order.
BuilderList enabled_builders(ListConstructor construct);

}  // namespace tavolin::edges
