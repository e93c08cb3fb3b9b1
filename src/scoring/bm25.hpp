// The "bm25" scorer: the core fragments' identifiers as a query, every other
// fragment ranked by Okapi BM25 over its identifiers. Needs no graph.
#pragma once

#include "scoring/scorer.hpp"

namespace tavolin::scoring {

// Fixed constants, never read from the environment.
struct Bm25Params {
  double k1 = 2.5;
  double b = 0.75;
  double idf_smoothing = 0.5;
  size_t min_term_length = kBm25MinTermLength;
};
inline constexpr Bm25Params kBm25Params{};

// ln(1 + (N - df + s) / (df + s)).
double bm25_idf(double documents, double document_frequency, const Bm25Params& params = kBm25Params);

// Core fragments at 1.0, documents by their BM25 sum, all divided by the
// largest; the candidates are the core and scored fragments, capped per file.
ScoreResult bm25_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core);

struct Bm25Scorer final : Scorer {
  ScoreResult score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                    std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                    const ScoreMap& seed_weights, const PathSet& discovered_paths,
                    const resource::BudgetHandle& budget) const override;
};

}  // namespace tavolin::scoring
