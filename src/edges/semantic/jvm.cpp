#include "edges/semantic/jvm.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edges/base.hpp"
#include "edges/import_facts.hpp"
#include "edges/semantic/candidate_filters.hpp"
#include "edges/semantic/jvm_masks.hpp"
#include "edges/semantic/jvm_patterns.hpp"
#include "git/side_by_side.hpp"
#include "graph/edge_weights.hpp"
#include "graph/paths.hpp"
#include "pathutil/pathutil.hpp"
#include "kotlin_bindings/binding.hpp"
#include "kotlin_bindings/declarations.hpp"
#include "languages/registry.hpp"
#include "parsers/parse_health.hpp"
#include "resource/run_budget.hpp"
#include "source/source_reader.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::edges::semantic::jvm {
namespace {

using types::Fragment;
using types::FragmentId;
using types::FragmentKind;

// A name whose declarations spread over more files than this links nothing.
constexpr size_t kMaxLinkedFiles = 8;
// Fragments between the quiet polls of an index pass; the link passes poll
// at every fragment, since one fragment's links can take a masked parse of
// its text or a binding per name it uses.
constexpr uint64_t kFragmentsPerCheck = 16;
// Candidates between the quiet polls of a discover hop, each read and scanned.
constexpr uint64_t kFilesPerCheck = 16;
// Fragments per task of the declaration pass.
constexpr size_t kDeclarationChunk = 128;
// Kotlin fragments per task of the member pass, each bound use by use.
constexpr size_t kKotlinChunk = 8;
// Java and Scala fragments per task of the member pass.
constexpr size_t kNamedChunk = 32;
// Members this short are reached only as Type.m; longer ones by name.
constexpr size_t kMaxShortMemberBytes = 2;

struct Weights {
  double imports;
  double inheritance;
  double type;
  double member;
  double same_package;
  double annotation;
  double reverse;  // the import row's factor, for every edge of this builder
};

Weights read_weights() {
  const edge_weights::EdgeWeightTable& table = *edge_weights::EDGE_WEIGHTS;
  const edge_weights::EdgeWeight& imports = table.at("jvm_import");
  return {imports.forward,
          table.at("jvm_inheritance").forward,
          table.at("jvm_type").forward,
          table.at("jvm_member").forward,
          table.at("jvm_same_package").forward,
          table.at("jvm_annotation").forward,
          imports.reverse_factor};
}

bool is_jvm_file(std::string_view path) { return languages::JVM_EXTENSIONS->contains(base::extension_of(path)); }

bool is_member_kind(FragmentKind kind) { return kind == FragmentKind::Function || kind == FragmentKind::Property; }

bool is_type_kind(FragmentKind kind) {
  return kind == FragmentKind::Class || kind == FragmentKind::Struct || kind == FragmentKind::Interface;
}

// T's lines hold S's.
bool encloses(const FragmentId& t, const FragmentId& s) { return t.start <= s.start && s.end <= t.end; }

std::string last_segment(std::string_view dotted) {
  size_t dot = dotted.rfind('.');
  return std::string(dot == std::string_view::npos ? dotted : dotted.substr(dot + 1));
}

bool starts_upper_case(std::string_view text) {
  if (text.empty()) return false;
  size_t i = 0;
  return util::is_uppercase(util::next_code_point(text, i));
}

using FragmentLists = std::unordered_map<std::string, std::vector<FragmentId>>;

struct TextPairHash {
  size_t operator()(const std::pair<std::string, std::string>& p) const {
    std::hash<std::string> h;
    return h(p.first) * 31 + h(p.second);
  }
};
// (enclosing type's symbol, member symbol), case kept -> member fragments.
using ShortMembers = std::unordered_map<std::pair<std::string, std::string>, std::vector<FragmentId>, TextPairHash>;

// Every lookup table of one build, complete before any link is made.
struct JvmTables {
  std::vector<std::optional<std::string>> packages;  // per JVM fragment, from its own text
  FragmentLists package_fragments;
  TypeDeclarations types;
  DeclaringFiles type_files;
  FragmentLists qualified;  // lower-cased package + "." + type
  FragmentLists members;    // lower-cased symbol of three or more bytes
  DeclaringFiles member_files;
  // path -> (lower-cased symbol, member) of every member fragment in `members`,
  // in no set order.
  std::unordered_map<std::string_view, std::vector<std::pair<std::string_view, FragmentId>>> file_members;
  ShortMembers short_members;
  JvmLinkContext context;
};

// The class, struct or interface fragment of S's file that starts last
// before S with a smaller first-code-line indent.
const Fragment* enclosing_type(const std::vector<const Fragment*>& file_types, const Fragment& s) {
  const size_t indent = first_code_line_indent(s.content_view());
  const Fragment* best = nullptr;
  for (const Fragment* t : file_types) {
    if (t->id.start >= s.id.start || first_code_line_indent(t->content_view()) >= indent) continue;
    if (best == nullptr || t->id.start >= best->id.start) best = t;
  }
  return best;
}

// What the member index reads of one fragment: a member reached by name
// under its lower-cased symbol, or a short Java or Scala member under the
// type that encloses it.
struct MemberEntry {
  enum class Kind : uint8_t { None, Named, Short } kind = Kind::None;
  std::string lower;                // Named
  const Fragment* owner = nullptr;  // Short, when a type with a symbol encloses it
};

// path -> the file's class, struct and interface fragments.
using TypesByFile = std::unordered_map<std::string_view, std::vector<const Fragment*>>;

MemberEntry member_entry(const Fragment& f, const TypesByFile& types_by_file) {
  if (!is_member_kind(f.kind) || !f.symbol || f.symbol->empty()) return {};
  if (f.symbol->size() > kMaxShortMemberBytes) return {MemberEntry::Kind::Named, util::unicode_lower(*f.symbol), nullptr};
  if (is_kotlin_file(f.id.path_view())) return {};
  auto types = types_by_file.find(f.id.path_view());
  const Fragment* owner = types == types_by_file.end() ? nullptr : enclosing_type(types->second, f);
  return {MemberEntry::Kind::Short, {}, owner != nullptr && owner->symbol ? owner : nullptr};
}

// Each fragment's entry is read over the pool; the tables are filled in
// fragment order, as the loop over the fragments would fill them.
void index_members(const std::vector<const Fragment*>& jvm, JvmTables& tables, const base::StopCheck& stop) {
  TypesByFile types_by_file;
  for (const Fragment* f : jvm)
    if (is_type_kind(f->kind)) types_by_file[f->id.path_view()].push_back(f);
  std::vector<MemberEntry> entries(jvm.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, jvm.size(), kDeclarationChunk), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) entries[i] = member_entry(*jvm[i], types_by_file);
    });
  });
  std::string_view file_path;
  std::vector<std::pair<std::string_view, FragmentId>>* file = nullptr;
  for (size_t i = 0; i < jvm.size() && stop.keep_going(i, kFragmentsPerCheck); ++i) {
    const Fragment* f = jvm[i];
    MemberEntry& entry = entries[i];
    if (entry.kind == MemberEntry::Kind::Named) {
      tables.member_files[entry.lower].insert(f->id.path_view());
      auto member = tables.members.try_emplace(std::move(entry.lower)).first;
      member->second.push_back(f->id);
      // A file's fragments mostly lie together: the last file's list is asked first.
      if (file == nullptr || file_path != f->id.path_view()) {
        file_path = f->id.path_view();
        file = &tables.file_members[file_path];
      }
      file->emplace_back(member->first, f->id);
    } else if (entry.owner != nullptr) {
      tables.short_members[{*entry.owner->symbol, *f->symbol}].push_back(f->id);
    }
  }
}

