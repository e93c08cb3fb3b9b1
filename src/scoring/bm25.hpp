// The "bm25" scorer: the core fragments' identifiers as a query, every other
// fragment ranked by Okapi BM25 over its identifiers. Needs no graph.
#pragma once

#include "env/settings.hpp"
#include "scoring/scorer.hpp"

namespace tavolin::scoring {

using env::Bm25Params;
using env::kBm25Params;

// ln(1 + (N - df + s) / (df + s)).
double bm25_idf(double documents, double document_frequency, const Bm25Params& params = kBm25Params);

// Core fragments at 1.0, documents by their BM25 sum, all divided by the largest.
ScoreMap bm25_normalised_scores(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core);

// The core and scored fragments, capped per file.
FragmentRefs bm25_candidates(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                             const ScoreMap& scores);

// The normalised scores with copies of their candidates.
ScoreResult bm25_score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core);

struct Bm25Scorer final : Scorer {
  ScoreResult score(const std::vector<types::Fragment>& fragments, const types::FragmentIdSet& core,
                    std::span<const pipeline::ChangedRange> hunks, edges::Root repo_root,
                    const ScoreMap& seed_weights, const PathSet& discovered_paths,
                    const resource::BudgetHandle& budget) const override;
};

}  // namespace tavolin::scoring
