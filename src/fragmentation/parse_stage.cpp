#include "fragmentation/parse_stage.hpp"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>

#include "fragmentation/file_loading.hpp"
#include "fragmentation/generated.hpp"
#include "graph/paths.hpp"
#include "graph/pathutil.hpp"
#include "identifiers/identifiers.hpp"
#include "resource/limits.hpp"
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

// Ordinary calls stop before a batch when the run is stopped or the bytes read
// so far exceed the limit; the batch that crosses the limit is still parsed.
bool may_load_batch(resource::RunBudget& budget) {
  if (!budget.poll()) return false;
  if (budget.counters().source_bytes > budget.limits().max_source_bytes) {
    budget.record_limit(LimitReason::TotalByteLimit);
    return false;
  }
  return true;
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

// A loaded file and its place in the output.
struct Job {
  size_t slot = 0;
  LoadedFile file;
};

// Hands out the loaded files one at a time, batch after batch: before each
// batch the budget checks (unless must_parse); a batch is charged once its
// last file has been tried, so every check sees the batches before it.
class BatchFeeder {
 public:
  BatchFeeder(const ParseRequest& request, size_t batch_size) : request_(request), batch_size_(batch_size) {}

  std::optional<Job> next() {
    for (;;) {
      if (!batch_ && !open_batch()) return std::nullopt;
      std::optional<LoadedFile> file = batch_->next();
      std::optional<Job> job;
      if (file) {
        bytes_ += file->content.size();
        ++loaded_;
        job = Job{first_ + batch_->position(), std::move(*file)};
      }
      if (!file || batch_->exhausted()) close_batch();
      if (job) return job;
    }
  }

 private:
  bool open_batch() {
    if (next_file_ >= request_.files.size()) return false;
    if (!request_.must_parse && !may_load_batch(*request_.budget)) return false;
    first_ = next_file_;
    const size_t count = std::min(batch_size_, request_.files.size() - first_);
    next_file_ += count;
    batch_.emplace(request_.files.subspan(first_, count), request_);
    return true;
  }

  void close_batch() {
    request_.budget->add_source(bytes_, loaded_);
    batch_.reset();
    bytes_ = loaded_ = 0;
  }

  const ParseRequest& request_;
  const size_t batch_size_;
  size_t next_file_ = 0;
  size_t first_ = 0;
  std::optional<LoadFilesIter> batch_;
  uint64_t bytes_ = 0, loaded_ = 0;
};

}  // namespace

std::string ledger_path(std::string_view path, std::string_view root) {
  return pathutil::to_forward_slashes(util::lossy_utf8(graph::relative_display_path(path, root)));
}

std::optional<LoadedFile> LoadFilesIter::next() {
  while (position_ < batch_.size()) {
    const std::string& path = batch_[position_++];
    LoadOutcome outcome = load_file(path, request_.root, request_.revisions, request_.reader, request_.must_parse);
    switch (outcome.kind) {
      case LoadOutcome::Kind::Text:
        if (outcome.decoded.lossy) request_.budget->limit_file(LimitReason::NonUtf8Content, ledger_path(path, request_.root));
        return LoadedFile{path, std::move(outcome.decoded.text)};
      case LoadOutcome::Kind::TooLarge:
        request_.budget->limit_file(LimitReason::FileTooLarge, ledger_path(path, request_.root));
        break;
      case LoadOutcome::Kind::Stopped:
        request_.budget->limit_file(outcome.reason, ledger_path(path, request_.root));
        break;
      case LoadOutcome::Kind::Skipped: break;
    }
  }
  return std::nullopt;
}

std::vector<Fragment> parse_file_job(const LoadedFile& file, const ParseRequest& request) {
  // The path's own bytes: a root that is not UTF-8 is converted only where it leaves the engine.
  const SharedText path = make_shared_text(file.path);
  std::vector<Fragment> fragments = run_chain(request.strategies, path, file.content);
  const Caps limits = caps();
  bool generated = false;
  uint64_t cap = limits.max_fragments;
  if (request.must_parse) {
    cap = limits.max_fragments > UINT64_MAX / 10 ? UINT64_MAX : limits.max_fragments * 10;
  } else if (is_generated(*path, file.content)) {
    generated = true;
    cap = limits.generated_max_fragments;
  }
  if (fragments.size() > cap) {
    fragments = cap_fragments(std::move(fragments), cap, generated, hunks_of(request.hunks, *path));
    if (!generated) request.budget->limit_file(LimitReason::FragmentLimit, ledger_path(file.path, request.root));
  }
  if (generated) excerpt_long_fragments(fragments, limits.excerpt_lines);
  return fragments;
}

std::vector<Fragment> parse_files(const ParseRequest& request, types::FragmentIdSet& seen) {
  const size_t batch_size = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const RequestThreadState state = RequestThreadState::of_this_thread(request.budget);
  std::vector<std::vector<Fragment>> parsed(request.files.size());
  BatchFeeder feeder(request, batch_size);
  // As many files in flight as the pool has threads: a slow file holds one
  // thread while the others go on with the next batch.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(
        batch_size,
        tbb::make_filter<void, Job>(tbb::filter_mode::serial_in_order,
                                    [&](tbb::flow_control& control) {
                                      RequestThreadState::Scope scope(state);
                                      std::optional<Job> job = feeder.next();
                                      if (!job) control.stop();
                                      return job ? std::move(*job) : Job{};
                                    }) &
            tbb::make_filter<Job, void>(tbb::filter_mode::parallel, [&](Job job) {
              RequestThreadState::Scope scope(state);
              parsed[job.slot] = parse_file_job(job.file, request);
            }));
  });
  size_t total = 0;
  for (const std::vector<Fragment>& fragments : parsed) total += fragments.size();
  std::vector<Fragment> out;
  out.reserve(total);
  seen.reserve(seen.size() + total);
  for (std::vector<Fragment>& fragments : parsed) append_unseen(out, fragments, seen);
  return out;
}

}  // namespace tavolin::fragmentation
