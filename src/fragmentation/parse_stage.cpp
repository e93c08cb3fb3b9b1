#include "fragmentation/parse_stage.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

#include "fragmentation/file_loading.hpp"
#include "fragmentation/generated.hpp"
#include "fragmentation/parse_cache.hpp"
#include "graph/paths.hpp"
#include "pathutil/pathutil.hpp"
#include "graph/pooled_table.hpp"
#include "identifiers/identifiers.hpp"
#include "parsers/parser_service.hpp"
#include "resource/limits.hpp"
#include "source/content_cache.hpp"
#include "source/source_reader.hpp"
#include "tokens/tokens.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tavolin::fragmentation {
namespace {

using types::Fragment;
using resource::LimitReason;

constexpr std::array<std::string_view, 3> kKubernetesHeaderKeys = {"apiVersion:", "kind:", "metadata:"};

struct Caps {
  uint64_t max_fragments;
  uint64_t generated_max_fragments;
  uint64_t excerpt_lines;
};

Caps caps() {
  const resource::ParseLimits& limits = resource::ParseLimits::get();
  return {limits.max_fragments, limits.fixed_counts[0], limits.fixed_counts[1]};
}

uint64_t span_of(const Fragment& f) { return uint64_t{f.id.end} - f.id.start + 1; }

bool overlaps(const git::DiffHunk& hunk, const Fragment& f) {
  const uint64_t start = f.id.start, end = f.id.end;
  if (hunk.new_count == 0) {
    const uint64_t at = hunk.old_count == 0 ? hunk.new_start : std::max<uint32_t>(hunk.new_start, 1);
    return start <= at && at <= end;
  }
  return start + 1 <= uint64_t{hunk.new_start} + hunk.new_count && end >= hunk.new_start;
}

// Three lines or more, told without counting them all.
bool has_three_lines(std::string_view content) {
  size_t feeds = 0;
  for (size_t at = content.find('\n'); at != std::string_view::npos && feeds < 3; at = content.find('\n', at + 1)) ++feeds;
  return feeds >= 3 || (feeds == 2 && content.back() != '\n');
}

bool is_kubernetes_header(const Fragment& f) {
  const std::string_view content = f.content_view();
  if (has_three_lines(content)) return false;
  std::string_view first = content.substr(0, content.find('\n'));
  first = util::trim_white_start(first);
  return std::any_of(kKubernetesHeaderKeys.begin(), kKubernetesHeaderKeys.end(),
                     [&](std::string_view key) { return first.starts_with(key); });
}

std::vector<Fragment> run_chain(ParserChain strategies, const SharedText& path, std::string_view content) {
  for (const parsers::ParserStrategy* strategy : strategies) {
    if (!strategy->can_parse(*path, content)) continue;
    std::vector<Fragment> fragments = strategy->parse(path, content);
    if (!fragments.empty()) return fragments;
  }
  return {};
}

// The `cap` longest fragments (stable among equal spans) plus every priority
// fragment, in FragmentId order.
// The choice is made on places in the list, so that only the kept
// fragments are moved, once.
std::vector<Fragment> cap_fragments(std::vector<Fragment> fragments, uint64_t cap, bool generated,
                                    const std::vector<const git::DiffHunk*>& hunks) {
  std::vector<uint32_t> priority, rest;
  rest.reserve(fragments.size());
  for (uint32_t i = 0; i < fragments.size(); ++i) {
    const Fragment& f = fragments[i];
    const bool touched = std::any_of(hunks.begin(), hunks.end(), [&](const git::DiffHunk* h) { return overlaps(*h, f); });
    (touched || (generated && is_kubernetes_header(f)) ? priority : rest).push_back(i);
  }
  std::stable_sort(rest.begin(), rest.end(),
                   [&](uint32_t a, uint32_t b) { return span_of(fragments[a]) > span_of(fragments[b]); });
  if (rest.size() > cap) rest.resize(static_cast<size_t>(cap));
  rest.insert(rest.end(), priority.begin(), priority.end());
  std::stable_sort(rest.begin(), rest.end(), [&](uint32_t a, uint32_t b) { return fragments[a].id < fragments[b].id; });
  std::vector<Fragment> kept;
  kept.reserve(rest.size());
  for (uint32_t i : rest) kept.push_back(std::move(fragments[i]));
  return kept;
}

// The first `keep` lines and a marker for the rest; the kind and symbol stay.
void make_excerpt(Fragment& f, const std::vector<std::string_view>& lines, uint64_t keep) {
  std::string content;
  for (uint64_t i = 0; i < keep; ++i) {
    content.append(lines[i]);
    content.push_back('\n');
  }
  content += "# ... [" + std::to_string(lines.size() - keep) + " more lines]";
  f.id = types::fragment_id(f.id.path, f.id.start, static_cast<uint32_t>(f.id.start + keep - 1));
  f.identifiers = identifiers::identifier_set(content, identifiers::FRAGMENT_MIN_LEN);
  f.token_count = tokens::fragment_token_cost(content);
  f.content = make_shared_text(content);
}

void excerpt_long_fragments(std::vector<Fragment>& fragments, uint64_t excerpt_lines) {
  for (Fragment& f : fragments) {
    if (span_of(f) <= excerpt_lines) continue;
    const std::vector<std::string_view> lines = util::split_lines(f.content_view());
    if (lines.size() > excerpt_lines) make_excerpt(f, lines, excerpt_lines);
  }
}

std::vector<const git::DiffHunk*> hunks_of(std::span<const git::DiffHunk> hunks, std::string_view path) {
  std::vector<const git::DiffHunk*> own;
  for (const git::DiffHunk& hunk : hunks) {
    if (hunk.path && *hunk.path == path) own.push_back(&hunk);
  }
  return own;
}

void append_unseen(std::vector<Fragment>& out, std::vector<Fragment>& fragments, types::FragmentIdSet& seen) {
  for (Fragment& f : fragments) {
    if (seen.insert(f.id).second) out.push_back(std::move(f));
  }
}

// What a request's work needs of the calling thread's state on any pool
// thread: the budget, the source reader and the request timeout.
struct RequestThreadState {
  resource::BudgetHandle budget;
  source::ReaderHandle reader;
  uint64_t request_timeout;

