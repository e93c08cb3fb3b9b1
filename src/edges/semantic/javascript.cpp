#include "edges/semantic/javascript.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "edges/base.hpp"
#include "edges/semantic/name_links.hpp"
#include "graph/edge_weights.hpp"
#include "graph/paths.hpp"
#include "languages/extensions.hpp"
#include "source/read_text.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::javascript {
namespace {

using NameSet = std::unordered_set<std::string>;
using types::FragmentId;

// Names defined in more files than this are too common to link.
constexpr size_t kMaxDefinitionFiles = 8;
constexpr double kImportWeight = 0.55;
constexpr double kReverseFactor = 0.5;
// Names of the frontier shorter than this match too much to count.
constexpr size_t kMinMatchingName = 3;

// The extensions a specifier is tried with, in this order.
constexpr std::array<std::string_view, 8> kTriedExtensions = {".cts", ".js", ".jsx", ".tsx",
                                                              ".ts",  ".mts", ".cjs", ".mjs"};

bool is_ts_file(std::string_view path) { return languages::TYPESCRIPT_EXTENSIONS->contains(base::extension_of(path)); }

std::string lower(std::string_view text) { return util::unicode_lower(util::lossy_utf8(text)); }

std::string join(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string out(directory);
  if (out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The last component's extension swapped for `extension` when it is a JS/TS
// one, else `extension` appended.
std::string with_extension(const std::string& path, std::string_view extension) {
  size_t name_start = path.rfind('/') + 1;  // npos + 1 == 0
  size_t dot = path.rfind('.');
  bool replaces = dot != std::string::npos && dot > name_start &&
                  languages::JS_TS_EXTENSIONS->contains(util::unicode_lower(std::string_view(path).substr(dot)));
  return (replaces ? path.substr(0, dot) : path) + std::string(extension);
}

// --- build -------------------------------------------------------------------

struct Weights {
  double call;
  double type;
};

Weights profile(std::string_view language, const char* missing) {
  const edge_weights::WeightProfile* row = edge_weights::LANGUAGE_WEIGHTS->find(language);
  if (row == nullptr) throw std::logic_error(missing);
  return {row->call_weight, row->type_weight};
}

// A function fragment's symbol names one more definition: "Store.save" and
// "Cache.get[K]" define save and get.
std::optional<std::string> symbol_name(const types::Fragment& f) {
  if (f.kind != types::FragmentKind::Function || !f.symbol) return std::nullopt;
  std::string_view symbol = std::string_view(*f.symbol).substr(0, f.symbol->find('['));
  symbol = symbol.substr(symbol.rfind('.') + 1);
  if (symbol.empty()) return std::nullopt;
  return std::string(symbol);
}

struct Definitions {
  std::unordered_map<std::string, std::vector<FragmentId>> fragments;  // name -> defining fragments
  std::unordered_map<std::string, std::unordered_set<std::string_view>> files;
  types::FragmentIdMap<NameSet> own;
};

Definitions index_definitions(const std::vector<const types::Fragment*>& js) {
  Definitions d;
  for (const types::Fragment* f : js) {
    NameSet names = base::capture_set(*DEFINITION_PATTERN, f->content_view());
    if (std::optional<std::string> extra = symbol_name(*f)) names.insert(std::move(*extra));
    for (const std::string& name : names) {
      d.fragments[name].push_back(f->id);
      d.files[name].insert(f->id.path_view());
    }
    d.own.insert_or_assign(f->id, std::move(names));
  }
  return d;
}

void link_references(const types::Fragment& f, const Weights& w, const Definitions& d, EdgeMap& map) {
  static const NameSet kNone;
  auto own_it = d.own.find(f.id);
  const NameSet& own = own_it == d.own.end() ? kNone : own_it->second;
  auto link_set = [&](const NameSet& names, double weight) {
    for (const std::string& name : names) {
      if (own.contains(name)) continue;
      auto files = d.files.find(name);
      if (files == d.files.end() || files->second.size() > kMaxDefinitionFiles) continue;
      for (const FragmentId& target : d.fragments.at(name))
        if (target != f.id) base::add_edge(map, f.id, target, weight, kReverseFactor);
    }
  };
  NameSet calls;
  CALL_PATTERN->for_each_match(f.content_view(), [&](const util::RegexMatch& m) {
    std::string_view name = *m.group(f.content_view(), 1);
    if (!JS_KEYWORDS->contains(name)) calls.emplace(name);
  });
  link_set(calls, w.call);
  link_set(base::capture_set(*TYPE_NAME_PATTERN, f.content_view()), w.type);
}

constexpr size_t kReferenceChunk = 256;  // fragments per task of the reference pass

// The reference links of every fragment: chunks of fragments over the pool,
// each into a map of its own, then merged in chunk order over the pool, every
// pair at its largest weight as one loop would leave it. False when the
// budget stopped the pass; the map then holds the links made so far.
bool link_all_references(const std::vector<const types::Fragment*>& js, std::pair<Weights, Weights> by_language,
                         const base::StopCheck& stop, EdgeMap& map) {
  const Definitions definitions = index_definitions(js);
  const size_t chunks = (js.size() + kReferenceChunk - 1) / kReferenceChunk;
  std::vector<EdgeMap> parts(chunks);
  std::atomic<bool> stopped = false;
  tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
    for (size_t i = c * kReferenceChunk; i < std::min(js.size(), (c + 1) * kReferenceChunk); ++i) {
      if (stopped.load(std::memory_order_relaxed) || !stop.keep_going(i)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      const Weights& weights = is_ts_file(js[i]->id.path_view()) ? by_language.second : by_language.first;
      link_references(*js[i], weights, definitions, parts[c]);
    }
  });
  map.merge_in_order(parts, [](size_t, size_t) { return true; });
  return !stopped.load();
}

// The files of the import pass: fragments by file and every importing pair
// once, importer first, in the order the imports are met.
struct ImportPairs {
  std::unordered_map<std::string, std::vector<FragmentId>> by_file;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_set<std::string> linked;  // "importer key \0 imported key"

  bool links(const std::string& importer, const std::string& imported) const {
    return linked.contains(importer + '\0' + imported);
  }
};

// Each fragment's imports are read and resolved over the pool, then met in
// fragment order. A stopped run leaves the rest unread.
ImportPairs import_pairs(const std::vector<const types::Fragment*>& js, const base::StopCheck& stop) {
  ImportPairs p;
  pathutil::PathSet known;
  for (const types::Fragment* f : js) {
    p.by_file[pathutil::comparison_key(f->id.path_view())].push_back(f->id);
    known.insert(f->id.path_view());
  }
  std::vector<std::vector<std::string>> imported(js.size());  // per fragment: the keys of the files it imports
  tbb::parallel_for(size_t{0}, js.size(), [&](size_t i) {
    if (!stop.keep_going(i)) return;
    for (const std::string& specifier : extract_import_specifiers(js[i]->content_view()))
      if (std::optional<std::string> target = resolve_relative_import(js[i]->id.path_view(), specifier, known))
        imported[i].push_back(pathutil::comparison_key(*target));
  });
  for (size_t i = 0; i < js.size(); ++i) {
    std::string own = pathutil::comparison_key(js[i]->id.path_view());
    for (std::string& key : imported[i])
      if (key != own && p.linked.insert(own + '\0' + key).second) p.pairs.emplace_back(own, std::move(key));
  }
  return p;
}

// Whether the reverse edges of an importing pair come from it: not when the
// imported file imports the importer back, whose forward edges outweigh them.
bool writes_reverse(const ImportPairs& p, const std::pair<std::string, std::string>& pair) {
  return !p.links(pair.second, pair.first);
}

// Every fragment of one file to every fragment of each file it imports, a
// pair of files as one block of the map: their pairs are as many as the
// product of their fragment counts, millions for a few large bundles, and
// the edge run reads them from the block. A fragment pair that a reference
// also links keeps the larger weight. A stopped run keeps the blocks so far.
void link_imports(const ImportPairs& p, EdgeMap& map, const base::StopCheck& stop) {
  const double reverse = kImportWeight * kReverseFactor;
  std::unordered_map<std::string_view, uint32_t> groups;  // a file's key -> its fragments' group
  auto group_of = [&](const std::string& key) {
    auto [at, fresh] = groups.try_emplace(key, 0);
    if (fresh) at->second = map.add_group(p.by_file.at(key));
    return at->second;
  };
  for (size_t i = 0; i < p.pairs.size(); ++i) {
    if (!stop.keep_going(i)) return;
    const auto& pair = p.pairs[i];
    const uint32_t importer = group_of(pair.first), imported = group_of(pair.second);
    map.link_groups(importer, imported, kImportWeight);
    if (writes_reverse(p, pair)) map.link_groups(imported, importer, reverse);
  }
}

// --- discover ----------------------------------------------------------------

// The texts a frontier file is known by: its stem, its directory's name for an
// index file, and its root-relative path without the extension.
void add_frontier_names(std::string_view path, Root root, NameSet& names) {
  std::string stem = lower(base::file_stem_of(path));
  if (stem == "index")
    if (std::optional<std::string> parent = pathutil::ancestor(path, 1))
      if (std::optional<std::string_view> dir = pathutil::file_name(*parent)) names.insert(lower(*dir));
  names.insert(std::move(stem));
  if (!root) return;
  std::optional<std::string> relative = graph::relative_below(path, *root);
  if (!relative) return;
  std::string_view text = *relative;
  size_t name_start = text.rfind('/') + 1;
  std::string_view name = text.substr(name_start);
  std::string without_extension = std::string(text.substr(0, name_start)) + std::string(pathutil::file_stem(name));
  names.insert(lower(pathutil::to_forward_slashes(std::move(without_extension))));
}

bool names_a_frontier_file(const NameSet& specifiers, const NameSet& names) {
  for (const std::string& specifier : specifiers) {
    std::string low = lower(specifier);
    for (const std::string& name : names)
      if (name.size() >= kMinMatchingName && low.find(name) != std::string::npos) return true;
  }
  return false;
}

// The lower-cased names a text takes in braced named imports, aliases cut off.
NameSet named_imports(std::string_view text) {
  NameSet out;
  NAMED_IMPORT_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    util::for_each_comma_piece(*m.group(text, 1), [&](std::string_view piece) {
      piece = util::trim_white(piece);
      piece = util::trim_white(piece.substr(0, piece.find(" as ")));
      if (!piece.empty()) out.insert(lower(piece));
    });
  });
  return out;
}

