/*
 * Shared groundwork for the edge builders: it filters fragments by file, picks one fragment to
 * stand for each file, offers edge weights to a map, turns paths into module names and reads file
 * texts through a cache. Several functions rely on a file's fragments lying next to each other
 * with one shared path pointer, which lets them judge a path once a run. That grouping can also be
 * computed ahead as a FileRuns and installed for the current thread, where fragments_of picks it
 * up.
 */
#include "edges/base.hpp"

#include <stdexcept>
#include <vector>

#include "pathutil/pathutil.hpp"
#include "graph/paths.hpp"
#include "languages/extensions.hpp"
#include "resource/run_budget.hpp"
#include "source/read_text.hpp"
#include "tokens/fragment_tokens.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::edges::base {
namespace {

// The group must have taken part in the match; an optional group left unmatched throws instead of
// passing for an empty text.
std::string owned_group(const util::RegexMatch& match, std::string_view subject, size_t group) {
  std::optional<std::string_view> text = match.group(subject, group);
  if (!text) throw std::logic_error("capture group " + std::to_string(group) + " took no part in the match");
  return std::string(*text);
}

// A name that follows its marker directory: src/main/java/... holds the
// source-set and language directories before the package.
bool is_jvm_language_dir(std::string_view name) {
  return name == "java" || name == "kotlin" || name == "scala" || name == "groovy";
}

// Only a listed code extension is cut, so a name with some other dotted ending stays whole. The
// lookup uses the ending's case as written.
std::string strip_code_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && languages::CODE_EXTENSIONS->contains(name.substr(dot)))
    return std::string(name.substr(0, dot));
  return std::string(name);
}

// The map is keyed by path text, so a file whose fragments come in several runs still ends with
// one entry; the pointer comparison merely saves lookups. Fragments without a path pointer are
// looked up each time.
template <class Ref, class Deref>
RepresentativeMap largest_per_file(std::span<const Ref> fragments, Deref deref) {
  std::unordered_map<std::string_view, const types::Fragment*> best;
  // A file's fragments come together and share one path text: looked up once a run.
  const std::string* run_path = nullptr;
  // Points into the map's own entry. It stays valid while later files are added, because an
  // unordered_map does not move its elements on rehash.
  const types::Fragment** run_best = nullptr;
  for (const Ref& ref : fragments) {
    const types::Fragment& f = deref(ref);
    if (run_path == nullptr || f.id.path.get() != run_path) {
      auto [it, fresh] = best.try_emplace(f.id.path_view(), &f);
      run_path = f.id.path.get();
      run_best = &it->second;
      if (fresh) continue;
    }
    if (more_representative(f, **run_best)) *run_best = &f;
  }
  RepresentativeMap out;
  out.reserve(best.size());
  for (const auto& [path, f] : best) out.emplace(path, f->id);
  return out;
}

}  // namespace

// More tokens win, then the smaller start, then the smaller end. A full tie answers false, so the
// fragment already kept stays and the order is strict.
bool more_representative(const types::Fragment& f, const types::Fragment& kept) {
  if (tokens::tokens_of(f) != tokens::tokens_of(kept)) return tokens::tokens_of(f) > tokens::tokens_of(kept);
  if (f.id.start != kept.id.start) return f.id.start < kept.id.start;
  return f.id.end < kept.id.end;
}

void keep_larger_weight(EdgeMap& map, const types::FragmentId& source, const types::FragmentId& target,
                        double weight) {
  map.keep_larger(source, target, weight);
}

namespace {

// Not owned: the installed FileRuns must outlive its scope. Being per thread, it is not seen by
// work handed to another thread, which takes the slower path in fragments_of.
thread_local const FileRuns* installed_runs = nullptr;

// A new run starts where the path text changes (and at every fragment without one).
bool starts_run(std::span<const types::Fragment> fragments, size_t i) {
  return i == 0 || fragments[i].id.path.get() != fragments[i - 1].id.path.get() || fragments[i].id.path == nullptr;
}

}  // namespace