  static RequestThreadState of_this_thread(resource::BudgetHandle budget) {
    return {std::move(budget), source::current_reader(), resource::request_timeout()};
  }

  struct Scope {
    explicit Scope(const RequestThreadState& state)
        : budget(state.budget), reader(state.reader), timeout(state.request_timeout) {}
    resource::BudgetScope budget;
    source::ReaderOverrideScope reader;
    resource::RequestTimeoutScope timeout;
  };
};

// The batches of one call: which are admitted and what they cost. A batch is
// charged once all its files are loaded, batches strictly in order, and the
// check before each batch sees the counters of exactly the batches before
// it, whatever order the loads finish in. Files of a batch may be taken
// before its check has been made: they are dropped when it fails.
class BatchGate {
 public:
  BatchGate(const ParseRequest& request, size_t batch_size)
      : request_(request), batch_size_(batch_size), batches_((request.files.size() + batch_size - 1) / batch_size) {
    for (size_t b = 0; b < batches_.size(); ++b)
      batches_[b].pending = std::min(batch_size, request.files.size() - b * batch_size);
  }

  // Whether the file may be taken: before the first file of each batch the
  // run is polled (unless must_parse); false once the batch is known refused.
  // The first batch meets the byte check here, against what earlier calls
  // of the request charged; each later one when the batch before is charged.
  bool may_take(size_t slot) {
    if (refused(slot)) return false;
    if (slot % batch_size_ == 0 && !request_.must_parse && !request_.budget->poll()) return false;
    if (slot == 0 && !request_.must_parse && over_byte_limit()) {
      refused_from_.store(0, std::memory_order_release);
      return false;
    }
    taken_ = slot + 1;
    return true;
  }

  bool refused(size_t slot) const { return slot / batch_size_ >= refused_from_.load(std::memory_order_acquire); }

  // A file of the batch has been tried: `bytes` loaded, or nothing.
  void loaded(size_t slot, std::optional<uint64_t> bytes) {
    std::lock_guard lock(mutex_);
    Batch& batch = batches_[slot / batch_size_];
    if (bytes) batch.bytes += *bytes, ++batch.files;
    --batch.pending;
    while (frontier_ < batches_.size() && batches_[frontier_].pending == 0 && !refused(frontier_ * batch_size_)) {
      request_.budget->add_source(batches_[frontier_].bytes, batches_[frontier_].files);
      ++frontier_;
      if (frontier_ < batches_.size() && !request_.must_parse && over_byte_limit())
        refused_from_.store(frontier_, std::memory_order_release);
    }
  }

