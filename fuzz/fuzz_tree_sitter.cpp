// The tree-sitter strategy over every grammar: the selector byte picks the
// file name, and so the grammar.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input.hpp"
#include "parsers/strategy.hpp"
#include "util/shared_text.hpp"

namespace {
// There are 42 names, fewer than the 256 selector values, so each can be reached; a selector of 45
// wraps to index 3, "/r/a.clj". Beyond 256 entries the tail would never be picked.
constexpr std::string_view kPaths[] = {
    "/r/a.sh",    "/r/a.c",       "/r/a.cs",     "/r/a.clj",  "/r/CMakeLists.txt", "/r/a.cpp",   "/r/a.css",
    "/r/a.dart",  "/r/a.ex",      "/r/a.erl",    "/r/a.go",   "/r/a.graphql",      "/r/a.groovy", "/r/a.hs",
    "/r/a.tf",    "/r/a.html",    "/r/a.java",   "/r/a.js",   "/r/a.json",         "/r/a.jl",    "/r/a.kt",
    "/r/a.lua",   "/r/Makefile",  "/r/a.nix",    "/r/a.m",    "/r/a.ml",           "/r/a.php",   "/r/a.prisma",
    "/r/a.py",    "/r/a.r",       "/r/a.rb",     "/r/a.rs",   "/r/a.scala",        "/r/a.svelte", "/r/a.swift",
    "/r/a.tsx",   "/r/a.ts",      "/r/a.yaml",   "/r/a.zig",  "/r/a.vue",          "/r/a.jsx",   "/r/a.h"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = tavolin::fuzz::split_input(data, size);
  const std::string_view path = kPaths[input.selector % std::size(kPaths)];
  // Relies on the tree-sitter strategy standing first in the list; reordering the list would make
  // this harness test another parser.
  const auto* strategy = tavolin::parsers::STRATEGIES[0];
  // A refused path or text ends the run as a normal pass, without trying another strategy.
  if (!strategy->can_parse(path, input.text)) return 0;
  for (const auto& fragment : strategy->parse(tavolin::make_shared_text(path), input.text)) {
    // Equal start and end is a valid one-line fragment.
    if (fragment.id.start > fragment.id.end) __builtin_trap();
  }
  return 0;
}
