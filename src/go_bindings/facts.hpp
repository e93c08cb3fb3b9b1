// What the Go resolver knows of one Go file: its package, imports,
// package-level declarations and every use of a name, each use annotated with
// what the enclosing function's local names say about it. Read from a
// tree-sitter parse, with no type checking: a local's type is known only when
// written in its declaration or given by a composite literal (T{...}, &T{...}).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tree_sitter/api.h>

#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"

namespace tavolin::go_bindings {

struct GoImport {
  std::string path;                  // quotes and backquotes trimmed
  std::optional<std::string> alias;  // may be "_" or "."
};

struct GoDeclaration {
  std::string name;
  std::optional<std::string> receiver;  // a method's receiver type, or an interface method's interface
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint32_t start_line = 0;
  uint32_t end_line = 0;
};

// How a name is written: bare (`shadowed` when a local of the enclosing
// function), after `x.` with x an identifier (`operand`), or after any other
// operand's dot.
enum class GoReferenceForm : uint8_t { Bare, Selector, Expression };

struct GoReference {
  std::string name;
  GoReferenceForm form = GoReferenceForm::Bare;
  bool shadowed = false;    // Bare only
  std::string operand;      // Selector only
  std::optional<std::string> receiver_type;
  std::optional<std::string> receiver_package;
  bool operand_is_local = false;
  uint64_t start_byte = 0;
  uint32_t line = 0;
  bool is_call = false;
};

struct GoFileFacts {
  std::string package;
  std::vector<GoImport> imports;            // in visiting order
  std::vector<GoDeclaration> declarations;  // in visiting order
  std::vector<GoReference> references;      // by (line, start_byte), stable
};
using SharedGoFacts = std::shared_ptr<const GoFileFacts>;

struct GoTypeRef {
  std::string name;
  std::optional<std::string> package;
  bool operator==(const GoTypeRef&) const = default;
};

// The local names of one function-like node, each with its type when known.
using GoScope = std::unordered_map<std::string, std::optional<GoTypeRef>>;

// One per impact analysis, used by one thread; its caches only grow.
struct GoResolver {
  GoResolver(std::string root_dir, source::ReaderHandle reader) : root(std::move(root_dir)), source(std::move(reader)) {}

  std::string root;
  source::ReaderHandle source;
  std::unordered_map<std::string, SharedGoFacts> facts_cache;                // a failure is kept as null
  std::unordered_map<std::string, std::vector<uint64_t>> segment_cache;     // import_segments.hpp
  std::map<std::string, std::optional<std::string>> module_cache;           // directory -> import path
};

// The facts of a repository-relative path, parsed once per resolver; none for
// an unreadable, non-UTF-8 or unparsable file.
SharedGoFacts file_facts(GoResolver& resolver, const std::string& rel_path);

// The facts file_facts would make for each path not yet known, made ahead of
// a serial walk that asks for them all: the texts read in rounds on the
// calling thread, parsed side by side on the pool and filed in the paths'
// order; a stop leaves the rest to file_facts.
void prefetch_facts(GoResolver& resolver, const std::vector<std::string>& rel_paths);

// The texts of repository-relative paths in order, in a row through the
// resolver's reader, else from disk; none for a path that cannot be read.
std::vector<std::optional<std::string>> read_texts(GoResolver& resolver, std::span<const std::string> rel_paths);

// Reads `paths` `per_round` at a time on the calling thread and makes each
// text's record with `make` side by side on the pool, filing the made ones in
// the paths' order with `file(path, record)`; a stop leaves the rest unfiled.
template <class Make, class File>
void fill_in_rounds(GoResolver& resolver, const std::vector<std::string>& paths, size_t per_round, Make make,
                    File file) {
  // The pool's threads poll the caller's budget: they have none of their own.
  const resource::BudgetHandle budget = resource::current_budget();
  for (size_t first = 0; first < paths.size(); first += per_round) {
    if (!resource::check_every(0, 1)) return;
    const std::span<const std::string> round(paths.data() + first, std::min(per_round, paths.size() - first));
    const std::vector<std::optional<std::string>> texts = read_texts(resolver, round);
    std::vector<decltype(make(texts[0]))> made(texts.size());
    std::vector<uint8_t> done(texts.size(), 0);
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, texts.size(), [&](size_t i) {
        if (budget && !budget->check()) return;
        made[i] = make(texts[i]);
        done[i] = 1;
      });
    });
    for (size_t i = 0; i < texts.size(); ++i)
      if (done[i]) file(round[i], std::move(made[i]));
  }
}

// The facts of a parsed Go tree over `text`.
GoFileFacts collect_facts(TSNode root, std::string_view text);

// Node operations of the walk. Ancestors run from the root to the node's parent.
std::optional<GoTypeRef> type_ref(TSNode type_node, std::string_view text);
std::optional<GoTypeRef> value_type(TSNode expression, std::string_view text);
bool is_package_level(std::span<const TSNode> ancestors);
bool in_method_receiver(std::span<const TSNode> ancestors);
GoScope function_scope(TSNode function_node, const GoScope& enclosing, std::string_view text);

}  // namespace tavolin::go_bindings