  // The files that count: those taken, up to the first refused batch.
  size_t admitted() const {
    const size_t refused_from = refused_from_.load();
    return refused_from == kNone ? taken_ : std::min(taken_, refused_from * batch_size_);
  }

 private:
  struct Batch {
    size_t pending = 0;
    uint64_t bytes = 0, files = 0;
  };

  bool over_byte_limit() {
    resource::RunBudget& budget = *request_.budget;
    if (budget.counters().source_bytes <= budget.limits().max_source_bytes) return false;
    budget.record_limit(LimitReason::TotalByteLimit);
    return true;
  }

  const ParseRequest& request_;
  const size_t batch_size_;
  std::vector<Batch> batches_;
  std::mutex mutex_;
  size_t frontier_ = 0;  // batches charged so far
  size_t taken_ = 0;     // files taken so far (by the in-order step only)
  static constexpr size_t kNone = SIZE_MAX;
  std::atomic<size_t> refused_from_{kNone};  // the first refused batch
};

// A file's result, kept until the file is known admitted.
struct SlotResult {
  std::vector<Fragment> fragments;
  std::optional<LimitReason> load_limit;
  bool short_of_resources = false;
  bool capped = false;
  bool own_path = true;  // every fragment carries the file's own path text
};

// Drops the fragments whose id came earlier in the file; false (and nothing
// dropped) when a fragment carries another path than the file's, which a
// file-by-file check cannot vouch for.
bool drop_repeats_in_file(std::vector<Fragment>& fragments, std::string_view path) {
  std::vector<uint64_t> spans;
  spans.reserve(fragments.size());
  for (const Fragment& f : fragments) {
    if (f.id.path_view() != path) return false;
    spans.push_back((uint64_t{f.id.start} << 32) | f.id.end);
  }
  // Equal ids have equal lines: without a repeated span there is nothing to drop.
  std::sort(spans.begin(), spans.end());
  if (std::adjacent_find(spans.begin(), spans.end()) == spans.end()) return true;
  types::FragmentIdSet ids;
  size_t kept = 0;
  for (Fragment& f : fragments) {
    if (!ids.insert(f.id).second) continue;
    if (&fragments[kept] != &f) fragments[kept] = std::move(f);
    ++kept;
  }
  fragments.resize(kept);
  return true;
}

bool all_distinct(std::span<const std::string> files) {
  std::unordered_set<std::string_view> paths;
  paths.reserve(files.size());
  for (const std::string& file : files) {
    if (!paths.insert(file).second) return false;
  }
  return true;
}

std::optional<uint64_t> loaded_bytes(const LoadStep& step) {
  if (!step.file) return std::nullopt;
  return step.file->content.size();
}

void charge_limits(const ParseRequest& request, size_t slot, const SlotResult& result) {
  const std::string& path = request.files[slot];
  if (result.short_of_resources) request.budget->shortage_file(ledger_path(path, request.root));
  else if (result.load_limit) request.budget->limit_file(*result.load_limit, ledger_path(path, request.root));
  if (result.capped) request.budget->limit_file(LimitReason::FragmentLimit, ledger_path(path, request.root));
}

}  // namespace

std::string ledger_path(std::string_view path, std::string_view root) {
  return pathutil::to_forward_slashes(util::lossy_utf8(graph::relative_display_path(path, root)));
}

LoadStep load_one(const std::string& path, const ParseRequest& request, std::mutex* one_read_at_a_time) {
  LoadOutcome outcome = load_file(path, request.root, request.revisions, request.reader, request.must_parse,
                                  request.read_texts, one_read_at_a_time);
  switch (outcome.kind) {
    case LoadOutcome::Kind::Text: {
      std::optional<LimitReason> limit;
      if (outcome.decoded.lossy) limit = LimitReason::NonUtf8Content;
      return {LoadedFile{path, std::move(outcome.decoded.text)}, limit};
    }
    case LoadOutcome::Kind::TooLarge: return {std::nullopt, LimitReason::FileTooLarge};
    case LoadOutcome::Kind::Stopped: return {std::nullopt, outcome.reason};
    case LoadOutcome::Kind::Lost: return {std::nullopt, std::nullopt, true};
    case LoadOutcome::Kind::Skipped: break;
  }
  return {};
}