// What the index reads of one fragment's own text.
struct FragmentDeclarations {
  std::optional<std::string> package;
  Names types;
};

// A declared type's lower-cased name and, in a file with a package, its
// lower-cased qualified name.
struct LowerType {
  std::string lower;
  std::optional<std::string> qualified;
};

// Every fragment's declared types lower-cased over the pool, in the order of
// its `types`, once `package_of` is complete.
std::vector<std::vector<LowerType>> lower_types(const std::vector<const Fragment*>& jvm,
                                                const std::vector<FragmentDeclarations>& declarations,
                                                const JvmLinkContext& context) {
  std::vector<std::vector<LowerType>> out(jvm.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, jvm.size(), kDeclarationChunk), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (declarations[i].types.empty()) continue;
        auto file_package = context.package_of.find(jvm[i]->id.path_view());
        for (const std::string& name : declarations[i].types) {
          LowerType& type = out[i].emplace_back(LowerType{util::unicode_lower(name), std::nullopt});
          if (file_package != context.package_of.end())
            type.qualified = util::unicode_lower(file_package->second + "." + name);
        }
      }
    });
  });
  return out;
}

// Every fragment's package and declared types, read over the pool; false when
// the run stopped before all were read.
bool read_declarations(const std::vector<const Fragment*>& jvm, std::vector<FragmentDeclarations>& out,
                       const base::StopCheck& stop) {
  out.resize(jvm.size());
  std::atomic<bool> cut = false;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, jvm.size(), kDeclarationChunk), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        if (!stop.keep_going(i, kFragmentsPerCheck)) {
          cut = true;
          return;
        }
        std::string_view text = jvm[i]->content_view();
        std::string_view path = jvm[i]->id.path_view();
        out[i] = {extract_package(text, path), extract_type_definitions(text, path)};
      }
    });
  });
  return !cut;
}

// Whole, or cut short by a stopped run (the caller then links nothing). The
// texts are read over the pool; the tables are filled in fragment order, as
// a loop over the fragments would fill them.
JvmTables index_fragments(const std::vector<const Fragment*>& jvm, const base::StopCheck& stop) {
  JvmTables tables;
  std::vector<FragmentDeclarations> declarations;
  if (!read_declarations(jvm, declarations, stop)) return tables;
  tables.packages.reserve(jvm.size());
  for (size_t i = 0; i < jvm.size(); ++i) {
    tables.packages.push_back(std::move(declarations[i].package));
    if (tables.packages.back()) tables.context.package_of.try_emplace(jvm[i]->id.path_view(), *tables.packages.back());
  }
  std::vector<std::vector<LowerType>> lowered = lower_types(jvm, declarations, tables.context);
  for (size_t i = 0; i < jvm.size(); ++i) {
    if (!stop.keep_going(i, kFragmentsPerCheck)) return tables;
    const Fragment& s = *jvm[i];
    std::string_view path = s.id.path_view();
    if (tables.packages[i]) tables.package_fragments[*tables.packages[i]].push_back(s.id);
    for (LowerType& type : lowered[i]) {
      tables.type_files[type.lower].insert(path);
      tables.types[std::move(type.lower)].push_back(s.id);
      if (type.qualified) tables.qualified[std::move(*type.qualified)].push_back(s.id);
    }
  }
  index_members(jvm, tables, stop);
  return tables;
}

