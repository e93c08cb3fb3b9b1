/*
 * Scores fragments against a query built from the core fragments and turns the scores into a
 * capped candidate list. Core fragments enter at a fixed score, the documents get a sum of term
 * weights, and one division then puts both on a common scale. Term tables are keyed by views into
 * the query's and documents' own strings, so those must stay alive and unchanged while scoring
 * runs. Sums follow the sorted query terms, which keeps floating-point results independent of hash
 * order.
 */
#include "scoring/bm25.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavolin::scoring {
namespace {

using TermCounts = std::unordered_map<std::string_view, uint32_t>;

struct Document {
  types::FragmentId id;
  std::vector<std::string> terms;
};

// Query terms by byte order, each with its position: sums over the query run
// in that order whatever the hash maps do.
struct Query {
  std::vector<std::string> terms;  // sorted; the keys below view them
  std::unordered_map<std::string_view, size_t> positions;
};

Query make_query(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core) {
  std::unordered_set<std::string> distinct;
  for (std::string term : bm25_query_terms(fragments, core)) distinct.insert(std::move(term));
  Query query;
  query.terms.assign(distinct.begin(), distinct.end());
  std::sort(query.terms.begin(), query.terms.end());
  // Positions are filled only after sorting, since the keys view the strings in place. Moving the
  // Query keeps those views valid, but a copy's keys would still view the original's strings.
  for (size_t i = 0; i < query.terms.size(); ++i) query.positions.emplace(query.terms[i], i);
  return query;
}

// The keys view `doc.terms`, not this map, so they outlive the returned table but not the
// document.
TermCounts term_counts(const Document& doc) {
  TermCounts tf;
  for (const std::string& t : doc.terms) ++tf[t];
  return tf;
}

// The document's BM25 sum over the query terms it holds.
double document_score(const Document& doc, const Query& query,
                      const std::unordered_map<std::string_view, double>& idf, double avgdl,
                      const Bm25Params& params) {
  std::vector<std::pair<size_t, double>> parts;
  const double dl = static_cast<double>(doc.terms.size());
  for (const auto& [term, count] : term_counts(doc)) {
    auto q = query.positions.find(term);
    if (q == query.positions.end()) continue;
    auto w = idf.find(term);
    if (w == idf.end()) continue;
    double tf = count;
    // For a document of average length the bracket is 1, which leaves idf * tf * k1 / (tf + k1):
    // repeats add less and less, approaching idf * k1. With b above 0, longer documents score
    // lower for the same count. avgdl cannot be zero here, because a document with a term makes
    // the length sum positive.
    parts.emplace_back(q->second, w->second * tf * params.k1 / (tf + params.k1 * (1.0 - params.b + params.b * dl / avgdl)));
  }
  // Adding doubles in another order can change the last bits, so the parts are put in query order
  // first.
  std::sort(parts.begin(), parts.end());
  double sum = 0.0;
  for (const auto& part : parts) sum += part.second;
  return sum;
}

ScoreMap bm25_scores(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                     const Bm25Params& params) {
  ScoreMap scores;
  for (const types::Fragment& f : fragments)
    if (core.contains(f.id)) scores[f.id] = 1.0;
  Query query = make_query(fragments, core);
  if (query.terms.empty()) return scores;

  std::vector<Document> docs;
  double length_sum = 0.0;
  for (auto [id, terms] : bm25_documents(fragments, core)) {
    // The length must be read before `terms` is moved away on the next step.
    length_sum += static_cast<double>(terms.size());
    docs.push_back({std::move(id), std::move(terms)});
  }
  if (docs.empty()) return scores;
  const double n = static_cast<double>(docs.size());
  const double avgdl = length_sum / n;

  std::unordered_map<std::string_view, uint32_t> df;
  // A term counts once per document however often it occurs there, because term_counts lists each
  // distinct term once.
  for (const Document& doc : docs)
    for (const auto& entry : term_counts(doc)) ++df[entry.first];
  std::unordered_map<std::string_view, double> idf;
  for (const auto& [term, count] : df) idf.emplace(term, bm25_idf(n, count, params));

  for (const Document& doc : docs) {
    double score = document_score(doc, query, idf, avgdl, params);
    if (score > 0.0) scores[doc.id] = score;
  }
  return scores;
}

// Core fragments are scaled as well: if the best document sums to 4.0, it becomes 1.0 and a core
// fragment drops from 1.0 to 0.25. When nothing is positive the map stays as it is, avoiding a
// division by zero.
void normalise_by_largest(ScoreMap& scores) {
  double largest = 0.0;
  for (const auto& entry : scores) largest = std::max(largest, entry.second);
  if (largest > 0.0)
    for (auto& entry : scores) entry.second /= largest;
}

}  // namespace

// With 3 documents and a smoothing of 0.5, a term found in one weighs ln(1 + 2.5 / 1.5), about
// 0.98, and a term found in all three ln(1 + 0.5 / 3.5), about 0.13. The added 1 keeps common
// terms from going negative.
double bm25_idf(double documents, double document_frequency, const Bm25Params& params) {
  return std::log1p((documents - document_frequency + params.idf_smoothing) /
                    (document_frequency + params.idf_smoothing));
}

ScoreMap bm25_normalised_scores(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core) {
  ScoreMap scores = bm25_scores(fragments, core, kBm25Params);
  normalise_by_largest(scores);
  return scores;
}

FragmentRefs bm25_candidates(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                             const ScoreMap& scores) {
  return cap_fragments_per_file(retain_core_or_scored(refs_of(fragments), core, scores), core, scores);
}

ScoreResult bm25_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core) {
  ScoreResult result;
  result.scores = bm25_normalised_scores(fragments, core);
  // Needs result.scores filled first, since the candidates are chosen by them.
  result.fragments = copies_of(bm25_candidates(fragments, core, result.scores));
  result.graph = graph::build_graph({});
  return result;
}

ScoreResult Bm25Scorer::score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                              std::span<const pipeline::ChangedRange>, edges::Root, const ScoreMap&, const PathSet&,
                              const resource::BudgetHandle&) const {
  return bm25_score(fragments, core);
}

}  // namespace tavolin::scoring