ParsedFile parse_file_job(const LoadedFile& file, const ParseRequest& request) {
  // The path's own bytes: a root that is not UTF-8 is converted only where it leaves the engine.
  const SharedText path = make_shared_text(file.path);
  std::optional<parsers::tree_sitter_strategy::StopWithRunScope> stopping;
  if (!request.must_parse) stopping.emplace(request.budget);
  std::vector<Fragment> fragments = run_chain(request.strategies, path, file.content);
  const Caps limits = caps();
  bool generated = false;
  uint64_t cap = limits.max_fragments;
  if (request.must_parse) {
    cap = limits.max_fragments > UINT64_MAX / 10 ? UINT64_MAX : limits.max_fragments * 10;
  } else if (is_generated(request.root.empty() ? std::string(*path) : graph::relative_display_path(*path, request.root),
                          file.content)) {
    generated = true;
    cap = limits.generated_max_fragments;
  }
  bool capped = false;
  if (fragments.size() > cap) {
    fragments = cap_fragments(std::move(fragments), cap, generated, hunks_of(request.hunks, *path));
    capped = !generated;
  }
  if (generated) excerpt_long_fragments(fragments, limits.excerpt_lines);
  return {std::move(fragments), capped};
}

namespace {

// A load that runs out of memory loses its file, and says so.
LoadStep guarded_load(const std::string& path, const ParseRequest& request, std::mutex& one_read_at_a_time) {
  try {
    return load_one(path, request, &one_read_at_a_time);
  } catch (const std::bad_alloc&) {
    return LoadStep{std::nullopt, std::nullopt, true};
  }
}

// A parse that runs out of memory (the runtime's or the cutting's) is that
// file's failure: its partial fragments go, the others' stay.
// A file's parse as the cache has it, else parsed and, when the run was not
// stopped meanwhile (a stopped parse is cut short), recorded.
ParsedFile parsed_or_cached(const LoadedFile& file, const ParseRequest& request, ParseCache* cache) {
  if (cache == nullptr) return parse_file_job(file, request);
  const std::string key = parse_key(file, request);
  if (std::optional<ParsedFile> cached = cache->find(key, file)) return std::move(*cached);
  ParsedFile parsed = parse_file_job(file, request);
  if (request.budget->check()) cache->store(key, file, parsed);
  return parsed;
}

void parse_into(SlotResult& result, const LoadedFile& file, const ParseRequest& request, bool each_file_distinct,
                ParseCache* cache) {
  try {
    ParsedFile parsed = parsed_or_cached(file, request, cache);
    result.fragments = std::move(parsed.fragments);
    result.capped = parsed.capped;
    if (each_file_distinct) result.own_path = drop_repeats_in_file(result.fragments, file.path);
  } catch (const std::bad_alloc&) {
    std::vector<Fragment>().swap(result.fragments);
    result.capped = false;
    result.short_of_resources = true;
  }
}

// The slots of the admitted files, their limits charged. With
// `each_file_distinct` the fragments of each file are already free of repeats.
struct ParsedSlots {
  std::vector<SlotResult> results;
  size_t admitted = 0;
};

ParsedSlots parse_slots(const ParseRequest& request, bool each_file_distinct) {
  const size_t batch_size = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const RequestThreadState state = RequestThreadState::of_this_thread(request.budget);
  // Revision reads share the request's reader (and `git show` children are
  // not started in parallel): one at a time, while the rest of every load
  // (placing the path, taking a text read before, decoding) runs in parallel.
  std::mutex one_read_at_a_time;
  // The texts the request read before but did not keep are asked for in one
  // run of the reader, not blob by blob under that lock.
  if (request.read_texts != nullptr)
    request.read_texts->read_ahead(std::vector<std::string>(request.files.begin(), request.files.end()));
  std::vector<SlotResult> results(request.files.size());
  const std::unique_ptr<ParseCache> cache = ParseCache::open(request);
  BatchGate gate(request, batch_size);
  size_t next = 0;
  // As many files in flight as the pool has threads: a slow file holds one
  // thread while the others go on with the next files; the in-order step
  // only hands out places, so no thread waits on another's load.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(
        batch_size,
        tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& control) -> size_t {
                                         RequestThreadState::Scope scope(state);
                                         if (next == request.files.size() || !gate.may_take(next)) {
                                           control.stop();
                                           return 0;
                                         }
                                         return next++;
                                       }) &
            tbb::make_filter<size_t, void>(tbb::filter_mode::parallel, [&](size_t slot) {
              RequestThreadState::Scope scope(state);
              const LoadStep loaded = guarded_load(request.files[slot], request, one_read_at_a_time);
              gate.loaded(slot, loaded_bytes(loaded));
              SlotResult& result = results[slot];
              result.load_limit = loaded.limit;
              result.short_of_resources = loaded.short_of_resources;
              if (!loaded.file || gate.refused(slot)) return;
              parse_into(result, *loaded.file, request, each_file_distinct, cache.get());
            }));
  });
  if (cache) cache->finish([&] { return !request.budget->check(); });
  const size_t admitted = gate.admitted();
  for (size_t slot = 0; slot < admitted; ++slot) charge_limits(request, slot, results[slot]);
  return {std::move(results), admitted};
}

