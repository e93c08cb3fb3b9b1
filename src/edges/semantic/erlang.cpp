/*
 * Links Erlang fragments through three look-ups: included paths in an index of files, module names
 * in an index of -module attributes, and function names in an index of clause heads. All three are
 * complete before the first link, so the order of the fragments hides no declaration. Discovery
 * gathers the names of the same includes and module references from the changed files, but not
 * their function names.
 */
#include "edges/semantic/erlang.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::erlang {

namespace {

constexpr std::string_view kExtensions[] = {".erl", ".hrl"};

const util::Lazy<util::Regex> MODULE_PATTERN([] { return util::Regex(R"((?m)^-module\((\w+)\))"); });
// The raw string needs its own delimiter because the pattern itself contains a parenthesis
// followed by a quote, which would end a plain one.
const util::Lazy<util::Regex> INCLUDE_PATTERN([] { return util::Regex(R"re((?m)^-include(?:_lib)?\(\s*"([^"]+)")re"); });
const util::Lazy<util::Regex> BEHAVIOUR_PATTERN([] { return util::Regex(R"((?m)^-behaviou?r\((\w+)\))"); });
const util::Lazy<util::Regex> IMPORT_PATTERN([] { return util::Regex(R"((?m)^-import\((\w+),)"); });
// The module must start in lower case, so "cart:total(" gives "cart" while a call through a
// variable, "Mod:total(", gives nothing.
const util::Lazy<util::Regex> REMOTE_CALL_PATTERN([] { return util::Regex(R"(\b([a-z]\w*):(\w+)\s*\()"); });
// No leading blank is allowed: this is what tells a clause head from an indented call in a body.
const util::Lazy<util::Regex> FUNCTION_DEF_PATTERN([] { return util::Regex(R"((?m)^([a-z]\w*)\s*\()"); });

// Group 1 of every match, in text order: each is linked as it comes.
template <class OnName>
void for_each_capture(const util::Regex& pattern, std::string_view text, OnName&& on_name) {
  // Group 1 must take part in every match of a pattern passed here, since it is dereferenced
  // unchecked.
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { on_name(*m.group(text, 1)); });
}

}  // namespace

bool is_erlang_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_function_defs(std::string_view text) { return base::capture_set(*FUNCTION_DEF_PATTERN, text); }

EdgeMap ErlangEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_erlang_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double include_weight = table.at("erlang_include").forward;
  const double reverse = table.at("erlang_include").reverse_factor;
  const double behaviour_weight = table.at("erlang_behaviour").forward;
  const double call_weight = table.at("erlang_call").forward;
  // Built from all fragments, not just the Erlang ones, so an include can also reach a file with
  // another extension.
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex modules;
  base::NameIndex functions;
  for (const types::Fragment* f : stop.each(selected)) {
    base::index_names(modules, base::capture_set(*MODULE_PATTERN, f->content_view()), f->id);
    base::index_names(functions, extract_function_defs(f->content_view()), f->id);
  }

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_function_defs(content);
    for_each_capture(*INCLUDE_PATTERN, content, [&](std::string_view included) {
      base::link_by_name(f->id, included, files, map, include_weight, reverse);
    });
    auto link_module = [&](double weight) {
      // The weight is captured by value because the callback runs after link_module has returned,
      // when a reference to its parameter would dangle.
      return [&, weight](std::string_view module) { link_indexed(map, f->id, modules, module, weight, reverse); };
    };
    for_each_capture(*BEHAVIOUR_PATTERN, content, link_module(behaviour_weight));
    // Imports have no weight of their own and take the include weight.
    for_each_capture(*IMPORT_PATTERN, content, link_module(include_weight));
    for_each_capture(*REMOTE_CALL_PATTERN, content, link_module(call_weight));
    link_lowered_identifiers(map, *f, own, functions, call_weight, reverse);
  }
  return map;
}

std::vector<CandidateEntry> ErlangEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                        std::span<const CandidateEntry> candidates, Root root,
                                                        ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_erlang_file, root, cache)) {
    for (const util::Regex* pattern : {&*INCLUDE_PATTERN, &*BEHAVIOUR_PATTERN, &*IMPORT_PATTERN, &*REMOTE_CALL_PATTERN}) {
      // Paths and module names share one set: an include adds "cart.hrl", a call to "cart:total("
      // adds "cart".
      names.merge(base::capture_set(*pattern, text));
    }
  }
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::erlang