// The declaration-level links of one fragment at a time, with the files they
// tie together noted in `context`.
class DeclarationLinker {
 public:
  DeclarationLinker(const JvmTables& tables, JvmLinkContext& context, const Weights& weights, EdgeMap& map)
      : tables_(tables), context_(context), weights_(weights), map_(map) {}

  void link(const Fragment& s, const std::optional<std::string>& package) {
    if (is_scala_file(s.id.path_view())) link_scala_imports(s);
    else link_imports(s);
    link_supertypes(s);
    link_type_references(s);
    link_annotations(s);
    if (package) link_all(s.id, tables_.package_fragments.at(*package), weights_.same_package);
  }

 private:
  void link_imports(const Fragment& s) {
    for (const std::string& import : extract_imports(s.content_view(), s.id.path_view())) {
      if (import.size() > 1 && import.ends_with(".*")) {
        link_package(s, import.substr(0, import.size() - 2));
        continue;
      }
      if (!link_qualified(s, util::unicode_lower(import)))
        link_simple_name(s, util::unicode_lower(last_segment(import)), true, weights_.imports);
    }
  }

  void link_scala_imports(const Fragment& s) {
    for (const ScalaImport& import : scala_imports(s.content_view())) {
      for (const std::string& selector : import.selectors) {
        std::string lower = util::unicode_lower(selector);
        if (import.path.empty() || !link_qualified(s, util::unicode_lower(import.path + "." + lower)))
          link_simple_name(s, lower, true, weights_.imports);
      }
      if (!import.wildcard || import.path.empty()) continue;
      link_package(s, import.path);
      std::string segment = last_segment(import.path);
      if (starts_upper_case(segment)) link_simple_name(s, util::unicode_lower(segment), true, weights_.imports);
    }
  }

  // A wildcard import: every fragment holding that package clause.
  void link_package(const Fragment& s, const std::string& package) {
    context_.wildcard_packages[s.id.path_view()].insert(package);
    auto fragments = tables_.package_fragments.find(package);
    if (fragments != tables_.package_fragments.end()) link_all(s.id, fragments->second, weights_.imports);
  }

  // False when no type is known under that qualified name.
  bool link_qualified(const Fragment& s, const std::string& qualified) {
    auto targets = tables_.qualified.find(qualified);
    if (targets == tables_.qualified.end()) return false;
    for (const FragmentId& t : targets->second) {
      if (t == s.id) continue;
      base::add_edge(map_, s.id, t, weights_.imports, weights_.reverse);
      context_.import_links[s.id.path_view()].insert(t.path_view());
    }
    return true;
  }

  void link_supertypes(const Fragment& s) {
    for (const std::string& name : supertypes_of(s)) {
      std::string lower = util::unicode_lower(name);
      auto files = tables_.type_files.find(lower);
      if (files == tables_.type_files.end() || files->second.size() > kMaxLinkedFiles) continue;
      for (const FragmentId& t : tables_.types.at(lower)) {
        if (t == s.id) continue;
        base::add_edge(map_, s.id, t, weights_.inheritance, weights_.reverse);
        if (t.path_view() == s.id.path_view()) continue;
        context_.inheritance_pairs.emplace(s.id.path_view(), t.path_view());
        context_.inheritance_pairs.emplace(t.path_view(), s.id.path_view());
      }
    }
  }

  static Names supertypes_of(const Fragment& s) {
    std::string_view text = s.content_view();
    std::string_view path = s.id.path_view();
    if (is_scala_file(path)) {
      if (std::optional<ScalaFacts> facts = scala_facts(text)) return std::move(facts->supertypes);
      return base::capture_set(*SCALA_EXTENDS_PATTERN, text);
    }
    const util::Regex& header = is_kotlin_file(path) ? *KOTLIN_SUPERTYPES_PATTERN : *JAVA_SUPERTYPES_PATTERN;
    Names names;
    header.for_each_match(text, [&](const util::RegexMatch& m) { names.merge(extract_capitalized_names(*m.group(text, 1))); });
    return names;
  }

  void link_type_references(const Fragment& s) {
    for (const std::string& name : extract_capitalized_names(s.content_view()))
      if (!JVM_BUILTIN_TYPES->contains(name)) link_simple_name(s, util::unicode_lower(name), false, weights_.type);
  }

  void link_annotations(const Fragment& s) {
    for (const std::string& name : base::capture_set(*ANNOTATION_PATTERN, s.content_view()))
      link_simple_name(s, util::unicode_lower(name), false, weights_.annotation);
  }

  void link_simple_name(const Fragment& s, const std::string& lower, bool via_import, double weight) {
    link_type_name(map_, context_, s.id, lower, via_import, tables_.types, tables_.type_files, weight,
                   weights_.reverse);
  }

  void link_all(const FragmentId& source, const std::vector<FragmentId>& targets, double weight) {
    for (const FragmentId& t : targets)
      if (t != source) base::add_edge(map_, source, t, weight, weights_.reverse);
  }

  const JvmTables& tables_;
  JvmLinkContext& context_;
  const Weights& weights_;
  EdgeMap& map_;
};

void add_links(PathLinks& into, const PathLinks& from) {
  for (const auto& [source, targets] : from) into[source].insert(targets.begin(), targets.end());
}

// The files one chunk tied together, added to the build's: a union, so the
// order of the chunks does not matter.
void add_context(JvmLinkContext& into, const JvmLinkContext& from) {
  add_links(into.import_links, from.import_links);
  add_links(into.reference_links, from.reference_links);
  for (const auto& [source, packages] : from.wildcard_packages)
    into.wildcard_packages[source].insert(packages.begin(), packages.end());
  into.inheritance_pairs.insert(from.inheritance_pairs.begin(), from.inheritance_pairs.end());
}