bool shares_a_name(const NameSet& a, const NameSet& b) {
  for (const std::string& name : a)
    if (b.contains(name)) return true;
  return false;
}

// The state of one discover call across its hops.
struct Hops {
  std::span<const CandidateEntry> candidates;
  Root root;
  pathutil::PathSet changed;
  pathutil::PathSet found;
  pathutil::PathSet all_candidates;

  // A candidate the name and export steps may still read.
  bool open(const CandidateEntry& c, const pathutil::PathSet& hop) const {
    return is_js_file(c.path) && !changed.contains(c.path) && !found.contains(c.path) && !hop.contains(c.path);
  }

  void name_step(const std::vector<std::string>& frontier, pathutil::PathSet& hop) const {
    NameSet names;
    for (const std::string& path : frontier) add_frontier_names(path, root, names);
    for (const CandidateEntry& c : candidates) {
      if (!open(c, hop)) continue;
      std::optional<std::string> text = source::read_text(std::string(root.value_or("")), c.path);
      if (text && names_a_frontier_file(extract_import_specifiers(*text), names)) hop.insert(c.path);
    }
  }

  void export_step(const std::vector<std::optional<std::string>>& texts, pathutil::PathSet& hop) const {
    NameSet exports;
    for (const std::optional<std::string>& text : texts)
      if (text)
        for (const std::string& name : base::capture_set(*EXPORT_PATTERN, *text)) exports.insert(lower(name));
    if (exports.empty()) return;
    for (const CandidateEntry& c : candidates) {
      if (!open(c, hop)) continue;
      std::optional<std::string> text = source::read_text(std::string(root.value_or("")), c.path);
      if (text && shares_a_name(named_imports(*text), exports)) hop.insert(c.path);
    }
  }

