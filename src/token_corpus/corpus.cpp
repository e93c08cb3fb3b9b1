#include "token_corpus/corpus.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "git/queries.hpp"
#include "git/repo_paths.hpp"
#include "git/runner.hpp"
#include "git/side_by_side.hpp"
#include "identifiers/identifiers.hpp"
#include "pathutil/pathutil.hpp"
#include "pipeline/request/resolve_path.hpp"
#include "resource/limits.hpp"
#include "resource/run_budget.hpp"
#include "source/source_text.hpp"
#include "token_corpus/snapshot.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::token_corpus {
namespace {

// One "ls-files -s" record, "<mode> <oid> <stage>\t<path>": (path, oid) for
// a stage-0 regular file.
std::optional<std::pair<std::string_view, std::string_view>> index_entry(std::string_view record) {
  const size_t tab = record.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view head = record.substr(0, tab);
  for (size_t start = 0; start < head.size();) {
    size_t end = head.find_first_of(" \t\n\r\f", start);
    if (end == std::string_view::npos) end = head.size();
    if (end > start) fields.push_back(head.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  if ((fields[0] != "100644" && fields[0] != "100755") || fields[2] != "0") return std::nullopt;
  return std::pair{record.substr(tab + 1), fields[1]};
}

std::optional<std::string> joined_inside(const std::string& root, std::string_view relative) {
  if (!git::stays_inside(relative)) return std::nullopt;
  return pathutil::to_backslashes(root, relative);
}

KeyMap working_tree_keys(const std::string& root) {
  auto records = git::run_nul_list(root, {"ls-files", "-s", "-z"});
  if (!records.ok()) return {};
  // Not into a submodule's work tree: that would run its own filters.
  auto modified = git::run_nul_list(root, {"diff-files", "--name-only", "-z", "--ignore-submodules=dirty"});
  if (!modified.ok()) return {};
  std::unordered_set<std::string> differs;
  for (const std::string& path : modified.value()) {
    if (auto full = joined_inside(root, path)) differs.insert(std::move(*full));
  }
  KeyMap keys;
  for (const std::string& record : records.value()) {
    auto entry = index_entry(record);
    if (!entry) continue;
    std::optional<std::string> full = joined_inside(root, entry->first);
    if (full && !differs.contains(*full)) keys.insert_or_assign(std::move(*full), std::string(entry->second));
  }
  return keys;
}

KeyMap revision_keys(const source::SourceReader& reader) {
  auto listing = git::revision_listing(&reader);
  if (!listing.ok() || !listing.value()) return {};
  KeyMap keys;
  keys.reserve(listing.value()->size());
  for (const git::LsTreeEntry& entry : *listing.value()) keys.insert_or_assign(entry.path, entry.oid);
  return keys;
}

// Long texts are counted in slices that end after a line break, which no
// identifier spans, with a poll before each later slice: a vendored file of
// megabytes holds its worker long enough to delay a stop.
constexpr size_t kSliceBytes = size_t{1} << 18;

size_t slice_end(std::string_view text, size_t start) {
  if (text.size() - start <= kSliceBytes) return text.size();
  const size_t line_break = text.find('\n', start + kSliceBytes);
  return line_break == std::string_view::npos ? text.size() : line_break + 1;
}

// The text's document; nothing when the run stops part way.
std::optional<CorpusDoc> count_terms(const std::string& path, std::string_view text, size_t min_len) {
  CorpusDoc doc{path, {}, 0};
  for (size_t start = 0, slice = 0; start < text.size(); ++slice) {
    if (slice > 0 && !resource::check_every(0, 1)) return std::nullopt;
    const size_t end = slice_end(text, start);
    identifiers::for_each_identifier(text.substr(start, end - start), min_len, [&](std::string_view word) {
      doc.terms.add(word, 1);
      ++doc.len;
    });
    start = end;
  }
  return doc;
}

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }
bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// An upper-case ASCII letter or any non-ASCII byte.
bool may_change_case(std::string_view term) {
  return std::any_of(term.begin(), term.end(), [](char c) { return is_upper_ascii(c) || is_non_ascii(c); });
}

// The term lower-cased into `scratch`, which is reused across terms; an
// ASCII term is lowered in place of the general rule, which it equals there.
std::string_view lowered(std::string_view term, std::string& scratch) {
  if (!may_change_case(term)) return term;
  if (std::any_of(term.begin(), term.end(), is_non_ascii)) {
    scratch = util::unicode_lower(term);
  } else {
    scratch.assign(term);
    for (char& c : scratch) {
      if (is_upper_ascii(c)) c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return scratch;
}

using StoredTerms = std::vector<std::pair<std::string_view, uint32_t>>;

bool strictly_ascending(const StoredTerms& terms) {
  return std::adjacent_find(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
           return !(a.first < b.first);
         }) == terms.end();
}

size_t term_bytes(const StoredTerms& terms) {
  size_t bytes = 0;
  for (const auto& [term, n] : terms) bytes += term.size();
  return bytes;
}

// A record as the writer leaves it names each term once, so its terms fold
// straight into the document; any other keeps its last count of a term, as
// a map built from it would, and folds after.
CorpusDoc stored_to_doc(const std::string& path, uint32_t len, const StoredTerms& terms, bool folded) {
  CorpusDoc doc{path, {}, len};
  doc.terms.reserve(terms.size(), term_bytes(terms));
  if (folded && strictly_ascending(terms)) {
    std::string scratch;
    for (const auto& [term, n] : terms) doc.terms.add(lowered(term, scratch), n);
    return doc;
  }
  for (const auto& [term, n] : terms) doc.terms.assign(term, n);
  if (folded) fold_case(doc);
  return doc;
}

// Nothing when the text cannot be had; `not_text` tells when the bytes
// were read and are not UTF-8, which holds for the blob whatever the run.
SharedText content_of(const CorpusInputs& inputs, const std::string& path, bool& not_text) {
  if (inputs.content_cache != nullptr) {
    if (SharedText cached = inputs.content_cache->text(path)) return cached;
  }
  std::optional<std::string> bytes;
  if (inputs.reader) {
    bytes = source::read_source_text(inputs.reader.get(), inputs.root, path);
  } else if (auto placed = pipeline::resolve_under_root(path, inputs.root)) {
    bytes = source::read_source_text(nullptr, placed->canonical_root, placed->resolved);
  }
  if (!bytes) return nullptr;
  if (!util::is_valid_utf8(*bytes)) {
    not_text = true;
    return nullptr;
  }
  return std::make_shared<const std::string>(std::move(*bytes));
}

std::optional<std::string_view> cache_key(const BuildSettings& settings, const std::string& path) {
  if (!settings.cache) return std::nullopt;
  const auto key = settings.keys.find(path);
  if (key == settings.keys.end()) return std::nullopt;
  return key->second;
}

std::optional<CorpusDoc> stored_doc(const BuildSettings& settings, const std::string& path) {
  const std::optional<std::string_view> key = cache_key(settings, path);
  if (!key) return std::nullopt;
  const std::optional<std::string> bytes = read_record_bytes(*settings.cache, *key);
  if (!bytes) return std::nullopt;
  const bool folded = settings.inputs.folded_terms;
  if (std::optional<StoredView> written = parse_written_form(*bytes))
    return stored_to_doc(path, written->len, written->terms, folded);
  std::optional<StoredDoc> stored = parse_stored_doc(*bytes);
  if (!stored) return std::nullopt;
  const StoredTerms terms(stored->terms.begin(), stored->terms.end());
  return stored_to_doc(path, stored->len, terms, folded);
}

// Tokenises the file's text; a keyed document's record is serialised into
// `record` for storing. Nothing when the run stops while it counts, or when
// there is no text (`not_text` set when its bytes are not UTF-8).
std::optional<CorpusDoc> built_doc(const BuildSettings& settings, const std::string& path,
                                   std::optional<RecordWriter::Record>& record, bool& not_text) {
  const SharedText text = content_of(settings.inputs, path, not_text);
  if (!text) return std::nullopt;
  std::optional<CorpusDoc> doc = count_terms(path, *text, settings.min_len);
  if (!doc) return std::nullopt;
  if (const std::optional<std::string_view> key = cache_key(settings, path))
    record = RecordWriter::Record{std::string(*key), serialize_stored_doc(doc->terms, doc->len)};
  if (settings.inputs.folded_terms) fold_case(*doc);
  return doc;
}

// Runs `job` for every index in parallel, isolated, with the request's budget
// and reader installed on each worker; a stopped run skips the rest.
template <typename Job>
void for_each_in_parallel(const std::vector<size_t>& indexes, const CorpusInputs& inputs, const Job& job) {
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, indexes.size(), [&](size_t n) {
      if (budget && !budget->check()) return;
      resource::BudgetScope budget_scope(budget);
      source::ReaderOverrideScope reader_scope(inputs.reader);
      job(indexes[n]);
    });
  });
}