// The declaration links of every JVM fragment, linked over the pool in chunks
// and merged in fragment order, so the map and the context are the ones a
// loop over them would write. False when the run stopped: the map then holds
// the links of the fragments before the first one a stop skipped.
bool add_declaration_edges(const std::vector<const Fragment*>& jvm, JvmTables& tables, const Weights& weights,
                           EdgeMap& map, const base::StopCheck& stop) {
  const size_t chunks = (jvm.size() + kDeclarationChunk - 1) / kDeclarationChunk;
  std::vector<EdgeMap> parts(chunks);
  std::vector<JvmLinkContext> contexts(chunks);
  std::vector<char> whole(chunks, 0);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
      DeclarationLinker linker(tables, contexts[c], weights, parts[c]);
      const size_t end = std::min(jvm.size(), (c + 1) * kDeclarationChunk);
      for (size_t i = c * kDeclarationChunk; i < end; ++i) {
        if (!stop.keep_going(i, 1)) return;
        linker.link(*jvm[i], tables.packages[i]);
      }
      whole[c] = 1;
    });
  });
  const size_t complete = static_cast<size_t>(std::ranges::find(whole, 0) - whole.begin());
  map.merge_in_order(parts, [&](size_t c, size_t) { return c <= complete; });
  if (complete != chunks) return false;
  for (const JvmLinkContext& context : contexts) add_context(tables.context, context);
  return true;
}