  void import_step(const std::vector<std::string>& frontier, const std::vector<std::optional<std::string>>& texts,
                   pathutil::PathSet& hop) const {
    for (size_t i = 0; i < frontier.size(); ++i) {
      if (!texts[i]) continue;
      for (const std::string& specifier : extract_import_specifiers(*texts[i])) {
        std::optional<std::string> target = resolve_relative_import(frontier[i], specifier, all_candidates);
        if (target && !changed.contains(*target) && !found.contains(*target)) hop.insert(*target);
      }
    }
  }

  // One hop from the frontier; the JS-like files it found are the next frontier.
  std::vector<std::string> hop_from(const std::vector<std::string>& frontier) {
    std::vector<std::optional<std::string>> texts;
    for (const std::string& path : frontier) texts.push_back(source::read_text(std::string(root.value_or("")), path));
    pathutil::PathSet hop;
    name_step(frontier, hop);
    export_step(texts, hop);
    import_step(frontier, texts, hop);
    std::vector<std::string> next;
    for (std::string& path : hop.sorted()) {
      found.insert(path);
      if (is_js_file(path)) next.push_back(std::move(path));
    }
    return next;
  }
};

}  // namespace

constinit const util::Lazy<std::unordered_set<std::string_view>> JS_KEYWORDS([] {
  static constexpr std::string_view kWords =
      "if for while return function class const let var new delete typeof instanceof void switch case break "
      "continue throw try catch finally yield async await import export default from require super this true "
      "false null undefined console Math Object Array String Number Boolean Error Promise Map Set Date JSON RegExp "
      "Symbol parseInt parseFloat setTimeout setInterval clearTimeout clearInterval";
  std::unordered_set<std::string_view> words;
  for (std::string_view word : util::split_white(kWords)) words.insert(word);
  return words;
});

