/*
 * Links fragments with a similar vocabulary, by the cosine of their idf-weighted term vectors.
 * Terms become numbers, each fragment becomes a unit vector, and the posting list of a term yields
 * one product per pair of fragments in it; ordered by pair and summed, the products give the
 * similarities. Each fragment then keeps its strongest few neighbours as edges. The steps hand on
 * arrays indexed by fragment or term number, and build checks for a stop between them, because a
 * later step could not tell a partial array from a whole one.
 */
#include "edges/similarity/lexical.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <span>
#include <unordered_map>
#include <vector>

#include "edges/base.hpp"
#include "languages/detection.hpp"

namespace tavolin::edges::similarity::lexical {
namespace {

// Fragments or posting lists between the quiet polls of a serial pass.
constexpr uint64_t kFragmentsPerCheck = 1024;

struct VectorEntry {
  uint32_t term;
  float weight;
};
using FragmentVector = std::vector<VectorEntry>;

struct Posting {
  uint32_t fragment;
  float weight;
};

// a is the lower fragment number, as posting lists run in fragment order, so a pair has one
// spelling. value is the product for one term at first and, once merged, the similarity.
struct PairRecord {
  uint32_t a;
  uint32_t b;
  float value;
};

struct Candidate {
  float weight;
  uint32_t other;
};

// Terms numbered in order of first occurrence, each fragment's list as numbers.
struct NumberedTerms {
  std::vector<std::vector<uint32_t>> lists;
  std::vector<uint32_t> document_frequency;
};

// The map's keys are views into terms, which must stay unchanged until the return. The result
// holds numbers only, so build can pass a temporary.
NumberedTerms number_terms(const std::vector<std::vector<std::string>>& terms, const base::StopCheck& stop) {
  NumberedTerms out;
  std::unordered_map<std::string_view, uint32_t> numbers;
  out.lists.reserve(terms.size());
  for (const std::vector<std::string>& list : stop.each(terms)) {
    std::vector<uint32_t>& numbered = out.lists.emplace_back();
    numbered.reserve(list.size());
    for (const std::string& term : list) {
      auto [it, fresh] = numbers.try_emplace(term, static_cast<uint32_t>(numbers.size()));
      if (fresh) out.document_frequency.push_back(0);
      numbered.push_back(it->second);
    }
    // The frequency counts fragments, not occurrences: the list 0, 1, 0 adds one to each of the
    // terms 0 and 1, while the numbered list keeps the repeat for the term count.
    std::vector<uint32_t> distinct = numbered;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (uint32_t term : distinct) ++out.document_frequency[term];
  }
  return out;
}

// df is at most the fragment count, so the logarithm is not negative and each value is at least 1.
// With 9 fragments, a term in one of them gets ln(10/2) + 1, about 2.61, and a term in all of them
// gets 1.
std::vector<float> inverse_document_frequencies(const std::vector<uint32_t>& df, size_t fragment_count) {
  std::vector<float> idf(df.size());
  double n = static_cast<double>(fragment_count);
  for (size_t t = 0; t < df.size(); ++t)
    idf[t] = static_cast<float>(std::log((n + 1.0) / (static_cast<double>(df[t]) + 1.0)) + 1.0);
  return idf;
}

// The kept terms of one fragment weighted idf x tf, scaled to unit length.
FragmentVector fragment_vector(std::vector<uint32_t> terms, const std::vector<uint32_t>& df,
                               const std::vector<float>& idf, uint32_t max_df, double min_idf) {
  // Sorting brings equal terms together, so the length of a run is the term's count. Terms 4, 2, 4
  // with idf 2 for term 4 and 3 for term 2 weigh 4 and 3; the norm is 5, and the entries become
  // 0.8 and 0.6.
  std::sort(terms.begin(), terms.end());
  FragmentVector vector;
  float squares = 0.0f;
  for (size_t i = 0; i < terms.size();) {
    size_t run = i;
    while (run < terms.size() && terms[run] == terms[i]) ++run;
    uint32_t term = terms[i];
    if (df[term] <= max_df && static_cast<double>(idf[term]) >= min_idf) {
      float weight = idf[term] * static_cast<float>(run - i);
      vector.push_back({term, weight});
      squares += weight * weight;
    }
    i = run;
  }
  // With no kept term the norm would be 0; the vector stays empty and reaches no posting list.
  if (squares > 0.0f) {
    float norm = std::sqrt(squares);
    for (VectorEntry& e : vector) e.weight /= norm;
  }
  return vector;
}

std::vector<FragmentVector> fragment_vectors(NumberedTerms& numbered, const std::vector<float>& idf,
                                             uint32_t max_df, double min_idf, const base::StopCheck& stop) {
  // Sized beforehand so that each parallel task writes its own slot without a lock. The lists are
  // moved out of numbered, so the caller must not use them afterwards.
  std::vector<FragmentVector> vectors(numbered.lists.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, vectors.size(), [&](size_t i) {
      if (stop.keep_going(i))
        vectors[i] = fragment_vector(std::move(numbered.lists[i]), numbered.document_frequency, idf, max_df, min_idf);
    });
  });
  return vectors;
}

