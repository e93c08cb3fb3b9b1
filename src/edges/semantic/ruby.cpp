/*
 * Links Ruby fragments through required files, mixed-in modules and mentioned constants. Names are
 * compared by their last component only, so the enclosing modules of a definition or a reference
 * do not count. The build indexes all definitions before it links any fragment; discovery works
 * from required paths alone, first by joined path and then by file name.
 */
#include "edges/semantic/ruby.hpp"

#include <unordered_map>

#include "edges/base.hpp"
#include "edges/file_index.hpp"
#include "edges/name_index.hpp"
#include "graph/edge_weights.hpp"
#include "pathutil/pathutil.hpp"
#include "languages/extensions.hpp"

namespace tavolin::edges::semantic::ruby {

namespace {

// The empty suffix lets a reference that already ends in ".rb" match as written.
constexpr std::string_view kRequireSuffixes[] = {".rb", ""};

std::string_view last_component(std::string_view name) {
  const size_t colons = name.rfind("::");
  // For "Net::HTTP" the last "::" is at 3, so the name starts at 5: "HTTP".
  return colons == std::string_view::npos ? name : name.substr(colons + 2);
}

NameSet last_components(const util::Regex& pattern, std::string_view text) {
  NameSet names;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) { names.emplace(last_component(*m.group(text, 1))); });
  return names;
}

}  // namespace

// Both keywords give the same kind of path; later steps do not tell them apart.
const util::Lazy<util::Regex> REQUIRE_RE([] {
  return util::Regex(R"((?m)^\s*(?:require|require_relative)\s+['"]([^'"]+)['"])");
});
const util::Lazy<util::Regex> DEF_RE([] {
  return util::Regex(R"((?m)^\s*(?:class|module|def)\s+([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*))");
});
// The capital is required, so "extend self" is no mixin.
const util::Lazy<util::Regex> MIXIN_RE([] {
  return util::Regex(R"((?m)^\s*(?:include|extend|prepend)\s+([A-Z]\w*(?:::[A-Z]\w*)*))");
});
const util::Lazy<util::Regex> CONST_RE([] { return util::Regex(R"(\b([A-Z][A-Za-z_]*(?:::[A-Z][A-Za-z_]*)*)\b)"); });

bool is_ruby_file(std::string_view path) { return languages::RUBY_EXTENSIONS->contains(base::extension_of(path)); }

NameSet defined_names(std::string_view text) { return last_components(*DEF_RE, text); }

NameSet required_paths(std::string_view text) { return base::capture_set(*REQUIRE_RE, text); }

EdgeMap RubyEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  EdgeMap map;
  const auto selected = base::fragments_of(fragments, is_ruby_file);
  if (selected.empty()) return map;
  const base::StopCheck stop;
  const double require_weight = edge_weights::EDGE_WEIGHTS->at("ruby_require").forward;
  const double include_weight = edge_weights::EDGE_WEIGHTS->at("ruby_include").forward;
  const double const_weight = edge_weights::EDGE_WEIGHTS->at("ruby_const").forward;
  // One reverse factor, that of "ruby_require", serves all three kinds of link.
  const double reverse = edge_weights::EDGE_WEIGHTS->at("ruby_require").reverse_factor;
  const base::FileIndex files = base::build_file_index(fragments, root);

  base::NameIndex definitions;
  for (const types::Fragment* f : stop.each(selected)) base::index_names(definitions, defined_names(f->content_view()), f->id);

  for (const types::Fragment* f : stop.each(selected)) {
    const std::string_view content = f->content_view();
    const NameSet own = defined_names(content);
    for (const std::string& required : required_paths(content)) {
      // The name lookup is a fallback, run only when the path lookup reports no link.
      if (!base::link_relative_path(f->id, required, kRequireSuffixes, files, map, require_weight, reverse))
        base::link_by_name(f->id, required, files, map, require_weight, reverse);
    }
    // CONST_RE matches these names as well, so a mixin the fragment does not define itself is
    // offered again below with the constant weight.
    for (const std::string& mixin : last_components(*MIXIN_RE, content))
      link_indexed(map, f->id, definitions, mixin, include_weight, reverse);
    for (const std::string& constant : base::capture_set(*CONST_RE, content)) {
      const std::string_view last = last_component(constant);
      // Constants are checked against the fragment's own definitions, so a class mentioned where
      // it is defined gives no link.
      if (!own.contains(std::string(last))) link_indexed(map, f->id, definitions, last, const_weight, reverse);
    }
  }
  return map;
}

std::vector<CandidateEntry> RubyEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                      std::span<const CandidateEntry> candidates, Root root,
                                                      ContentCache& cache) const {
  std::unordered_map<std::string, const CandidateEntry*> by_key;
  // The map points into the caller's candidates; when two share a normalised path, the later one
  // wins.
  for (const CandidateEntry& candidate : candidates) by_key[base::normalized_lower_path(candidate.path, root)] = &candidate;
  pathutil::PathSet changed_paths;
  for (const CandidateEntry& entry : changed) changed_paths.insert(entry.path);

  std::vector<CandidateEntry> found;
  pathutil::PathSet found_paths;
  // Both searches below add through this, so a candidate found by path and again by name appears
  // once.
  auto add = [&](const CandidateEntry& candidate) {
    if (found_paths.insert(candidate.path)) found.push_back(candidate);
  };

  NameSet names;
  for (const CandidateEntry& entry : changed) {
    if (!is_ruby_file(entry.path)) continue;
    const std::optional<std::string> text = base::file_text(entry.path, root, cache);
    if (!text) continue;
    const std::string base_path = base::normalized_lower_path(entry.path, root);
    NameSet required = required_paths(*text);
    for (const std::string& reference : required) {
      for (const std::string& joined : base::join_relative(base_path, reference, kRequireSuffixes)) {
        auto hit = by_key.find(joined);
        if (hit == by_key.end()) continue;
        if (!changed_paths.contains(hit->second->path)) add(*hit->second);
        // The first joined path that names a candidate settles the reference, even when that
        // candidate is a changed file and is not added.
        break;
      }
    }
    // merge moves the names out of required, so it has to follow the loop that reads them.
    names.merge(required);
  }
  // Every required name is searched here, including those already resolved by path; path matches
  // keep their place at the front.
  for (const CandidateEntry& candidate : base::discover_by_names(names, changed, candidates, root)) add(candidate);
  return found;
}

}  // namespace tavolin::edges::semantic::ruby
