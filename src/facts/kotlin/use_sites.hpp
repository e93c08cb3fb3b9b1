// Uses of names in a Kotlin tree: calls, value reads and writes, type uses and
// callable references, each with what stands before the name. The resolver
// finds a declaration's callers through them and resolves member calls
// through their receivers. The rules look at a node, its children and its
// parent only (and down a navigation's receiver chain).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "facts/kotlin/facts.hpp"

namespace tavolin::facts::kotlin {

// Appends the uses that `node` carries (at most one rule applies).
// `ancestors` run from the root to the node's parent.
void add_use_sites(std::vector<KotlinReference>& references, TSNode node, std::span<const TSNode> ancestors,
                   std::string_view source);

}  // namespace tavolin::facts::kotlin