constinit const util::Lazy<util::Regex> DEFINITION_PATTERN([] {
  return util::Regex(
      R"((?m)^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?(?:function(?:\s*\*\s*|\s+)|(?:class|const|let|var|interface|type|enum)\s+)([A-Za-z_$]\w*))");
});
constinit const util::Lazy<util::Regex> CALL_PATTERN([] { return util::Regex(R"(\b([A-Za-z_$]\w*)\s*\()"); });
constinit const util::Lazy<util::Regex> TYPE_NAME_PATTERN([] { return util::Regex(R"(\b([A-Z]\w*)\b)"); });
constinit const util::Lazy<util::Regex> IMPORT_PATTERN([] {
  return util::Regex(
      R"((?m)(?:import\s+.*?\s+from\s+['"]([^'"]+)['"]|require\s*\(\s*['"]([^'"]+)['"]\s*\)|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)))");
});
constinit const util::Lazy<util::Regex> NAMED_IMPORT_PATTERN(
    [] { return util::Regex(R"((?m)import\s*\{([^}]+)\}\s*from)"); });
constinit const util::Lazy<util::Regex> EXPORT_PATTERN([] {
  return util::Regex(
      R"((?m)^\s*export\s+(?:default\s+)?(?:async\s+)?(?:function(?:\s*\*\s*|\s+)|(?:class|const|let|var|interface|type|enum|abstract\s+class)\s+)([A-Za-z_$]\w*))");
});

bool is_js_file(std::string_view path) {
  std::string extension = base::extension_of(path);
  return languages::JS_TS_EXTENSIONS->contains(extension) || extension == ".vue" || extension == ".svelte";
}

std::unordered_set<std::string> extract_import_specifiers(std::string_view text) {
  NameSet out;
  IMPORT_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
    for (size_t group : {1, 2, 3})
      if (std::optional<std::string_view> specifier = m.group(text, group)) out.emplace(*specifier);
  });
  return out;
}

std::optional<std::string> resolve_relative_import(std::string_view file, std::string_view specifier,
                                                   const pathutil::PathSet& known) {
  if (!specifier.starts_with('.')) return std::nullopt;
  std::optional<std::string> directory = pathutil::ancestor(file, 1);
  if (!directory) return std::nullopt;
  std::string joined = pathutil::lexically_collapsed(join(*directory, specifier));
  if (known.contains(joined)) return joined;
  if (pathutil::file_name(joined))
    for (std::string_view extension : kTriedExtensions)
      if (std::string candidate = with_extension(joined, extension); known.contains(candidate)) return candidate;
  for (std::string_view index : INDEX_FILES)
    if (std::string candidate = join(joined, index); known.contains(candidate)) return candidate;
  return std::nullopt;
}

EdgeMap JavaScriptEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  const std::vector<const types::Fragment*> js = base::fragments_of(fragments, is_js_file);
  EdgeMap map;
  if (js.empty()) return map;
  const Weights javascript = profile("javascript", "js weights");
  const Weights typescript = profile("typescript", "ts weights");

  // A stopped run keeps the reference edges made so far.
  const base::StopCheck stop;
  if (!link_all_references(js, {javascript, typescript}, stop, map)) return map;
  ImportPairs imports = import_pairs(js, stop);
  if (!stop.keep_going(0)) return map;
  link_imports(imports, map, stop);
  return map;
}

std::vector<CandidateEntry> JavaScriptEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                            std::span<const CandidateEntry> candidates, Root root,
                                                            ContentCache& cache) const {
  (void)cache;
  std::vector<std::string> frontier;
  for (const CandidateEntry& c : changed)
    if (is_js_file(c.path)) frontier.push_back(c.path);
  if (frontier.empty()) return {};

  Hops hops{candidates, root, {}, {}, {}};
  for (const CandidateEntry& c : changed) hops.changed.insert(c.path);
  for (const CandidateEntry& c : candidates) hops.all_candidates.insert(c.path);
  for (int hop = 0; hop < 2 && !frontier.empty(); ++hop) frontier = hops.hop_from(frontier);
  std::vector<CandidateEntry> out;
  for (std::string& path : hops.found.sorted()) out.push_back({std::move(path)});
  return out;
}

}  // namespace tavolin::edges::semantic::javascript