// The names used on S's lines, by their bytes, each once.
std::vector<std::string> names_used_in(const facts::kotlin::KotlinFacts& facts, const FragmentId& s) {
  auto first = std::ranges::lower_bound(facts.references, s.start, {}, &facts::kotlin::KotlinReference::line);
  std::vector<std::string> names;
  for (auto it = first; it != facts.references.end() && it->line <= s.end; ++it) names.push_back(it->name);
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// A Kotlin symbol's definitions, and over how many files they spread.
struct KotlinDefinitions {
  std::vector<const Fragment*> fragments;
  size_t files = 0;
};
using KotlinSymbols = std::unordered_map<std::string, KotlinDefinitions>;

KotlinSymbols kotlin_symbols_of(const std::vector<const Fragment*>& jvm) {
  KotlinSymbols symbols;
  for (const Fragment* f : jvm)
    if (is_kotlin_file(f->id.path_view()) && f->symbol && types::is_definition_kind(f->kind))
      symbols[*f->symbol].fragments.push_back(f);
  for (auto& [name, definitions] : symbols) {
    std::unordered_set<std::string_view> files;
    for (const Fragment* f : definitions.fragments) files.insert(f->id.path_view());
    definitions.files = files.size();
  }
  return symbols;
}

// What the Kotlin pass reads before its first link: the symbols, the
// positions of the Kotlin fragments among the JVM ones, and the reads its
// resolvers share.
struct KotlinReads {
  KotlinSymbols symbols;
  std::vector<size_t> kotlin;
  std::shared_ptr<kotlin_bindings::KotlinSharedReads> shared = std::make_shared<kotlin_bindings::KotlinSharedReads>();
};

KotlinReads kotlin_reads_of(const std::vector<const Fragment*>& jvm) {
  KotlinReads reads{kotlin_symbols_of(jvm), {}};
  for (size_t i = 0; i < jvm.size(); ++i)
    if (is_kotlin_file(jvm[i]->id.path_view())) reads.kotlin.push_back(i);
  return reads;
}

// Runs `passes` on this thread while the Kotlin pass's git reads run on
// others: the repository's declaration search, which the first type a link
// resolves by name waits for (left to the pass, every thread of it stalls at
// once), and every Kotlin file's facts, which each link reads first. Both
// fill the shared reads as the pass itself would fill them, whoever reads
// first; a read that fails here is read again by the first link that needs it.
void beside_kotlin_reads(const std::vector<const Fragment*>& jvm, std::string_view root, const KotlinReads& reads,
                         const std::function<void()>& passes) {
  const source::ReaderHandle reader = source::current_reader();
  auto resolver = [&] { return kotlin_bindings::KotlinResolver(std::string(root), reader, reads.shared); };
  std::exception_ptr failed;
  git::run_side_by_side({[&] {
                           try {
                             kotlin_bindings::KotlinResolver searching = resolver();
                             kotlin_bindings::index_shared_declarations(searching);
                           } catch (...) {
                           }
                         },
                         [&] {
                           try {
                             std::vector<std::string> files;
                             for (size_t i : reads.kotlin)
                               files.push_back(graph::relative_display_path(jvm[i]->id.path_view(), root));
                             kotlin_bindings::KotlinResolver reading = resolver();
                             kotlin_bindings::read_facts_ahead(reading, files);
                           } catch (...) {
                           }
                         },
                         [&] {
                           try {
                             passes();
                           } catch (...) {
                             failed = std::current_exception();
                           }
                         }});
  if (failed) std::rethrow_exception(failed);
}

// Kotlin member edges: a name used in S links to a same-named declaration
// only when the binder says this use means that declaration. One linker per
// thread; their resolvers share what they read, which is the same whoever
// reads it, so a fragment's links do not depend on the thread.
class KotlinMemberLinker {
 public:
  KotlinMemberLinker(std::string_view root, source::ReaderHandle reader,
                     std::shared_ptr<kotlin_bindings::KotlinSharedReads> shared, const Weights& weights)
      : root_(root), resolver_(std::string(root), std::move(reader), std::move(shared)), weights_(weights) {}

  void link(const Fragment& s, const KotlinSymbols& symbols, EdgeMap& map) {
    const std::string rel = graph::relative_display_path(s.id.path_view(), root_);
    facts::kotlin::SharedKotlinFacts facts = kotlin_bindings::facts_for_path(resolver_, rel);
    if (!facts) return;
    for (const std::string& name : names_used_in(*facts, s.id)) {
      auto entry = symbols.find(name);
      if (entry == symbols.end() || entry->second.files > kMaxLinkedFiles) continue;
      for (const Fragment* t : entry->second.fragments) {
        if (t->id == s.id || (t->id.path_view() == s.id.path_view() && encloses(t->id, s.id))) continue;
        const std::optional<kotlin_bindings::KotlinSymbol>& declaration = declaration_of(*t, name);
        if (!declaration) continue;
        bindings::BindingEvidence evidence =
            kotlin_bindings::bind_references(resolver_, rel, s.id.start, s.id.end, *declaration);
        if (evidence.verdict == bindings::Verdict::Bound)
          base::add_edge(map, s.id, t->id, weights_.member, weights_.reverse);
      }
    }
  }

 private:
  // Every name that reaches a candidate is its own symbol: the fragment keys it.
  const std::optional<kotlin_bindings::KotlinSymbol>& declaration_of(const Fragment& t, const std::string& name) {
    auto cached = declarations_.find(t.id);
    if (cached != declarations_.end()) return cached->second;
    std::string rel = graph::relative_display_path(t.id.path_view(), root_);
    return declarations_.emplace(t.id, kotlin_bindings::resolve_name_at(resolver_, rel, name, t.id.start))
        .first->second;
  }

  std::string_view root_;
  kotlin_bindings::KotlinResolver resolver_;
  types::FragmentIdMap<std::optional<kotlin_bindings::KotlinSymbol>> declarations_;
  const Weights& weights_;
};

// The Kotlin member edges of the Kotlin fragments among the JVM ones, linked
// over the pool in chunks and merged in fragment order, so the map is the one
// a loop over them would write. False when the run stopped: the map then
// holds the links of the fragments before the first one a stop skipped.
bool add_kotlin_member_edges(const std::vector<const Fragment*>& jvm, std::string_view root, const Weights& weights,
                             const KotlinReads& reads, EdgeMap& map, const base::StopCheck& stop) {
  const KotlinSymbols& symbols = reads.symbols;
  if (symbols.empty()) return true;
  const std::vector<size_t>& kotlin = reads.kotlin;
  const size_t chunks = (kotlin.size() + kKotlinChunk - 1) / kKotlinChunk;
  std::vector<EdgeMap> parts(chunks);
  std::vector<char> whole(chunks, 0);
  const resource::BudgetHandle budget = resource::current_budget();
  const source::ReaderHandle reader = source::current_reader();
  const std::shared_ptr<kotlin_bindings::KotlinSharedReads>& shared = reads.shared;
  tbb::enumerable_thread_specific<std::unique_ptr<KotlinMemberLinker>> linkers;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
      // The resolver's git children answer to the run's budget on any thread.
      std::optional<resource::BudgetScope> installed;
      if (resource::current_budget_ref() != budget) installed.emplace(budget);
      std::unique_ptr<KotlinMemberLinker>& linker = linkers.local();
      if (!linker) linker = std::make_unique<KotlinMemberLinker>(root, reader, shared, weights);
      const size_t end = std::min(kotlin.size(), (c + 1) * kKotlinChunk);
      for (size_t k = c * kKotlinChunk; k < end; ++k) {
        if (!stop.keep_going(kotlin[k], 1)) return;
        linker->link(*jvm[kotlin[k]], symbols, parts[c]);
      }
      whole[c] = 1;
    });
  });
  const size_t complete = static_cast<size_t>(std::ranges::find(whole, 0) - whole.begin());
  map.merge_in_order(parts, [&](size_t c, size_t) { return c <= complete; });
  return complete == chunks;
}

// How the call scan reads a Java or Scala fragment's text: not at all, as
// it is, or with comments and strings blanked.
enum class CallScan : uint8_t { None, Plain, Masked };

// The call scan's reading of each named fragment, and the masked forms of
// the masked ones: recorded, or made by the link pass (each slot written by
// the one task that links its fragment).
struct CallScans {
  std::vector<CallScan> scans;
  std::vector<std::optional<BlankedForm>> forms;
};

std::optional<std::string> own_symbol(const Fragment& s) {
  return s.symbol ? std::optional(util::unicode_lower(*s.symbol)) : std::nullopt;
}

bool masking_leaves_it(std::string_view text) {
  return util::is_ascii(text) && masks_nothing_in_java(text) && languages::GRAMMAR_REGISTRY->find("java") != nullptr;
}

// False only where the call scan would link nothing, without its masking
// parse: no member of S's file that a call could reach is written in S's
// text where a call of it could stand once comments and strings are
// blanked. In ASCII text a lower-cased name is the ASCII one (the tests
// JavaCallScanSkipsOnlyTextsNamingNoMember and JavaCallShapesCoverTheMaskedCalls).
bool may_call_a_file_member(const JvmTables& tables, const Fragment& s, const std::optional<std::string>& own) {
  auto members = tables.file_members.find(s.id.path_view());
  if (members == tables.file_members.end()) return false;
  std::string_view text = s.content_view();
  if (!util::is_ascii(text)) return true;
  std::unordered_set<std::string_view> reachable;
  for (const auto& [name, t] : members->second)
    if (name != own && t != s.id && !encloses(t, s.id)) reachable.insert(name);
  return !reachable.empty() && may_call_in_java(util::ascii_lower(text), reachable);
}

