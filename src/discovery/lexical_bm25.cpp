#include "discovery/lexical_bm25.hpp"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "env/settings.hpp"
#include "identifiers/identifiers.hpp"
#include "resource/run_budget.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::discovery {
namespace {

constexpr size_t kDocumentsPerPoll = 256;

// The query's terms numbered in the query's own order, so each worker counts
// into a plain vector and a document's score sums its terms in that order.
struct NumberedQuery {
  std::vector<const std::string*> terms;
  std::unordered_map<std::string_view, uint32_t> number_of;

  explicit NumberedQuery(const std::unordered_set<std::string>& query) {
    for (const std::string& term : query) {
      number_of.emplace(term, static_cast<uint32_t>(terms.size()));
      terms.push_back(&term);
    }
  }
};

// A query term's count in one document.
struct TermHit {
  uint32_t term;  // the term's number
  uint32_t count;
};

// What the corpus walk finds: the documents' average length, the query
// terms' idf by number, and the documents that hold a query term with the
// counts of the terms they hold, so scoring looks nothing up again.
struct CorpusStats {
  double avgdl = 0;
  std::vector<double> idf;
  std::vector<size_t> documents;           // ascending
  std::vector<std::vector<TermHit>> hits;  // by document, in term number order
};

// One worker's share of the corpus walk.
struct StatsShare {
  uint64_t length_sum = 0;
  std::vector<uint64_t> df;  // by query term number
};

// The query terms the document holds with their counts, in term number
// order. Whichever side is smaller is walked.
std::vector<TermHit> query_hits(const token_corpus::TermTable& terms, const NumberedQuery& query) {
  std::vector<TermHit> hits;
  if (terms.size() < query.terms.size()) {
    for (const auto& [term, count] : terms) {
      const auto found = query.number_of.find(term);
      if (found != query.number_of.end()) hits.push_back({found->second, count});
    }
    std::ranges::sort(hits, {}, &TermHit::term);
  } else {
    for (uint32_t t = 0; t < query.terms.size(); ++t) {
      if (const std::optional<uint32_t> count = terms.find(*query.terms[t])) hits.push_back({t, *count});
    }
  }
  return hits;
}

// One walk over every document on the pool: lengths, the query terms'
// document frequencies and every document's hits. The sums are of integers,
// so the workers' order does not matter.
CorpusStats corpus_stats(const token_corpus::TokenCorpus& corpus, const NumberedQuery& query) {
  tbb::enumerable_thread_specific<StatsShare> shares(
      [&] { return StatsShare{0, std::vector<uint64_t>(query.terms.size())}; });
  CorpusStats stats;
  stats.hits.resize(corpus.size());
  for_each_document(corpus.size(), [&](size_t d) {
    StatsShare& share = shares.local();
    share.length_sum += corpus[d].len;
    stats.hits[d] = query_hits(corpus[d].terms, query);
    for (const TermHit& hit : stats.hits[d]) ++share.df[hit.term];
  });
  uint64_t length_sum = 0;
  std::vector<uint64_t> df(query.terms.size());
  for (const StatsShare& share : shares) {
    length_sum += share.length_sum;
    for (size_t t = 0; t < df.size(); ++t) df[t] += share.df[t];
  }
  const double n = static_cast<double>(corpus.size());
  stats.avgdl = static_cast<double>(length_sum) / n;
  const double smoothing = env::kBm25Params.idf_smoothing;
  for (const uint64_t count : df) {
    const double frequency = static_cast<double>(count);
    stats.idf.push_back(std::log(1.0 + (n - frequency + smoothing) / (frequency + smoothing)));
  }
  for (size_t d = 0; d < corpus.size(); ++d) {
    if (!stats.hits[d].empty()) stats.documents.push_back(d);
  }
  return stats;
}

double document_score(const token_corpus::CorpusDoc& doc, const std::vector<TermHit>& hits, const CorpusStats& stats) {
  const double k1 = env::kBm25Params.k1;
  const double b = env::kBm25Params.b;
  const double length_norm = 1.0 - b + b * static_cast<double>(doc.len) / stats.avgdl;
  double score = 0;
  for (const TermHit& hit : hits) {
    if (hit.count == 0) continue;
    const double tf = hit.count;
    score += stats.idf[hit.term] * tf * k1 / (tf + k1 * length_norm);
  }
  return score;
}

// (document index, score) for every listed document, in the listed order,
// scored in parallel on the pool.
std::vector<std::pair<size_t, double>> scored_documents(const token_corpus::TokenCorpus& corpus,
                                                        const CorpusStats& stats) {
  std::vector<std::pair<size_t, double>> scored(stats.documents.size());
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, stats.documents.size(), [&](size_t i) {
      if (i % kDocumentsPerPoll == 0 && budget && !budget->check()) return;
      const size_t d = stats.documents[i];
      scored[i] = {d, document_score(corpus[d], stats.hits[d], stats)};
    });
  });
  return scored;
}

}  // namespace

std::vector<std::string> lexical_bm25_discover(const DiscoveryContext& context, uint64_t top_k) {
  if (top_k == 0) return {};
  // The distinct words go straight into the query: a large patch repeats
  // its words millions of times.
  std::unordered_set<std::string> query;
  identifiers::for_each_identifier(context.diff_text, env::kBm25Params.min_identifier_len,
                                   [&](std::string_view identifier) { query.insert(util::unicode_lower(identifier)); });
  if (query.empty()) return {};
  const token_corpus::TokenCorpus& corpus = context.corpus();
  if (corpus.empty()) return {};
  const CorpusStats stats = corpus_stats(corpus, NumberedQuery(query));
  if (stats.documents.empty()) return {};
  std::vector<std::pair<size_t, double>> scored = scored_documents(corpus, stats);
  std::erase_if(scored, [](const auto& entry) { return !(entry.second > 0); });
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(top_k, scored.size()));
  std::vector<std::string> paths;
  paths.reserve(kept);
  for (size_t i = 0; i < kept; ++i) paths.push_back(corpus[scored[i].first].path);
  return paths;
}

}  // namespace tavolin::discovery