// Runs `job` for every index on the pool, isolated, with the request's budget
// and reader installed on each worker, each index handed over once the
// content cache has its text settled: a job that asked for a text another
// thread is still reading would hold its worker until that read ends.
template <typename Job>
void for_each_as_read(const std::vector<size_t>& indexes, std::vector<std::string> paths,
                      const CorpusInputs& inputs, const Job& job) {
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::task_group group;
    auto hand_over = [&](size_t k) {
      group.run([&, k] {
        if (budget && !budget->check()) return;
        resource::BudgetScope budget_scope(budget);
        source::ReaderOverrideScope reader_scope(inputs.reader);
        job(indexes[k]);
      });
    };
    try {
      inputs.content_cache->read_as_settled(std::move(paths), hand_over);
    } catch (...) {
      group.cancel();
      group.wait();
      throw;
    }
    group.wait();
  });
}

// The records a build hands its writer, held up to a bound on their bytes;
// past it a record is stored by the worker that made it, so a cold build of
// a large tree does not hold every record through the later stages.
class PendingRecords {
 public:
  PendingRecords(const resource::ShardDirs* shards, size_t slots, size_t bound)
      : shards_(shards), bound_(bound), records_(slots) {}

  void keep(size_t slot, RecordWriter::Record record) {
    const size_t size = record.text.size();
    if (held_bytes_.fetch_add(size, std::memory_order_relaxed) + size > bound_) {
      held_bytes_.fetch_sub(size, std::memory_order_relaxed);
      write_record(*shards_, record.key, record.text);
      return;
    }
    records_[slot] = std::move(record);
  }