// Fragments with paths a, a, b give starts 0, 2, 3 and paths a, b. The extra last start closes the
// final run, so run r spans starts[r] up to starts[r + 1]. No fragments give the single start 0
// and no paths. Indices are stored in 32 bits, which bounds the span's length.
FileRuns::FileRuns(std::span<const types::Fragment> fragments) : fragments_(fragments) {
  for (size_t i = 0; i < fragments.size(); ++i) {
    if (!starts_run(fragments, i)) continue;
    starts_.push_back(static_cast<uint32_t>(i));
    paths_.push_back(fragments[i].id.path_view());
  }
  starts_.push_back(static_cast<uint32_t>(fragments.size()));
}

// Scopes nest by remembering the runs installed before them, so they must end in reverse order and
// on the thread that began them.
FileRunsScope::FileRunsScope(const FileRuns* runs) : previous_(installed_runs) { installed_runs = runs; }
FileRunsScope::~FileRunsScope() { installed_runs = previous_; }

// Both ways return the matching fragments in span order, as pointers into the caller's span, which
// must outlive the result. The test is asked once a run, so a file split over two runs is judged
// twice and its answer must depend on the path alone.
std::vector<const types::Fragment*> fragments_of(std::span<const types::Fragment> fragments, const PathTest& is_file) {
  std::vector<const types::Fragment*> out;
  if (installed_runs != nullptr && installed_runs->cover(fragments)) {
    const std::span<const uint32_t> starts = installed_runs->starts();
    const std::span<const std::string_view> paths = installed_runs->paths();
    for (size_t r = 0; r + 1 < starts.size(); ++r) {
      if (!is_file(paths[r])) continue;
      for (uint32_t i = starts[r]; i < starts[r + 1]; ++i) out.push_back(&fragments[i]);
    }
    return out;
  }
  // A file's fragments come together and share one path text: judged once a run.
  const std::string* last_path = nullptr;
  bool last_answer = false;
  for (const types::Fragment& f : fragments) {
    if (f.id.path.get() != last_path || last_path == nullptr) {
      last_path = f.id.path.get();
      last_answer = is_file(f.id.path_view());
    }
    if (last_answer) out.push_back(&f);
  }
  return out;
}

// The reverse edge is offered the product: a weight of 0.8 with a factor of 0.5 gives 0.4 from b
// to a.
void add_edge(EdgeMap& map, const types::FragmentId& a, const types::FragmentId& b, double weight,
              double reverse_factor) {
  map.keep_larger_both(a, b, weight, weight * reverse_factor);
}

std::string capture_text(const util::RegexMatch& match, std::string_view subject) {
  return owned_group(match, subject, 1);
}

// Unlike capture_text, a match in which the group took no part is skipped instead of throwing.
// Repeated captures collapse and the order of the matches is lost.
std::unordered_set<std::string> capture_set(const util::Regex& pattern, std::string_view text, size_t group) {
  std::unordered_set<std::string> out;
  pattern.for_each_match(text, [&](const util::RegexMatch& m) {
    if (auto captured = m.group(text, group)) out.emplace(*captured);
  });
  return out;
}

std::optional<std::pair<std::string, std::string>> CapturePairs::next() {
  // A position equal to the text's size is still searched, since an empty match can sit at the
  // very end; one past it marks the walk as finished.
  if (from_ > text_.size()) return std::nullopt;
  std::optional<util::RegexMatch> m = pattern_.find(text_, from_);
  if (!m) {
    from_ = text_.size() + 1;
    return std::nullopt;
  }
  from_ = m->end;
  if (m->end == m->start) {  // an empty match moves on by one character
    // Without this step the same empty match would be found forever. The loop then passes UTF-8
    // continuation bytes: an empty match at byte 3 before a two-byte character resumes at byte 5.
    ++from_;
    while (from_ < text_.size() && (static_cast<unsigned char>(text_[from_]) & 0xC0) == 0x80) ++from_;
  }
  return std::make_pair(owned_group(*m, text_, 1), owned_group(*m, text_, 2));
}

// The answer carries its dot and is lower-cased, so Foo.PY gives ".py"; a path without a file name
// or extension gives an empty string.
std::string extension_of(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return {};
  std::optional<std::string_view> extension = pathutil::file_extension(*name);
  return extension ? "." + util::unicode_lower(*extension) : std::string();
}

std::string file_stem_of(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name ? std::string(pathutil::file_stem(*name)) : std::string();
}

std::string path_below_root(std::string_view path, Root root) {
  if (root) {
    if (std::optional<std::string> relative = graph::relative_below(path, *root)) return *relative;
  }
  return pathutil::to_forward_slashes(std::string(path));
}