// The pairs of every posting list of 2 to max_posting entries, in term
// order, counted before they are made. The lists lie in one table, each
// term's entries in fragment order.
std::vector<PairRecord> posting_pairs(const std::vector<FragmentVector>& vectors, size_t term_count,
                                      uint32_t max_posting, const base::StopCheck& stop) {
  // Counts go one place ahead so that the running sum turns them into start offsets: list sizes 2,
  // 0, 3 give 0, 2, 2, 5. The total number of entries must fit in 32 bits.
  std::vector<uint32_t> first(term_count + 1, 0);
  for (const FragmentVector& vector : vectors)
    for (const VectorEntry& e : vector) ++first[e.term + 1];
  for (size_t t = 0; t < term_count; ++t) first[t + 1] += first[t];
  std::vector<Posting> postings(first[term_count]);
  std::vector<uint32_t> filled(first.begin(), first.end() - 1);
  for (uint32_t f = 0; f < vectors.size() && stop.keep_going(f, kFragmentsPerCheck); ++f)
    for (const VectorEntry& e : vectors[f]) postings[filled[e.term]++] = {f, e.weight};
  // One entry makes no pair. A list over max_posting, whose pairs would grow with the square of
  // its length, is left out whole, so its term adds nothing to a similarity.
  const auto producing = [&](size_t t) {
    const size_t size = filled[t] - first[t];
    return size >= 2 && size <= max_posting ? size : 0;
  };
  size_t pair_count = 0;
  for (size_t t = 0; t < term_count; ++t)
    if (const size_t k = producing(t)) pair_count += k * (k - 1) / 2;
  std::vector<PairRecord> pairs;
  pairs.reserve(pair_count);
  for (size_t t = 0; t < term_count && stop.keep_going(t, kFragmentsPerCheck); ++t) {
    if (producing(t) == 0) continue;
    const std::span<const Posting> list(postings.data() + first[t], producing(t));
    for (size_t i = 0; i < list.size(); ++i)
      for (size_t j = i + 1; j < list.size(); ++j)
        pairs.push_back({list[i].fragment, list[j].fragment, list[i].weight * list[j].weight});
  }
  return pairs;
}

// The pairs stably ordered by one end, a counting pass over the fragments.
template <class End>
std::vector<PairRecord> counted_by(const std::vector<PairRecord>& pairs, size_t fragment_count, End end) {
  std::vector<uint32_t> first(fragment_count + 1, 0);
  for (const PairRecord& p : pairs) ++first[end(p) + 1];
  for (size_t f = 0; f < fragment_count; ++f) first[f + 1] += first[f];
  std::vector<PairRecord> ordered(pairs.size());
  // first[k] starts where the pairs with end k begin and moves on by one with each pair written;
  // reading the input in order is what keeps the pass stable.
  for (const PairRecord& p : pairs) ordered[first[end(p)]++] = p;
  return ordered;
}

// The pairs in (a, b) order, each (a, b) in the order it was made: stable
// counting passes by `b`, then by `a`, the order one stable sort of the
// whole list by (a, b) gives at a fraction of its cost.
std::vector<PairRecord> ordered_pairs(const std::vector<PairRecord>& pairs, size_t fragment_count) {
  return counted_by(counted_by(pairs, fragment_count, [](const PairRecord& p) { return p.b; }), fragment_count,
                    [](const PairRecord& p) { return p.a; });
}

// Cosine similarities from the posting lists, summed per pair in term order.
std::vector<PairRecord> similarities(const std::vector<FragmentVector>& vectors, size_t term_count,
                                     uint32_t max_posting, const base::StopCheck& stop) {
  const std::vector<PairRecord> pairs = ordered_pairs(posting_pairs(vectors, term_count, max_posting, stop),
                                                      vectors.size());
  std::vector<PairRecord> merged;
  merged.reserve(pairs.size());
  for (const PairRecord& p : pairs) {
    // Equal pairs are neighbours after the ordering, so the last merged record is the only one to
    // compare with.
    if (!merged.empty() && merged.back().a == p.a && merged.back().b == p.b)
      merged.back().value += p.value;
    else
      merged.push_back(p);
  }
  return merged;
}

// Each fragment's weight profile, looked up once per run of fragments of one path.
std::vector<edge_weights::WeightProfile> fragment_profiles(std::span<const types::Fragment> fragments) {
  std::vector<edge_weights::WeightProfile> profiles;
  profiles.reserve(fragments.size());
  for (size_t f = 0; f < fragments.size(); ++f) {
    const bool same_path = f > 0 && fragments[f].id.path_view() == fragments[f - 1].id.path_view();
    profiles.push_back(same_path ? profiles.back() : file_profile(fragments[f].id.path_view()));
  }
  return profiles;
}

