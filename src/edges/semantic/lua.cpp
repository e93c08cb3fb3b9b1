/*
 * Links Lua fragments by the files they load and by the function names they share. build makes two
 * passes over the Lua fragments: the first indexes the functions each one defines, the second
 * looks up its loaded files, call receivers and identifiers. discover needs only the load calls of
 * the changed files and leaves functions aside.
 */
#include "edges/semantic/lua.hpp"

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "graph/edge_weights.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::lua {

namespace {

constexpr std::string_view kExtensions[] = {".lua"};

// The parenthesis is optional, since Lua lets a call with a lone string argument drop it: require
// "a.b" and require("a.b") both give "a.b".
const util::Lazy<util::Regex> REQUIRE_PATTERN([] { return util::Regex(R"((?m)require\s*[\(]?\s*['"]([^'"]+)['"])"); });
const util::Lazy<util::Regex> DOFILE_PATTERN([] { return util::Regex(R"((?m)dofile\s*\(\s*['"]([^'"]+)['"])"); });
// White space must follow the keyword, so an anonymous "function(" gives no name.
const util::Lazy<util::Regex> FUNCTION_PATTERN([] { return util::Regex(R"((?m)^\s*(?:local\s+)?function\s+([\w.:]+))"); });
const util::Lazy<util::Regex> LOCAL_FUNCTION_PATTERN([] { return util::Regex(R"((?m)^\s*local\s+(\w+)\s*=\s*function)"); });
// Takes the name right before the last separator: in "a.b.c(" the try at "a" fails because "."
// follows "b", and the match gives "b".
const util::Lazy<util::Regex> METHOD_CALL_PATTERN([] { return util::Regex(R"(\b(\w+)[:.]\w+\s*\()"); });

}  // namespace

bool is_lua_file(std::string_view path) { return has_extension(path, kExtensions); }

NameSet extract_requires(std::string_view text) {
  NameSet names = base::capture_set(*REQUIRE_PATTERN, text);
  names.merge(base::capture_set(*DOFILE_PATTERN, text));
  return names;
}

NameSet extract_function_defs(std::string_view text) {
  NameSet names;
  FUNCTION_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    std::string_view name = *m.group(text, 1);
    // "M.util:run" is cut at its last separator and stored as "run"; a plain name is kept whole.
    const size_t separator = name.find_last_of(".:");
    names.emplace(separator == std::string_view::npos ? name : name.substr(separator + 1));
  });
  names.merge(base::capture_set(*LOCAL_FUNCTION_PATTERN, text));
  return names;
}

EdgeMap LuaEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_lua_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const auto& table = *edge_weights::EDGE_WEIGHTS;
  const double require_weight = table.at("lua_require").forward;
  const double reverse = table.at("lua_require").reverse_factor;
  const double fn_weight = table.at("lua_fn").forward;
  const double method_weight = table.at("lua_method").forward;
  const base::FileIndex files = base::build_file_index(fragments, root);

  // The index has to be complete before any linking, or a call to a function defined in a later
  // fragment would find nothing.
  base::NameIndex functions;
  for (const types::Fragment* f : stop.each(selected)) base::index_names(functions, extract_function_defs(f->content_view()), f->id);

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = extract_function_defs(content);
    for (const std::string& loaded : extract_requires(content)) {
      base::link_by_name(f->id, loaded, files, map, require_weight, reverse);
    }
    for (const std::string& receiver : base::capture_set(*METHOD_CALL_PATTERN, content)) {
      // The receiver itself, not the method called on it, is looked up among the function names;
      // one this fragment defines is left out.
      if (!own.contains(receiver)) link_indexed(map, f->id, functions, receiver, method_weight, reverse);
    }
    link_lowered_identifiers(map, *f, own, functions, fn_weight, reverse);
  }
  return map;
}

std::vector<CandidateEntry> LuaEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  NameSet names;
  for (const std::string& text : changed_texts(changed, is_lua_file, root, cache)) names.merge(extract_requires(text));
  return base::discover_by_names(names, changed, candidates, root);
}

}  // namespace tavolin::edges::semantic::lua