// Calls of the same file's members are read from the text with comments and
// strings blanked, only in files ending in exactly ".java"; none where the
// text may call none of them, and a text that masking would give back as it
// is needs no masking parse.
CallScan scan_of(const JvmTables& tables, const Fragment& s) {
  if (!s.id.path_view().ends_with(".java") || !may_call_a_file_member(tables, s, own_symbol(s))) return CallScan::None;
  return masking_leaves_it(s.content_view()) ? CallScan::Plain : CallScan::Masked;
}

// Java and Scala member edges by name.
class NamedMemberLinker {
 public:
  NamedMemberLinker(const JvmTables& tables, const Weights& weights, CallScans& scans, EdgeMap& map)
      : tables_(tables), weights_(weights), scans_(scans), map_(map) {}

  // S is the k-th named fragment.
  void link(const Fragment& s, size_t k) {
    std::optional<std::string> own = own_symbol(s);
    link_accesses(s, own);
    link_calls(s, own, k);
    link_short_members(s);
  }

 private:
  // x.member: members of related files, unless the name is spread too wide.
  void link_accesses(const Fragment& s, const std::optional<std::string>& own) {
    Names accessed;
    for (const std::string& written : base::capture_set(*MEMBER_ACCESS_PATTERN, s.content_view()))
      accessed.insert(util::unicode_lower(written));
    for (const std::string& member : accessed) {
      if (member == own) continue;
      auto files = tables_.member_files.find(member);
      if (files == tables_.member_files.end() || files->second.size() > kMaxLinkedFiles) continue;
      for (const FragmentId& t : tables_.members.at(member))
        if (t.path_view() != s.id.path_view() && is_related_file(tables_.context, s.id.path_view(), t.path_view()))
          base::add_edge(map_, s.id, t, weights_.member, weights_.reverse);
    }
  }

  void link_calls(const Fragment& s, const std::optional<std::string>& own, size_t k) {
    const CallScan scan = scans_.scans[k];
    if (scan == CallScan::None) return;
    std::string_view text = s.content_view();
    std::optional<std::string> masked;
    if (scan == CallScan::Masked) {
      masked = masked_text(s, scans_.forms[k]);
      if (!masked) return;
      text = *masked;
    }
    CALL_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
      std::string called = util::unicode_lower(*m.group(text, 1));
      if (called == own) return;
      auto targets = tables_.members.find(called);
      if (targets == tables_.members.end()) return;
      for (const FragmentId& t : targets->second)
        if (t.path_view() == s.id.path_view() && t != s.id && !encloses(t, s.id))
          base::add_edge(map_, s.id, t, weights_.member, weights_.reverse);
    });
  }

  // S's masked text: from its recorded form, else by the masking parse,
  // whose form is then kept in `form`.
  static std::optional<std::string> masked_text(const Fragment& s, std::optional<BlankedForm>& form) {
    namespace ts = parsers::tree_sitter_strategy;
    if (form) {
      if (std::optional<std::string> recorded = ts::apply_blanked_form(s.content_view(), *form)) return recorded;
    }
    SharedText masked = ts::masked_source(s.id.path_view(), s.content_view());
    if (!masked) return std::nullopt;
    form = ts::blanked_form(s.content_view(), *masked);
    return std::string(*masked);
  }

  // Type.m for members of one or two characters declared inside that type.
  void link_short_members(const Fragment& s) {
    std::string_view text = s.content_view();
    QUALIFIED_MEMBER_PATTERN->for_each_match(text, [&](const util::RegexMatch& m) {
      auto targets = tables_.short_members.find({std::string(*m.group(text, 1)), std::string(*m.group(text, 2))});
      if (targets == tables_.short_members.end()) return;
      for (const FragmentId& t : targets->second)
        if (t.path_view() != s.id.path_view() && is_related_file(tables_.context, s.id.path_view(), t.path_view()))
          base::add_edge(map_, s.id, t, weights_.member, weights_.reverse);
    });
  }

  const JvmTables& tables_;
  const Weights& weights_;
  CallScans& scans_;
  EdgeMap& map_;
};

// The masked fragments of one Java file (by index among the named ones) and
// the key of their record.
struct MaskedFile {
  std::vector<size_t> fragments;
  std::string key;
  bool recorded = false;
};

// The files of the masked fragments, in the order of their first fragment.
std::vector<MaskedFile> masked_files(const std::vector<const Fragment*>& jvm, const std::vector<size_t>& named,
                                     const CallScans& scans) {
  std::vector<MaskedFile> files;
  std::unordered_map<std::string_view, size_t> file_of;
  for (size_t k = 0; k < named.size(); ++k) {
    if (scans.scans[k] != CallScan::Masked) continue;
    auto [at, added] = file_of.try_emplace(jvm[named[k]]->id.path_view(), files.size());
    if (added) files.emplace_back();
    files[at->second].fragments.push_back(k);
  }
  return files;
}

std::vector<std::string_view> texts_of(const MaskedFile& file, const std::vector<const Fragment*>& jvm,
                                       const std::vector<size_t>& named) {
  std::vector<std::string_view> texts;
  for (size_t k : file.fragments) texts.push_back(jvm[named[k]]->content_view());
  return texts;
}