size_t fragment_total(const ParsedSlots& parsed) {
  size_t total = 0;
  for (size_t slot = 0; slot < parsed.admitted; ++slot) total += parsed.results[slot].fragments.size();
  return total;
}

std::vector<Fragment> keep_unseen(ParsedSlots& parsed, types::FragmentIdSet& seen, std::vector<Fragment> ahead = {}) {
  const size_t total = fragment_total(parsed);
  std::vector<Fragment> out = std::move(ahead);
  out.reserve(out.size() + total);
  seen.reserve(seen.size() + total);
  for (size_t slot = 0; slot < parsed.admitted; ++slot) append_unseen(out, parsed.results[slot].fragments, seen);
  return out;
}

}  // namespace

std::vector<Fragment> parse_files(const ParseRequest& request, types::FragmentIdSet& seen) {
  ParsedSlots parsed = parse_slots(request, false);
  return keep_unseen(parsed, seen);
}

std::vector<Fragment> parse_fresh_files(const ParseRequest& request) { return parse_unseen_files(request, {}, {}); }

std::vector<Fragment> parse_unseen_files(const ParseRequest& request, const types::FragmentIdSet& seen,
                                         std::vector<Fragment> ahead) {
  ParsedSlots parsed = parse_slots(request, true);
  // Distinct files with fragments of their own paths share no id: each file's
  // fragments, free of repeats, are kept whole but for those seen before.
  bool own_paths = all_distinct(request.files.first(parsed.admitted));
  for (size_t slot = 0; slot < parsed.admitted && own_paths; ++slot) own_paths = parsed.results[slot].own_path;
  if (!own_paths) {
    types::FragmentIdSet kept = seen;
    return keep_unseen(parsed, kept, std::move(ahead));
  }
  if (!seen.empty()) {
    tbb::parallel_for(size_t{0}, parsed.admitted, [&](size_t slot) {
      std::erase_if(parsed.results[slot].fragments, [&](const Fragment& f) { return seen.contains(f.id); });
    });
  }
  // Each file's run moved into its place over the pool: tens of thousands of
  // fragments moved and freed on one thread would idle the others. The
  // table's pages are faulted in over the pool too: made on one thread, they
  // held up the end of a stopped run.
  std::vector<size_t> place(parsed.admitted + 1, ahead.size());
  for (size_t slot = 0; slot < parsed.admitted; ++slot)
    place[slot + 1] = place[slot] + parsed.results[slot].fragments.size();
  std::vector<Fragment> out = graph::pooled_table<Fragment>(place[parsed.admitted]);
  std::move(ahead.begin(), ahead.end(), out.begin());
  tbb::parallel_for(size_t{0}, parsed.admitted, [&](size_t slot) {
    std::vector<Fragment>& fragments = parsed.results[slot].fragments;
    std::move(fragments.begin(), fragments.end(), out.begin() + static_cast<std::ptrdiff_t>(place[slot]));
    std::vector<Fragment>().swap(fragments);
  });
  return out;
}

}  // namespace tavolin::fragmentation
