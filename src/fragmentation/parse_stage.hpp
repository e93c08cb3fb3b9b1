// The parse stage: a list of repository files in, their fragments out. Files
// are taken in order, in batches as large as the pool, each batch charged to
// the request's budget once every file of it is loaded, and a batch is
// admitted only when the batches before it leave the budget room; they are
// loaded and parsed in parallel through the parser chain under the per-file
// fragment caps, as many at once as the pool has threads (revision reads,
// which share one reader, are made one at a time); fragments already
// produced in the request are dropped.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff.hpp"
#include "parsers/strategy.hpp"
#include "resource/run_budget.hpp"
#include "types/fragment.hpp"
#include "util/shared_text.hpp"

namespace tavolin::source { class ContentCache; }
namespace tavolin::git { class WatchedCommand; }

namespace tavolin::fragmentation {

// The strategies a file is offered to, in order.
using ParserChain = std::span<const parsers::ParserStrategy* const>;

// One loaded file on its way from loading to parsing.
struct LoadedFile {
  std::string path;  // the input path as given
  std::string content;
};

struct ParseRequest {
  // Absolute or relative to the root; fragments come out in this order.
  std::span<const std::string> files;
  std::string root;
  // Read before the working tree, in order.
  std::vector<std::string> revisions;
  // The request's batch object reader for revision reads, used by one loading
  // step at a time; none: `git show`.
  git::WatchedCommand* reader = nullptr;
  // Texts of the first revision the request has already read (discovery's
  // content cache); a file it holds is not read again.
  const source::ContentCache* read_texts = nullptr;
  // Files the request cannot do without: the large size cap, ten times the
  // fragment cap, no generated-file rules, no budget checks between batches.
  bool must_parse = false;
  // Fragments overlapping a hunk of their own file (same path text) survive the cap.
  std::span<const git::DiffHunk> hunks;
  resource::BudgetHandle budget;  // required
  ParserChain strategies = parsers::STRATEGIES;  // tests hand in their own
};

// Never fails: limits and read failures go to the budget's ledger, and the
// files they hit are absent. `seen` is shared by the request's parse calls:
// an id already in it is dropped, new ids are added.
std::vector<types::Fragment> parse_files(const ParseRequest& request, types::FragmentIdSet& seen);

// parse_files with nothing seen before and no set kept: the fragments of each
// file are checked for repeats on the thread that parsed it.
std::vector<types::Fragment> parse_fresh_files(const ParseRequest& request);

// parse_files for the request's last parse call, whose ids no later call
// needs: the same fragments, but `seen` is only read, so the check against it
// runs on the pool like the repeat check of parse_fresh_files. The fragments
// found follow `ahead` in the answer (the earlier calls' own), so that no
// long list is moved onto another's end.
std::vector<types::Fragment> parse_unseen_files(const ParseRequest& request, const types::FragmentIdSet& seen,
                                                std::vector<types::Fragment> ahead);

// One file's load: its text, or nothing, with the limit reason to record for it
// ("non_utf8_content" for a file loaded lossily). Loads on several threads
// share one `one_read_at_a_time` for their revision reads.
struct LoadStep {
  std::optional<LoadedFile> file;
  std::optional<resource::LimitReason> limit;
  // The load ran out of memory or file descriptors: the file is lost, not skipped.
  bool short_of_resources = false;
};
LoadStep load_one(const std::string& path, const ParseRequest& request, std::mutex* one_read_at_a_time = nullptr);

// One file's fragments; `capped` when an ordinary file had more than the cap.
struct ParsedFile {
  std::vector<types::Fragment> fragments;
  bool capped = false;
};

// One file through the parser chain, then the fragment cap (priority to
// fragments touching a hunk and, in generated files, to short Kubernetes
// headers) and, for generated files, excerpts of long fragments. Records
// nothing: the caller charges the file's limits once it is admitted.
ParsedFile parse_file_job(const LoadedFile& file, const ParseRequest& request);

// The path a file's limits are recorded under: relative to the root when it
// lies below it, invalid UTF-8 replaced, "/" separators.
std::string ledger_path(std::string_view path, std::string_view root);

}  // namespace tavolin::fragmentation
