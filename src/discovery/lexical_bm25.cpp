#include "discovery/lexical_bm25.hpp"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>

#include "env/settings.hpp"
#include "identifiers/identifiers.hpp"
#include "resource/run_budget.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::discovery {
namespace {

constexpr size_t kDocumentsPerPoll = 256;

struct CorpusStats {
  double avgdl = 0;
  std::unordered_map<std::string, double> idf;  // of every query term
  std::vector<size_t> documents;                // sharing a query term, ascending
};

// The query's terms numbered, so each worker counts into a plain vector.
struct NumberedQuery {
  std::vector<const std::string*> terms;
  std::unordered_map<std::string_view, size_t> number_of;

  explicit NumberedQuery(const std::unordered_set<std::string>& query) {
    for (const std::string& term : query) {
      number_of.emplace(term, terms.size());
      terms.push_back(&term);
    }
  }
};

// One worker's share of the corpus walk.
struct StatsShare {
  uint64_t length_sum = 0;
  std::vector<uint64_t> df;  // by query term number
};

// Adds one to the document frequency of every query term the document holds;
// true when it holds any. Whichever side is smaller is walked.
bool count_query_terms(const token_corpus::TermTable& terms, const NumberedQuery& query, std::vector<uint64_t>& df) {
  bool any = false;
  if (terms.size() < query.terms.size()) {
    for (const auto& [term, count] : terms) {
      auto found = query.number_of.find(term);
      if (found == query.number_of.end()) continue;
      ++df[found->second];
      any = true;
    }
  } else {
    for (size_t t = 0; t < query.terms.size(); ++t) {
      if (!terms.contains(*query.terms[t])) continue;
      ++df[t];
      any = true;
    }
  }
  return any;
}

// One walk over every document on the pool: lengths, the query terms'
// document frequencies and the documents on their posting lists. The sums
// are of integers, so the workers' order does not matter.
CorpusStats corpus_stats(const token_corpus::TokenCorpus& corpus, const std::unordered_set<std::string>& query) {
  const NumberedQuery numbered(query);
  tbb::enumerable_thread_specific<StatsShare> shares([&] { return StatsShare{0, std::vector<uint64_t>(query.size())}; });
  std::vector<uint8_t> posted(corpus.size(), 0);
  for_each_document(corpus.size(), [&](size_t d) {
    StatsShare& share = shares.local();
    share.length_sum += corpus[d].len;
    posted[d] = count_query_terms(corpus[d].terms, numbered, share.df) ? 1 : 0;
  });
  uint64_t length_sum = 0;
  std::vector<uint64_t> df(query.size());
  for (const StatsShare& share : shares) {
    length_sum += share.length_sum;
    for (size_t t = 0; t < df.size(); ++t) df[t] += share.df[t];
  }
  CorpusStats stats;
  const double n = static_cast<double>(corpus.size());
  stats.avgdl = static_cast<double>(length_sum) / n;
  const double smoothing = env::kBm25Params.idf_smoothing;
  for (size_t t = 0; t < numbered.terms.size(); ++t) {
    const double frequency = static_cast<double>(df[t]);
    stats.idf[*numbered.terms[t]] = std::log(1.0 + (n - frequency + smoothing) / (frequency + smoothing));
  }
  for (size_t d = 0; d < corpus.size(); ++d) {
    if (posted[d]) stats.documents.push_back(d);
  }
  return stats;
}

// Each query term with its idf, in the query's own order, so a document's
// score sums its terms in that order without a lookup of the idf per term.
using WeightedTerms = std::vector<std::pair<const std::string*, double>>;

WeightedTerms weighted_terms(const Bm25Query& query) {
  WeightedTerms weighted;
  weighted.reserve(query.terms.size());
  for (const std::string& term : query.terms) weighted.emplace_back(&term, query.idf.at(term));
  return weighted;
}

double document_score(const token_corpus::CorpusDoc& doc, const WeightedTerms& terms, double avgdl) {
  const double k1 = env::kBm25Params.k1;
  const double b = env::kBm25Params.b;
  const double length_norm = 1.0 - b + b * static_cast<double>(doc.len) / avgdl;
  double score = 0;
  for (const auto& [term, idf] : terms) {
    const std::optional<uint32_t> found = doc.terms.find(*term);
    if (!found || *found == 0) continue;
    const double tf = *found;
    score += idf * tf * k1 / (tf + k1 * length_norm);
  }
  return score;
}

}  // namespace

std::vector<std::pair<size_t, double>> bm25_score_documents(const token_corpus::TokenCorpus& corpus,
                                                            const std::vector<size_t>& documents,
                                                            const Bm25Query& query) {
  std::vector<std::pair<size_t, double>> scored(documents.size());
  const WeightedTerms terms = weighted_terms(query);
  const resource::BudgetHandle budget = resource::current_budget();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, documents.size(), [&](size_t i) {
      if (i % kDocumentsPerPoll == 0 && budget && !budget->check()) return;
      scored[i] = {documents[i], document_score(corpus[documents[i]], terms, query.avgdl)};
    });
  });
  return scored;
}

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
  const CorpusStats stats = corpus_stats(corpus, query);
  if (stats.documents.empty()) return {};
  std::vector<std::pair<size_t, double>> scored =
      bm25_score_documents(corpus, stats.documents, Bm25Query{query, stats.idf, stats.avgdl});
  std::erase_if(scored, [](const auto& entry) { return !(entry.second > 0); });
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const size_t kept = static_cast<size_t>(std::min<uint64_t>(top_k, scored.size()));
  std::vector<std::string> paths;
  paths.reserve(kept);
  for (size_t i = 0; i < kept; ++i) paths.push_back(corpus[scored[i].first].path);
  return paths;
}

}  // namespace tavolin::discovery