  // The held records in slot order.
  std::vector<RecordWriter::Record> take() {
    std::vector<RecordWriter::Record> held;
    for (std::optional<RecordWriter::Record>& record : records_) {
      if (record) held.push_back(std::move(*record));
    }
    return held;
  }

 private:
  const resource::ShardDirs* shards_;
  size_t bound_;
  std::vector<std::optional<RecordWriter::Record>> records_;
  std::atomic<size_t> held_bytes_{0};
};

// The keyed candidates a build wants, in order, with their ids, and what
// the snapshot held of them.
struct Snapshot {
  std::vector<size_t> places;  // candidate indexes
  std::vector<std::string_view> oids;
  SnapshotForm form;
  SnapshotRead read;
};

// The snapshot's documents put in place; the candidates it held are settled,
// with a document or as no text.
Snapshot take_snapshot(const BuildSettings& settings, const std::vector<size_t>& wanted,
                       std::vector<std::optional<CorpusDoc>>& docs, std::vector<char>& settled) {
  Snapshot snapshot;
  const std::vector<std::string>& candidates = settings.inputs.candidate_files;
  std::vector<std::string_view> paths;
  for (const size_t i : wanted) {
    if (const std::optional<std::string_view> key = cache_key(settings, candidates[i])) {
      snapshot.places.push_back(i);
      snapshot.oids.push_back(*key);
      paths.emplace_back(candidates[i]);
    }
  }
  snapshot.form = snapshot_form(settings.inputs.root, settings.min_len, settings.inputs.folded_terms);
  snapshot.read = read_snapshot(*settings.cache, snapshot.form, paths, snapshot.oids);
  for (size_t k = 0; k < snapshot.places.size(); ++k) {
    if (!snapshot.read.found[k]) continue;
    settled[snapshot.places[k]] = 1;
    docs[snapshot.places[k]] = std::move(snapshot.read.docs[k]);
  }
  return snapshot;
}

// The stale pieces of a build that was not stopped, from its documents.
std::vector<RecordWriter::Record> snapshot_pieces(const Snapshot& snapshot,
                                                  const std::vector<std::optional<CorpusDoc>>& docs,
                                                  const std::vector<char>& settled) {
  const resource::BudgetHandle budget = resource::current_budget();
  if (budget && !budget->check()) return {};
  std::vector<const CorpusDoc*> kept;
  std::vector<char> kept_settled;
  for (const size_t i : snapshot.places) {
    kept.push_back(docs[i] ? &*docs[i] : nullptr);
    kept_settled.push_back(docs[i] || settled[i]);
  }
  return snapshot_records(snapshot.form, snapshot.oids, kept, kept_settled, snapshot.read.stale);
}

}  // namespace

void fold_case(CorpusDoc& doc) {
  if (std::none_of(doc.terms.begin(), doc.terms.end(), [](const auto& entry) { return may_change_case(entry.first); }))
    return;
  TermTable folded;
  folded.reserve(doc.terms.size(), doc.terms.bytes());
  std::string scratch;
  for (const auto& [term, n] : doc.terms) folded.add(lowered(term, scratch), n);
  doc.terms = std::move(folded);
}

size_t min_term_len() { return resource::kMinLengthSettings.term_min_len; }