// Each named fragment's call scan, and the recorded forms of the files
// whose record matches, read over the pool.
CallScans plan_call_scans(const std::vector<const Fragment*>& jvm, const std::vector<size_t>& named,
                          const JvmTables& tables, const MaskRecords* records, std::vector<MaskedFile>& files) {
  CallScans plan{std::vector<CallScan>(named.size(), CallScan::None),
                 std::vector<std::optional<BlankedForm>>(named.size())};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, named.size(), kDeclarationChunk), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t k = r.begin(); k != r.end(); ++k) plan.scans[k] = scan_of(tables, *jvm[named[k]]);
    });
  });
  if (records == nullptr) return plan;
  files = masked_files(jvm, named, plan);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
      MaskedFile& file = files[i];
      const std::vector<std::string_view> texts = texts_of(file, jvm, named);
      file.key = mask_record_key(jvm[named[file.fragments[0]]]->id.path_view(), texts);
      std::optional<std::vector<BlankedForm>> forms = records->find(file.key, texts);
      if (!forms) return;
      for (size_t j = 0; j < forms->size(); ++j) plan.forms[file.fragments[j]] = std::move((*forms)[j]);
      file.recorded = true;
    });
  });
  return plan;
}

// Records the forms of every file not recorded whose masked texts the link
// pass all made, written over the pool.
void record_masks(const std::vector<MaskedFile>& files, const CallScans& plan, MaskRecords& records) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
      const MaskedFile& file = files[i];
      if (file.recorded) return;
      std::vector<BlankedForm> forms;
      for (size_t k : file.fragments) {
        if (!plan.forms[k]) return;
        forms.push_back(*plan.forms[k]);
      }
      records.store(file.key, forms);
    });
  });
}

// The Java and Scala member edges, linked over the pool in chunks (a call
// scan masks each fragment's text with a parse of its own, unless its file's
// mask record holds it) and merged in fragment order, so the map is the one
// a loop over them would write. A stopped run keeps the links of the
// fragments before the first one it skipped, and records no masks.
void add_named_member_edges(const std::vector<const Fragment*>& jvm, const JvmTables& tables, const Weights& weights,
                            EdgeMap& map, const base::StopCheck& stop) {
  std::vector<size_t> named;
  for (size_t i = 0; i < jvm.size(); ++i)
    if (!is_kotlin_file(jvm[i]->id.path_view())) named.push_back(i);
  const std::unique_ptr<MaskRecords> records = MaskRecords::open();
  std::vector<MaskedFile> files;
  CallScans plan = plan_call_scans(jvm, named, tables, records.get(), files);
  const size_t chunks = (named.size() + kNamedChunk - 1) / kNamedChunk;
  std::vector<EdgeMap> parts(chunks);
  std::vector<char> whole(chunks, 0);
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, chunks, [&](size_t c) {
      // The masking parse keeps the run's deadline on any thread.
      std::optional<resource::BudgetScope> installed;
      if (resource::current_budget_ref() != budget) installed.emplace(budget);
      NamedMemberLinker linker(tables, weights, plan, parts[c]);
      const size_t end = std::min(named.size(), (c + 1) * kNamedChunk);
      for (size_t k = c * kNamedChunk; k < end; ++k) {
        if (!stop.keep_going(named[k], 1)) return;
        linker.link(*jvm[named[k]], k);
      }
      whole[c] = 1;
    });
  });
  const size_t complete = static_cast<size_t>(std::ranges::find(whole, 0) - whole.begin());
  map.merge_in_order(parts, [&](size_t c, size_t) { return c <= complete; });
  if (records == nullptr || complete != chunks) return;
  record_masks(files, plan, *records);
  records->finish([&] { return !stop.keep_going(0); });
}

// A stopped run keeps the member edges made so far.
void add_member_edges(const std::vector<const Fragment*>& jvm, Root root, const JvmTables& tables,
                      const Weights& weights, const KotlinReads& reads, EdgeMap& map, const base::StopCheck& stop) {
  if (root && !add_kotlin_member_edges(jvm, *root, weights, reads, map, stop)) return;
  add_named_member_edges(jvm, tables, weights, map, stop);
}

// What a discover hop reads of one file.
struct FileNames {
  Names declared;
  Names mentioned;
  Names imports;
};

FileNames names_of(std::string_view text, std::string_view path) {
  return {extract_type_definitions(text, path), extract_capitalized_names(text), extract_imports(text, path)};
}

bool shares_a_name(const Names& a, const Names& b) {
  return std::ranges::any_of(a, [&](const std::string& name) { return b.contains(name); });
}

// The frontier's mentioned and declared types, merged.
struct FrontierNames {
  Names mentioned;
  Names declared;
  void add(const FileNames& file) {
    mentioned.insert(file.mentioned.begin(), file.mentioned.end());
    declared.insert(file.declared.begin(), file.declared.end());
  }
};

bool related_to(const FrontierNames& frontier, const FileNames& candidate) {
  if (shares_a_name(frontier.mentioned, candidate.declared)) return true;
  if (shares_a_name(frontier.declared, candidate.mentioned)) return true;
  if (frontier.declared.empty()) return false;
  return std::ranges::any_of(candidate.imports,
                             [&](const std::string& i) { return frontier.declared.contains(last_segment(i)); });
}

// A pool file with its names (none without a text).
struct PoolFile {
  CandidateEntry entry;
  std::optional<FileNames> names;
};

