// The token corpus: for every candidate file of a request that is not a
// changed file, its identifier terms with their counts and its number of
// terms; built once per request, with per-file records reused across
// requests and processes through the disk cache, keyed by git object id.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "source/content_cache.hpp"
#include "source/source_reader.hpp"
#include "token_corpus/disk_cache.hpp"
#include "token_corpus/record_writer.hpp"
#include "token_corpus/term_table.hpp"

namespace tavolin::token_corpus {

struct CorpusDoc {
  std::string path;  // the candidate path as the candidate list holds it
  TermTable terms;
  uint32_t len = 0;  // accepted term occurrences
};

// In candidate order; a candidate without a document is absent.
using TokenCorpus = std::vector<CorpusDoc>;

// What the request's discovery context hands the corpus.
struct CorpusInputs {
  std::string root;
  std::vector<std::string> changed_files;    // full paths
  std::vector<std::string> candidate_files;  // full paths
  // The discovery's texts of candidates, by full path; may be null.
  const source::ContentCache* content_cache = nullptr;
  source::ReaderHandle reader;  // the analysed revision's reader; none for the working tree
  // Terms lower-cased, the counts of one word's spellings summed, as
  // discovery compares them; the records stay as written.
  bool folded_terms = false;
  // The bytes of new records held for the writer; past them a record is
  // stored as it is made, so memory stays bounded on a cold large tree.
  size_t held_record_bytes = size_t{64} << 20;
};

// Full path (the root joined with the repository path) -> object id.
using KeyMap = std::unordered_map<std::string, std::string>;

struct BuildSettings {
  const KeyMap& keys;
  const resource::ShardDirs* cache;  // null without a usable cache directory
  size_t min_len;
  const CorpusInputs& inputs;
};

// The terms' minimum length in bytes; it also names the cache's version directory.
size_t min_term_len();

// Blobs of the revision `reader` reads; without a reader the index's
// stage-0 regular files below `root` whose working-tree content matches the
// index. Empty when git fails. Made once per request and shared by its
// stages (the corpus, the discover steps' facts), afresh without a request
// budget.
std::shared_ptr<const KeyMap> request_key_map(const std::string& root, const source::ReaderHandle& reader);

// The cached record when the path has a key and the cache a hit; else the
// document built from the content cache or source::read_source_text (which
// must give UTF-8), stored when keyed. Nothing when there is no text, or
// when the run stops part way through a long text.
std::optional<CorpusDoc> load_or_build_doc(const BuildSettings& settings, const std::string& path);

// The document's terms lower-cased, the counts of one word's spellings summed.
void fold_case(CorpusDoc& doc);

// Every candidate's document in parallel on the pool, then a cache sweep:
// the disk cache is asked first, and only the texts of the files it misses
// are read (through the content cache, in one pass). Runs the pool work
// isolated, so it may be called under a once-only guard. Returns once the
// missed documents' records are stored and the sweep has run (a stopped run
// stores no more and skips the sweep).
TokenCorpus build_corpus(const CorpusInputs& inputs);

// A corpus whose records are still being stored: the corpus is whole, the
// records are all in place (or the run stopped) once `records` is joined.
struct CorpusBuild {
  TokenCorpus corpus;
  RecordWriter records;
};

// build_corpus answering as soon as the documents are made: file creation
// and renames cost a cold request as much as the tokenising, so they go on
// behind the sources that read the corpus.
CorpusBuild build_corpus_writing_behind(const CorpusInputs& inputs);

}  // namespace tavolin::token_corpus