std::shared_ptr<const KeyMap> request_key_map(const std::string& root, const source::ReaderHandle& reader) {
  auto made = [&] {
    return std::make_shared<const KeyMap>(reader ? revision_keys(*reader) : working_tree_keys(root));
  };
  const resource::BudgetHandle budget = resource::current_budget();
  if (!budget) return made();
  const std::string key =
      reader ? "blob keys\n" + reader->root + '\0' + reader->revision : "blob keys\n" + root + "\0working tree";
  auto remembered = [&] { return std::static_pointer_cast<const KeyMap>(budget->remembered_table(key)); };
  if (std::shared_ptr<const KeyMap> known = remembered()) return known;
  // The corpus and the discover steps ask side by side: one lists, the others wait.
  const git::InFlightRead listing(key);
  if (std::shared_ptr<const KeyMap> known = remembered()) return known;
  return std::static_pointer_cast<const KeyMap>(budget->remember_table(key, made()));
}

std::optional<CorpusDoc> load_or_build_doc(const BuildSettings& settings, const std::string& path) {
  if (std::optional<CorpusDoc> stored = stored_doc(settings, path)) return stored;
  std::optional<RecordWriter::Record> record;
  bool not_text = false;
  std::optional<CorpusDoc> doc = built_doc(settings, path, record, not_text);
  if (record) write_record(*settings.cache, record->key, record->text);
  return doc;
}

CorpusBuild build_corpus_writing_behind(const CorpusInputs& inputs) {
  const size_t min_len = min_term_len();
  std::unordered_set<std::string> changed;
  for (const std::string& path : inputs.changed_files) changed.insert(git::comparable_path(path));
  const std::optional<std::string> cache_dir = resource::open_cache_dir(min_len);
  const std::shared_ptr<const KeyMap> key_map =
      cache_dir ? request_key_map(inputs.root, inputs.reader) : std::make_shared<const KeyMap>();
  const KeyMap& keys = *key_map;
  auto shards = cache_dir ? std::make_unique<const resource::ShardDirs>(*cache_dir) : nullptr;
  const BuildSettings settings{keys, shards.get(), min_len, inputs};

  const std::vector<std::string>& candidates = inputs.candidate_files;
  std::vector<size_t> wanted;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!changed.contains(git::comparable_path(candidates[i]))) wanted.push_back(i);
  }
  std::vector<std::optional<CorpusDoc>> docs(candidates.size());
  // Settled: a document in hand, or bytes known to be no text.
  std::vector<char> settled(candidates.size(), 0);
  const Snapshot snapshot = shards ? take_snapshot(settings, wanted, docs, settled) : Snapshot();
  for_each_in_parallel(wanted, inputs, [&](size_t i) {
    if (!settled[i]) docs[i] = stored_doc(settings, candidates[i]);
  });
  std::vector<size_t> missed;
  std::vector<std::string> missed_paths;
  for (size_t n = 0; n < wanted.size(); ++n) {
    // A stopped build reads and counts nothing more: handing tens of
    // thousands of skipped paths to the read-ahead held up its end.
    if (!resource::check_every(n, 256)) break;
    const size_t i = wanted[n];
    if (docs[i] || settled[i]) continue;
    missed.push_back(i);
    missed_paths.push_back(candidates[i]);
  }
  PendingRecords pending(shards.get(), candidates.size(), inputs.held_record_bytes);
  auto build_missed = [&](size_t i) {
    std::optional<RecordWriter::Record> record;
    bool not_text = false;
    docs[i] = built_doc(settings, candidates[i], record, not_text);
    settled[i] = not_text;
    if (record) pending.keep(i, std::move(*record));
  };
  if (inputs.content_cache != nullptr) {
    for_each_as_read(missed, std::move(missed_paths), inputs, build_missed);
  } else {
    for_each_in_parallel(missed, inputs, build_missed);
  }

  std::vector<RecordWriter::Record> records = pending.take();
  if (shards) {
    for (RecordWriter::Record& piece : snapshot_pieces(snapshot, docs, settled)) records.push_back(std::move(piece));
  }
  CorpusBuild build;
  for (std::optional<CorpusDoc>& doc : docs) {
    if (doc) build.corpus.push_back(std::move(*doc));
  }
  if (shards) build.records = RecordWriter(std::move(shards), std::move(records), resource::current_budget());
  return build;
}

TokenCorpus build_corpus(const CorpusInputs& inputs) {
  CorpusBuild build = build_corpus_writing_behind(inputs);
  build.records.join();
  return std::move(build.corpus);
}

}  // namespace tavolin::token_corpus