// Outside the root only the file name remains, where path_below_root keeps the whole path, so such
// files of one name in different directories give the same text.
std::string normalized_lower_path(std::string_view path, Root root) {
  if (root) {
    if (std::optional<std::string> relative = graph::relative_below(path, *root)) return util::unicode_lower(*relative);
  }
  std::optional<std::string_view> name = pathutil::file_name(path);
  return name ? util::unicode_lower(*name) : std::string();
}

// Builds a dotted module name: src/main/java/com/app/Foo.java loses src, then main and java, then
// its extension, and becomes com.app.Foo. The root is taken off absolute paths only; relative ones
// are used as given.
std::string resolve_relative_path(std::string_view path, Root root) {
  std::optional<std::string> relative;
  std::vector<pathutil::Component> all = pathutil::components(path);
  bool absolute = !all.empty() && all.front().kind == pathutil::ComponentKind::Root;
  if (root && absolute) relative = graph::relative_below(path, *root);
  std::vector<pathutil::Component> parts = relative ? pathutil::components(*relative) : std::move(all);

  std::vector<std::string_view> kept;
  for (const pathutil::Component& c : parts) kept.push_back(c.text);
  // Everything up to and including the first marker goes, wherever it stands; later markers stay
  // as part of the name, so lib/a/src/b.py becomes a.src.b.
  for (size_t i = 0; i < kept.size(); ++i) {
    std::string_view marker = kept[i];
    if (marker != "src" && marker != "lib" && marker != "packages") continue;
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    // The size check leaves at least one component after the source set and language directory are
    // removed.
    if (marker == "src" && kept.size() > 2 && is_jvm_language_dir(kept[1])) kept.erase(kept.begin(), kept.begin() + 2);
    break;
  }
  if (kept.empty()) return {};

  std::vector<std::string> names(kept.begin(), kept.end());
  names.back() = strip_code_extension(names.back());
  // An index file stands for its directory: pkg/__init__.py becomes pkg, and one with nothing
  // before it gives an empty name.
  if (MODULE_INDEX_STEMS->contains(std::string_view(names.back()))) names.pop_back();
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += '.';
    out += name;
  }
  return out;
}

// Returns a copy of the cached text. When the cache has none the file is read here, and the result
// is not put into the cache, so a second call may read again.
std::optional<std::string> file_text(const std::string& path, Root root, ContentCache& cache) {
  if (SharedText cached = cache.text(path)) return *cached;
  return source::read_text(std::string(root.value_or("")), path);
}

// Shares the cached text without copying it; null means the cache had none and the read gave none
// either.
SharedText shared_file_text(const std::string& path, Root root, ContentCache& cache) {
  if (SharedText cached = cache.text(path)) return cached;
  std::optional<std::string> text = source::read_text(std::string(root.value_or("")), path);
  return text ? make_shared_text(std::move(*text)) : nullptr;
}

constinit const util::Lazy<std::unordered_set<std::string_view>> MODULE_INDEX_STEMS(
    [] { return std::unordered_set<std::string_view>{"__init__", "index", "mod"}; });

RepresentativeMap largest_fragment_per_file(std::span<const types::Fragment> fragments) {
  return largest_per_file(fragments, [](const types::Fragment& f) -> const types::Fragment& { return f; });
}

RepresentativeMap largest_fragment_per_file_refs(std::span<const types::Fragment* const> fragments) {
  return largest_per_file(fragments, [](const types::Fragment* f) -> const types::Fragment& { return *f; });
}

// Does its work only at indices divisible by the period, a period of 0 counting as 1 to avoid a
// modulo by zero. Each poll charges only the growth since the last one: sizes of 100 and then 250
// charge 150 at the second. A map that shrank charges nothing but lowers the mark, so growing back
// is charged again. Growth after the last polled index is not charged here.
bool ContributionPoll::keep_going(uint64_t index, uint64_t period, size_t map_size, Site site) {
  if (period == 0) period = 1;
  if (index % period != 0) return true;
  uint64_t added = map_size > charged_size_ ? map_size - charged_size_ : 0;
  charged_size_ = map_size;
  resource::add_edge_tally(added);
  return resource::poll_every(index, period, added, site);
}

}  // namespace tavolin::edges::base