// A text's names ("d" and a declared type, "m" a mentioned name, "i" an
// import), kept by blob id in one table per language, since the file's
// language alone decides which patterns read it. Read one by one, the pool's
// texts held up a repeat request's discovery.
FileFacts encoded_names(std::string_view text, std::string_view language_path) {
  const FileNames names = names_of(text, language_path);
  FileFacts facts;
  facts.reserve(names.declared.size() + names.mentioned.size() + names.imports.size());
  for (const std::string& name : names.declared) facts.push_back("d" + name);
  for (const std::string& name : names.mentioned) facts.push_back("m" + name);
  for (const std::string& name : names.imports) facts.push_back("i" + name);
  return facts;
}

FileNames decoded_names(const FileFacts& facts) {
  FileNames names;
  for (const std::string& fact : facts) {
    Names& into = fact.front() == 'd' ? names.declared : fact.front() == 'm' ? names.mentioned : names.imports;
    into.insert(fact.substr(1));
  }
  return names;
}

struct LanguageNames {
  FactsKind kind;
  bool (*holds)(std::string_view path);
  ReadFacts read;
};

const LanguageNames kLanguageNames[] = {
    {{"java discovery names", 1}, is_java_file, [](std::string_view text) { return encoded_names(text, "a.java"); }},
    {{"kotlin discovery names", 1}, is_kotlin_file, [](std::string_view text) { return encoded_names(text, "a.kt"); }},
    {{"scala discovery names", 1}, is_scala_file, [](std::string_view text) { return encoded_names(text, "a.scala"); }},
};

// Every pool file's names, before the first hop, which visits them all.
void read_pool_names(std::vector<PoolFile>& pool, Root root, ContentCache& cache) {
  for (const LanguageNames& language : kLanguageNames) {
    std::vector<size_t> members;
    std::vector<std::string> paths;
    for (size_t i = 0; i < pool.size(); ++i) {
      if (!language.holds(pool[i].entry.path)) continue;
      members.push_back(i);
      paths.push_back(pool[i].entry.path);
    }
    if (paths.empty()) continue;
    const std::vector<std::optional<FileFacts>> facts = file_facts(language.kind, paths, root, cache, language.read);
    for (size_t k = 0; k < members.size(); ++k)
      if (facts[k]) pool[members[k]].names = decoded_names(*facts[k]);
  }
}

// The pool files not yet selected that relate to the frontier, in pool order;
// a stopped run ends the hop with the files chosen so far.
std::vector<size_t> hop(const std::vector<PoolFile>& pool, const FrontierNames& frontier,
                        const pathutil::PathSet& selected) {
  const base::StopCheck stop;
  std::vector<size_t> chosen;
  for (size_t i = 0; i < pool.size() && stop.keep_going(i, kFilesPerCheck); ++i) {
    const PoolFile& file = pool[i];
    if (selected.contains(file.entry.path)) continue;
    if (file.names && related_to(frontier, *file.names)) chosen.push_back(i);
  }
  return chosen;
}

}  // namespace

EdgeMap JVMEdgeBuilder::build(std::span<const Fragment> fragments, Root root) const {
  std::vector<const Fragment*> jvm;
  for (const Fragment& f : fragments)
    if (is_jvm_file(f.id.path_view())) jvm.push_back(&f);
  EdgeMap map;
  if (jvm.empty()) return map;

  const Weights weights = read_weights();
  // The tables are whole or the run has stopped: no link stands on half of them.
  const base::StopCheck stop;
  JvmTables tables;
  bool declared = false;
  auto declare = [&] {
    tables = index_fragments(jvm, stop);
    declared = stop.keep_going(0) && add_declaration_edges(jvm, tables, weights, map, stop);
  };
  const KotlinReads reads = root ? kotlin_reads_of(jvm) : KotlinReads();
  if (reads.symbols.empty()) declare();
  else beside_kotlin_reads(jvm, *root, reads, declare);
  if (!declared) return map;
  add_member_edges(jvm, root, tables, weights, reads, map, stop);
  return map;
}

std::vector<CandidateEntry> JVMEdgeBuilder::discover(std::span<const CandidateEntry> changed,
                                                     std::span<const CandidateEntry> candidates, Root root,
                                                     ContentCache& cache) const {
  std::vector<const CandidateEntry*> changed_jvm;
  for (const CandidateEntry& c : changed)
    if (is_jvm_file(c.path)) changed_jvm.push_back(&c);
  if (changed_jvm.empty()) return {};

  const PathKeys changed_keys = path_keys(changed);
  std::vector<PoolFile> pool;
  CandidateFilter filter = candidate_files(candidates, changed_keys);
  while (std::optional<CandidateEntry> entry = filter.next()) pool.push_back({std::move(*entry), std::nullopt});

  FrontierNames frontier;
  for (const CandidateEntry* c : changed_jvm)
    if (std::optional<std::string> text = base::file_text(c->path, root, cache)) frontier.add(names_of(*text, c->path));

  read_pool_names(pool, root, cache);
  pathutil::PathSet selected;
  for (int hops = 0; hops < 2; ++hops) {
    std::vector<size_t> chosen = hop(pool, frontier, selected);
    FrontierNames next;
    bool added = false;
    for (size_t i : chosen) {
      if (!selected.insert(pool[i].entry.path)) continue;
      next.add(*pool[i].names);
      added = true;
    }
    if (!added) break;
    frontier = std::move(next);
  }
  std::vector<CandidateEntry> result;
  for (std::string& path : selected.sorted()) result.push_back({std::move(path)});
  return result;
}

}  // namespace tavolin::edges::semantic::jvm