double scaled_weight(const edge_weights::WeightProfile& a, const edge_weights::WeightProfile& b, double similarity) {
  double t = LEXICAL_CONFIG->similarity_threshold;
  if (similarity < t) return 0.0;
  double hi = std::max(a.similarity_ceiling, b.similarity_ceiling);
  // A threshold of 1 leaves no range to scale over and would divide by zero below.
  if (!(1.0 - t > 0.0)) return hi;
  double lo = std::max(a.similarity_floor, b.similarity_floor);
  return lo + (hi - lo) * (similarity - t) / (1.0 - t);
}

// Heavier first, then the lower fragment number. A fragment lists each neighbour once, so no two
// entries tie and the cut to top_k does not depend on the order of arrival.
bool stronger(const Candidate& x, const Candidate& y) {
  if (std::strong_order(x.weight, y.weight) != 0) return std::strong_order(x.weight, y.weight) > 0;
  return x.other < y.other;
}

}  // namespace

constinit const util::Lazy<LexicalConfig> LEXICAL_CONFIG([] { return LexicalConfig{0.3, 5, 0.15, 2.0, 100, 0.5}; });

edge_weights::WeightProfile file_profile(std::string_view path) {
  std::string ext = base::extension_of(path);
  if (ext.empty()) return edge_weights::kDefaultWeightProfile;
  std::optional<std::string_view> language = languages::EXTENSION_LANGUAGE_MAP->find(ext);
  if (!language) return edge_weights::kDefaultWeightProfile;
  if (*language == "bash" || *language == "zsh" || *language == "fish" || *language == "powershell")
    language = "shell";
  const edge_weights::WeightProfile* profile = edge_weights::LANGUAGE_WEIGHTS->find(*language);
  return profile ? *profile : edge_weights::kDefaultWeightProfile;
}

double score_to_weight(std::string_view path_a, std::string_view path_b, double similarity) {
  return scaled_weight(file_profile(path_a), file_profile(path_b), similarity);
}

EdgeMap LexicalEdgeBuilder::build(std::span<const types::Fragment> fragments, Root root) const {
  (void)root;
  EdgeMap map;
  if (fragments.empty()) return map;
  const LexicalConfig& config = *LEXICAL_CONFIG;
  size_t n = fragments.size();
  // The floor of 1 keeps the cast from cutting the limit to 0, which would drop every term: a
  // fraction of 0.1 with 5 fragments gives 0.5, raised to 1.
  auto max_df = static_cast<uint32_t>(std::max(config.max_df_fraction * static_cast<double>(n), 1.0));

  // Each step whole or the run has stopped; a stopped run keeps the edges
  // written so far.
  const base::StopCheck stop;
  NumberedTerms numbered = number_terms(extract_terms(fragments), stop);
  if (!stop.keep_going(0)) return map;
  std::vector<float> idf = inverse_document_frequencies(numbered.document_frequency, n);
  size_t term_count = idf.size();
  std::vector<FragmentVector> vectors = fragment_vectors(numbered, idf, max_df, config.min_idf, stop);
  if (!stop.keep_going(0)) return map;
  const std::vector<PairRecord> pairs = similarities(vectors, term_count, config.max_posting, stop);
  if (!stop.keep_going(0)) return map;

  std::vector<std::vector<Candidate>> candidates(n);
  auto threshold = static_cast<float>(config.similarity_threshold);
  auto reverse_scale = static_cast<float>(config.reverse_scale);
  const std::vector<edge_weights::WeightProfile> profiles = fragment_profiles(fragments);
  for (const PairRecord& p : pairs) {
    if (p.value < threshold) continue;
    double x = static_cast<double>(p.value);
    const edge_weights::WeightProfile &profile_a = profiles[p.a], &profile_b = profiles[p.b];
    // One similarity serves both directions; the edge from the higher fragment number to the lower
    // is scaled by reverse_scale.
    candidates[p.a].push_back({static_cast<float>(scaled_weight(profile_a, profile_b, x)), p.b});
    candidates[p.b].push_back({reverse_scale * static_cast<float>(scaled_weight(profile_b, profile_a, x)), p.a});
  }
  for (uint32_t f = 0; f < n && stop.keep_going(f, kFragmentsPerCheck); ++f) {
    std::vector<Candidate>& list = candidates[f];
    std::stable_sort(list.begin(), list.end(), stronger);
    // Each fragment cuts its own list, so one direction of a pair can stay while the other goes.
    if (list.size() > config.top_k) list.resize(config.top_k);
    for (const Candidate& c : list)
      base::keep_larger_weight(map, fragments[f].id, fragments[c.other].id, static_cast<double>(c.weight));
  }
  return map;
}

}  // namespace tavolin::edges::similarity::lexical
