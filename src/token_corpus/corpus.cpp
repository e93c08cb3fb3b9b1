#include "token_corpus/corpus.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <unordered_set>

#include "git/queries.hpp"
#include "git/repo_paths.hpp"
#include "identifiers/identifiers.hpp"
#include "git/runner.hpp"
#include "graph/pathutil.hpp"
#include "pipeline/resolve_path.hpp"
#include "resource/limits.hpp"
#include "resource/run_budget.hpp"
#include "resource/source_text.hpp"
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
  auto modified = git::run_nul_list(root, {"diff-files", "--name-only", "-z"});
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
  auto entries = git::ls_tree_sizes(&reader, {});
  if (!entries.ok() || !entries.value()) return {};
  KeyMap keys;
  for (git::LsTreeEntry& entry : *entries.value()) keys.insert_or_assign(std::move(entry.path), std::move(entry.oid));
  return keys;
}

CorpusDoc count_terms(const std::string& path, std::string_view text, size_t min_len) {
  CorpusDoc doc{path, {}, 0};
  identifiers::for_each_identifier(text, min_len, [&](std::string_view word) {
    ++doc.terms[std::string(word)];
    ++doc.len;
  });
  return doc;
}

CorpusDoc stored_to_doc(const std::string& path, StoredDoc stored) {
  CorpusDoc doc{path, {}, stored.len};
  for (auto& [term, n] : stored.terms) doc.terms.insert_or_assign(std::move(term), n);
  return doc;
}

std::optional<std::string> content_of(const CorpusInputs& inputs, const std::string& path) {
  if (inputs.content_cache != nullptr) {
    if (auto cached = inputs.content_cache->find(path); cached != inputs.content_cache->end()) return cached->second;
  }
  std::optional<std::string> bytes;
  if (inputs.reader) {
    bytes = resource::read_source_text(inputs.reader.get(), inputs.root, path);
  } else if (auto placed = pipeline::resolve_under_root(path, inputs.root)) {
    bytes = resource::read_source_text(nullptr, placed->canonical_root, placed->resolved);
  }
  if (!bytes || !util::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

size_t min_term_len() { return resource::kMinLengthSettings.term_min_len; }

KeyMap build_key_map(const CorpusInputs& inputs) {
  return inputs.reader ? revision_keys(*inputs.reader) : working_tree_keys(inputs.root);
}

std::optional<CorpusDoc> load_or_build_doc(const BuildSettings& settings, const std::string& path) {
  const auto key = settings.keys.find(path);
  const bool cacheable = key != settings.keys.end() && settings.cache_dir;
  if (cacheable) {
    if (std::optional<StoredDoc> stored = read_record(*settings.cache_dir, key->second)) {
      return stored_to_doc(path, std::move(*stored));
    }
  }
  std::optional<std::string> text = content_of(settings.inputs, path);
  if (!text) return std::nullopt;
  CorpusDoc doc = count_terms(path, *text, settings.min_len);
  if (cacheable) write_record(*settings.cache_dir, key->second, doc.terms, doc.len);
  return doc;
}

TokenCorpus build_corpus(const CorpusInputs& inputs) {
  const size_t min_len = min_term_len();
  std::unordered_set<std::string> changed;
  for (const std::string& path : inputs.changed_files) changed.insert(git::comparable_path(path));
  const std::optional<std::string> cache_dir = open_cache_dir(min_len);
  const KeyMap keys = cache_dir ? build_key_map(inputs) : KeyMap();
  const BuildSettings settings{keys, cache_dir, min_len, inputs};

  const std::vector<std::string>& candidates = inputs.candidate_files;
  std::vector<std::optional<CorpusDoc>> docs(candidates.size());
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, candidates.size(), [&](size_t i) {
      if (changed.contains(git::comparable_path(candidates[i]))) return;
      resource::BudgetScope budget_scope(budget);
      source::ReaderOverrideScope reader_scope(inputs.reader);
      docs[i] = load_or_build_doc(settings, candidates[i]);
    });
  });
  if (cache_dir) evict(*cache_dir);

  TokenCorpus corpus;
  for (std::optional<CorpusDoc>& doc : docs) {
    if (doc) corpus.push_back(std::move(*doc));
  }
  return corpus;
}

}  // namespace tavolin::token_corpus
