/*
 * Finds files that mention what the changed files define. Each changed file is reduced to a record
 * of its stem and defined names, and every corpus document's terms are tested against those
 * records in parallel. One serial pass then counts how many documents hold each name and splits
 * the hits into a stem list and a name list. The answer takes the stem list first, then documents
 * with a rare name, up to a shared limit. Names travel as views into the records, which must stay
 * alive and unchanged until the answer is complete.
 */
#include "discovery/reverse_reference.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "pathutil/pathutil.hpp"
#include "resource/run_budget.hpp"
#include "source/source_text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::discovery {
namespace {

constexpr size_t kMinStemBytes = 4;

// What one changed file contributes: its stem and the names it defines.
struct ReferenceRecord {
  std::optional<std::string> stem;
  std::unordered_set<std::string> names;
};

std::optional<std::string> reference_stem(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  if (!name) return std::nullopt;
  std::string_view stem = pathutil::file_stem(*name);
  // The minimum is in bytes and is tested before lower-casing: "main" passes, "api" gives no stem.
  if (!util::is_valid_utf8(stem) || stem.size() < kMinStemBytes) return std::nullopt;
  return util::unicode_lower(stem);
}

std::optional<std::string> changed_text(const DiscoveryContext& context, const std::string& path) {
  if (SharedText cached = context.content_cache.text(path)) return *cached;
  return source::read_source_text(context.reader.get(), context.root, path);
}

std::vector<ReferenceRecord> reference_records(const DiscoveryContext& context) {
  std::vector<ReferenceRecord> records;
  for (const std::string& path : context.changed) {
    ReferenceRecord record{reference_stem(path), {}};
    std::optional<std::string> text = changed_text(context, path);
    if (text && util::is_valid_utf8(*text)) record.names = defined_names(*text);
    // A file with neither stem nor names is dropped, so an empty result tells the caller there is
    // nothing to search for.
    if (record.stem || !record.names.empty()) records.push_back(std::move(record));
  }
  return records;
}

bool any_name_in(const std::unordered_set<std::string>& names, const token_corpus::TermTable& terms) {
  return std::ranges::any_of(names, [&](const std::string& name) { return terms.contains(name); });
}

// Stem and name must come from the same changed file; one file's stem beside another file's name
// is no stem hit. A record without names never hits, since any_of over nothing is false.
bool has_stem_hit(const std::vector<ReferenceRecord>& records, const token_corpus::TermTable& terms) {
  return std::ranges::any_of(records, [&](const ReferenceRecord& record) {
    return record.stem && terms.contains(*record.stem) && any_name_in(record.names, terms);
  });
}

// What one document holds of the changed files: the defined names it
// mentions, each once, and whether it names a changed file's stem too.
struct DocumentHits {
  bool stem = false;
  std::vector<std::string_view> names;
};

DocumentHits document_hits(const std::vector<ReferenceRecord>& records, const token_corpus::TermTable& terms) {
  // The set spans all records, so a name defined in two changed files still counts once per
  // document, which keeps the later totals counts of documents.
  std::unordered_set<std::string_view> names;
  for (const ReferenceRecord& record : records) {
    for (const std::string& name : record.names) {
      if (terms.contains(name)) names.insert(name);
    }
  }
  return {has_stem_hit(records, terms), {names.begin(), names.end()}};
}

struct NameHit {
  const std::string* path;
  std::vector<std::string_view> names;
};

bool path_less(const std::string* a, const std::string* b) { return pathutil::component_order_less(*a, *b); }

}  // namespace

constinit const util::Lazy<util::Regex> DEFINITION_RE([] {
  // Each of the three alternatives captures its name in its own group. "const Limit = 5" fills
  // group 1, but only when unindented; "pub fn Parse(" fills group 2, as does "func (s *Server)
  // Run(" with its receiver skipped; "public int Size(" fills group 3.
  return util::Regex(
      R"((?m)^(?:export\s+(?:default\s+)?)?(?:const|let|var|val)\s+([A-Za-z_][A-Za-z0-9_]*))"
      R"(|^\s*(?:export\s+(?:default\s+)?|pub(?:\([^)]*\))?\s+|public\s+|private\s+|protected\s+|internal\s+)"
      R"(|static\s+|async\s+|abstract\s+|final\s+|data\s+|sealed\s+|open\s+|override\s+|suspend\s+)*)"
      R"((?:fn|def|class|struct|enum|interface|trait|type|function|func|fun|proc|object|protocol|module|record)\s+)"
      R"((?:\([^)]*\)\s*)?([A-Za-z_][A-Za-z0-9_]*))"
      R"(|^\s*(?:(?:public|private|protected|internal|static|final|abstract|synchronized|virtual|override|async)\s+)+)"
      R"([A-Za-z_][\w<>\[\],.?]*\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
});

std::unordered_set<std::string> defined_names(std::string_view text) {
  std::unordered_set<std::string> names;
  DEFINITION_RE->for_each_match(text, [&](const util::RegexMatch& match) {
    for (size_t group = 1; group <= 3; ++group) {
      if (std::optional<std::string_view> name = match.group(text, group)) {
        // Lower-cased because the corpus holds folded terms; "Parse" would otherwise miss "parse".
        names.insert(util::unicode_lower(*name));
        break;
      }
    }
  });
  return names;
}

std::vector<std::string> reverse_reference_discover(const DiscoveryContext& context) {
  PathSet changed;
  for (const std::string& path : context.changed) changed.insert(path);
  const std::vector<ReferenceRecord> records = reference_records(context);
  if (records.empty()) return {};

  const token_corpus::TokenCorpus& corpus = context.corpus();
  std::vector<DocumentHits> hits_of(corpus.size());
  // Each job writes only its own document's slot, so no lock is needed and thread order cannot
  // change the result.
  for_each_document(corpus.size(), [&](size_t d) {
    const token_corpus::CorpusDoc& doc = corpus[d];
    if (!doc.terms.empty() && !changed.contains(doc.path)) hits_of[d] = document_hits(records, doc.terms);
  });
  std::unordered_map<std::string_view, size_t> documents_with;
  std::vector<const std::string*> stem_list;
  std::vector<NameHit> name_list;
  for (size_t d = 0; d < corpus.size(); ++d) {
    DocumentHits& hits = hits_of[d];
    // Counts must come before the move below empties the names, and they include stem hits, so
    // those also make a name less rare.
    for (std::string_view name : hits.names) ++documents_with[name];
    if (hits.stem) {
      stem_list.push_back(&corpus[d].path);
    } else if (!hits.names.empty()) {
      name_list.push_back({&corpus[d].path, std::move(hits.names)});
    }
  }
  std::stable_sort(stem_list.begin(), stem_list.end(), path_less);
  std::stable_sort(name_list.begin(), name_list.end(),
                   [](const NameHit& a, const NameHit& b) { return path_less(a.path, b.path); });

  PathSet taken;
  std::vector<std::string> answer;
  for (const std::string* path : stem_list) {
    if (answer.size() >= kReverseReferenceLimit) return answer;
    if (taken.insert(*path)) answer.push_back(*path);
  }
  for (const NameHit& hit : name_list) {
    if (answer.size() >= kReverseReferenceLimit) return answer;
    // One rare name is enough, however common the document's others are. Every name here was
    // counted above, so the lookup adds no entry.
    const bool rare = std::ranges::any_of(
        hit.names, [&](std::string_view name) { return documents_with[name] <= kRareNameDocuments; });
    if (rare && taken.insert(*hit.path)) answer.push_back(*hit.path);
  }
  return answer;
}

}  // namespace tavolin::discovery
