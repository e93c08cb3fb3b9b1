/*
 * Measures how much a candidate fragment adds to the coverage of a list of needs, and records it
 * once the fragment is chosen. Preparation finds the needs that a candidate's symbol, identifiers
 * or path can reach and gives each a base coverage; rating then combines those with the running
 * state into square-root gains and two bonuses. Prepared covers are positions in the needs list,
 * so the same index must serve preparing, rating and committing. Rating reads the state without
 * changing it, while a commit raises its coverages, weights and bonus, so ratings made before a
 * commit can be out of date after it.
 */
#include "interval/utility_gain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "env/settings.hpp"
#include "graph/paths.hpp"
#include "interval/filters.hpp"
#include "tokens/fragment_tokens.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::interval {
namespace {

const env::RelatednessBonusSettings& bonus_settings() { return env::RelatednessBonusSettings::get(); }

// Zero and negative input give 0, so the square root never yields a NaN that would spread through
// the summed gains.
double root(double x) { return x > 0.0 ? std::sqrt(x) : 0.0; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Walks the components of a directory text without allocating: parts between
// separators, empty parts and "." after the first part skipped.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view text) : text_(text) {}
  // For "./a//./b" the parts are ".", "a" and "b": a "." is kept while no part has been returned
  // yet and skipped later. The parts are views into the text given to the constructor.
  std::optional<std::string_view> next() {
    while (at_ < text_.size()) {
      size_t end = at_;
      while (end < text_.size() && !is_separator(text_[end])) ++end;
      std::string_view part = text_.substr(at_, end - at_);
      // Steps over the separator. At the last part this puts at_ one past the size, which the loop
      // condition catches before substr is called again.
      at_ = end + 1;
      if (part.empty() || (part == "." && seen_)) continue;
      seen_ = true;
      return part;
    }
    return std::nullopt;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
  bool seen_ = false;
};

// Errs towards true: any byte from 0x80 up counts, even in a word that is already lower case,
// because a single byte cannot tell the case of a non-ASCII letter.
bool needs_lowering(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80; });
}

// Need names are lower case; so are the names they are compared with. The
// fragment's own set is used as it is when it holds no upper-case letter.
class LowerIdentifiers {
 public:
  explicit LowerIdentifiers(const types::Fragment& f) : own_(f.identifiers) {
    if (std::none_of(own_.begin(), own_.end(), needs_lowering)) return;
    std::vector<std::string> lowered;
    lowered.reserve(own_.size());
    for (std::string_view s : own_) lowered.push_back(util::unicode_lower(s));
    lowered_ = types::IdentifierSet(lowered);
    use_lowered_ = true;
  }
  const types::IdentifierSet& set() const { return use_lowered_ ? lowered_ : own_; }
  bool contains(std::string_view name) const { return set().contains(name); }

  // The names as a hashed set filled the way the fragment's set is made: the
  // words in text order into a set reserved to their number, lower-cased one
  // by one into a second set when needed. Gains are summed in this set's
  // order, and floating-point sums depend on their order.
  std::unordered_set<std::string> hashed() const {
    std::unordered_set<std::string> own;
    own.reserve(own_.size());
    for (std::string_view s : own_) own.emplace(s);
    if (!use_lowered_) return own;
    std::unordered_set<std::string> lowered;
    for (const std::string& s : own) lowered.insert(util::unicode_lower(s));
    return lowered;
  }

 private:
  const types::IdentifierSet& own_;
  types::IdentifierSet lowered_;
  bool use_lowered_ = false;
};

// The path below the root (fragment paths are the root joined with the
// relative path), else the whole path.
std::string_view below_root(std::string_view path, std::string_view root) {
  // The root must end at a component boundary. With root "/r/app", "/r/app/src/a" gives "src/a",
  // while "/r/application/a" leaves "lication/a" after the cut and is therefore returned whole. A
  // root that itself ends in "/" has the boundary built in, so the rest is taken as it stands.
  if (root.empty() || !path.starts_with(root)) return path;
  std::string_view rest = path.substr(root.size());
  return rest.starts_with('/') ? rest.substr(1) : root.ends_with('/') ? rest : path;
}

bool has_test_prefix(const std::string& lower_symbol) {
  return lower_symbol.size() >= 5 && lower_symbol.starts_with("test_");
}

double coverage_of(const interval::UtilityState& state, const Need& need) {
  auto it = state.coverage.find(interval::NeedKeyView(need.kind, need.name));
  return it == state.coverage.end() ? 0.0 : it->second;
}

// Scales relevance to at most 1: with a cap of 2, relevance 1 gives 0.5 and relevance 3 gives 1. A
// cap of zero or less gives 0, which removes both the relevance part of coverage and the
// structural bonus.
double normalised_relevance(const interval::UtilityState& state, double relevance) {
  return state.r_cap > 0.0 ? std::min(relevance / state.r_cap, 1.0) : 0.0;
}

struct CandidateFacts {
  std::string_view path;
  std::string lower_symbol;  // empty without a symbol
  bool signature = false;
  bool test = false;
};

// The first matching case wins, so the order matters: an impact need raised in the candidate's own
// file, then a symbol equal to the need's name, then a mere mention. The first case asks for no
// name at all, which is why such needs must also be looked up by path. A need matched by none of
// them gets 0 and is dropped by base_covers.
template <class Mentions>
double base_coverage(const CandidateFacts& c, const Mentions& mentions, const Need& need) {
  const env::RelatednessBonusSettings& s = bonus_settings();
  const bool impact = need.kind == "impact";
  if (impact && need.path && *need.path == c.path) return s.cover_impact_same_file;
  if (!c.lower_symbol.empty() && c.lower_symbol == need.name) {
    if (c.signature) return s.cover_signature_defines;
    return need.path ? s.cover_defines_other_file : s.cover_defines_no_file;
  }
  if (!mentions.contains(need.name)) return 0.0;
  if (need.kind == "test" && c.test) return s.cover_test_mention;
  return impact ? s.cover_impact_mention : s.cover_mention;
}

double path_factor(const interval::UtilityState& state, std::string_view path) {
  auto it = state.path_factors.find(path);
  return it == state.path_factors.end() ? 1.0 : it->second;
}

// Here h is the coverage a need already has and q what it would have with this candidate. With h
// 0.25, l + g equal to 1 and weight 2, the gain is (1 - 0.5) * 2 = 1. Passing 0 for n, as is done
// when identifiers stand in for needs, switches the relatedness bonus off.
CoverageDelta evaluate(const PreparedCandidate& c, const std::vector<Need>& list, size_t n,
                       const interval::UtilityState& state, bool with_updates) {
  CoverageDelta delta;
  const double relevance = c.relevance;
  const double g = state.eta * normalised_relevance(state, relevance);
  for (const auto& [at, base] : c.covers) {
    const Need& need = list[at];
    double l = base;
    delta.covered = true;
    if (need.kind == "impact" && !state.path_factors.empty()) l *= path_factor(state, c.fragment->id.path_view());
    const double h = coverage_of(state, need);
    // Coverage is a maximum, not a sum: a candidate that reaches a need no better than an earlier
    // choice leaves q at h and gains nothing from it.
    const double q = std::max(h, l + g);
    delta.gain += (root(q) - root(h)) * need.weight;
    // Recorded even when q equals h, because the commit may still raise the stored weight. Plain
    // ratings leave this out and so copy no strings.
    if (with_updates) delta.updates.push_back({need.kind, need.name, q, need.weight});
  }
  const env::RelatednessBonusSettings& s = bonus_settings();
  // The bonus shrinks as the needs fill up: with 4 needs and covered_total 1, the factor is 0.75.
  // It requires a positive gain, so a candidate that repeats existing coverage gets none.
  if (n > 0 && delta.gain > 0.0 && !(relevance < s.min_rel_for_bonus))
    delta.relatedness =
        std::max(0.0, 1.0 - state.covered_total / static_cast<double>(n)) * relevance * s.relatedness_bonus;
  // Depends on reaching some need, not on the gain, so a candidate whose needs are already fully
  // covered still receives it.
  if (delta.covered) delta.structural = state.structural_bonus_weight * normalised_relevance(state, relevance);
  return delta;
}

// The needs at `positions` the candidate covers at all, with their base coverage.
template <class Mentions>
std::vector<std::pair<uint32_t, double>> base_covers(const CandidateFacts& facts, const Mentions& mentions,
                                                     const std::vector<Need>& list,
                                                     const std::vector<uint32_t>& positions) {
  std::vector<std::pair<uint32_t, double>> covers;
  for (uint32_t at : positions) {
    const double l = base_coverage(facts, mentions, list[at]);
    if (l > 0.0) covers.emplace_back(at, l);
  }
  return covers;
}

// A null list means the lookup found no needs, and adds nothing.
void append(std::vector<uint32_t>& positions, const std::vector<uint32_t>* more) {
  if (more) positions.insert(positions.end(), more->begin(), more->end());
}

// The needs a fragment's identifiers name, found one identifier at a time:
// only a name with an upper-case or non-ASCII byte is lowered, and no lowered
// set is built (the candidate table makes one of these per fragment). A need
// name is mentioned when some identifier lowers to it, as LowerIdentifiers
// would answer.
class NamedMentions {
 public:
  NamedMentions(const types::Fragment& f, const IndexedNeeds& needs) : needs_(needs) {
    for (std::string_view name : f.identifiers) {
      // Identifiers such as "Foo" and "foo" lead to the same list, so comparing the pointers is
      // enough to keep each list once. The pointers lead into the index, which must outlive this
      // object.
      const std::vector<uint32_t>* named =
          needs_lowering(name) ? needs.named(util::unicode_lower(name)) : needs.named(name);
      if (named && std::find(hits_.begin(), hits_.end(), named) == hits_.end()) hits_.push_back(named);
    }
  }
  // The positions of every need named, each name's list once.
  void append_to(std::vector<uint32_t>& positions) const {
    for (const std::vector<uint32_t>* named : hits_) append(positions, named);
  }
  // The name is looked up as given, without lowering, so it must already be in lower case as need
  // names are.
  bool contains(std::string_view name) const {
    const std::vector<uint32_t>* named = needs_.named(name);
    return named && std::find(hits_.begin(), hits_.end(), named) != hits_.end();
  }

 private:
  const IndexedNeeds& needs_;
  std::vector<const std::vector<uint32_t>*> hits_;
};

}  // namespace

// Positions are added in rising order. The table keys are views of the strings inside the needs,
// so the list must not be changed while the index is in use.
IndexedNeeds::IndexedNeeds(const std::vector<Need>& needs) : needs_(needs) {
  for (uint32_t i = 0; i < needs.size(); ++i) {
    by_name_[needs[i].name].push_back(i);
    if (needs[i].kind == "impact" && needs[i].path) impact_by_path_[*needs[i].path].push_back(i);
  }
}

const std::vector<uint32_t>* IndexedNeeds::named(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

const std::vector<uint32_t>* IndexedNeeds::impact_of(std::string_view path) const {
  auto it = impact_by_path_.find(path);
  return it == impact_by_path_.end() ? nullptr : &it->second;
}

// Only the needs named by the candidate's symbol or identifiers, or raised in
// its file, can be covered: they are kept in list order, the rest add 0.
void PathFactsMemo::ask(std::string_view path) {
  // The flag tells a first question about an empty path from a repeated one. The path is kept as a
  // view, so its text must stay alive until the next question, which compares against it.
  if (asked_ && path == path_) return;
  path_ = path;
  asked_ = true;
  anchor_steps_.reset();
  test_path_.reset();
}

// Computed on the first question for a path and then reused. The cache is keyed by path alone, so
// the state's anchors and root must not change during the memo's life.
size_t PathFactsMemo::anchor_steps(std::string_view path) {
  ask(path);
  if (!anchor_steps_) anchor_steps_ = anchor_distance(path, state_.anchor_dirs);
  return *anchor_steps_;
}

bool PathFactsMemo::test_path(std::string_view path) {
  ask(path);
  if (!test_path_) test_path_ = graph::is_test_path(below_root(path, state_.root));
  return *test_path_;
}

PreparedCandidate prepare_candidate(const types::Fragment& candidate, const IndexedNeeds& needs,
                                    const interval::UtilityState& state, double relevance, bool keep_own_needs) {
  PathFactsMemo paths(state);
  return prepare_candidate(candidate, needs, state, relevance, keep_own_needs, paths);
}

PreparedCandidate prepare_candidate(const types::Fragment& candidate, const IndexedNeeds& needs,
                                    const interval::UtilityState& state, double relevance, bool keep_own_needs,
                                    PathFactsMemo& paths) {
  PreparedCandidate prepared{&candidate, relevance, {}, {}, 0, false};
  if (!state.anchor_dirs.empty()) prepared.anchor_steps = paths.anchor_steps(candidate.id.path_view());
  // Leaves covers empty and sets the flag that makes delta_of prepare the candidate again, this
  // time with its own needs, whenever it is rated.
  if (needs.empty() && !keep_own_needs) {
    prepared.own_needs_at_rating = true;
    return prepared;
  }
  CandidateFacts facts{candidate.id.path_view(), candidate.symbol ? util::unicode_lower(*candidate.symbol) : std::string(),
                       is_signature_kind(candidate.kind), false};
  facts.test = paths.test_path(facts.path) || has_test_prefix(facts.lower_symbol);
  if (needs.empty()) {
    const LowerIdentifiers mentions(candidate);
    prepared.own_needs = identifier_needs(mentions.hashed());
    std::vector<uint32_t> all(prepared.own_needs.size());
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
    prepared.covers = base_covers(facts, mentions, prepared.own_needs, all);
    return prepared;
  }
  const NamedMentions mentions(candidate, needs);
  std::vector<uint32_t> positions;
  // One need can be found through the symbol, a mention and the path at once. Sorting and removing
  // repeats turns 4, 1, 1, 7, 4 into 1, 4, 7, so no need is counted twice and the gains are summed
  // in list order.
  if (!facts.lower_symbol.empty()) append(positions, needs.named(facts.lower_symbol));
  mentions.append_to(positions);
  append(positions, needs.impact_of(facts.path));
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  prepared.covers = base_covers(facts, mentions, needs.list(), positions);
  return prepared;
}

namespace {

CoverageDelta delta_of(const PreparedCandidate& c, const IndexedNeeds& needs, const interval::UtilityState& state,
                       bool with_updates) {
  if (c.own_needs_at_rating) {
    // Keeping own needs is the default here, so the new candidate carries its list and the flag is
    // not set again. The positions in its covers refer to that list, not to the index.
    const PreparedCandidate full = prepare_candidate(*c.fragment, needs, state, c.relevance);
    return evaluate(full, full.own_needs, 0, state, with_updates);
  }
  if (needs.empty()) return evaluate(c, c.own_needs, 0, state, with_updates);
  return evaluate(c, needs.list(), needs.size(), state, with_updates);
}

}  // namespace

CoverageDelta coverage_delta(const types::Fragment& candidate, const IndexedNeeds& needs,
                             const interval::UtilityState& state, double relevance) {
  return delta_of(prepare_candidate(candidate, needs, state, relevance), needs, state, true);
}

double marginal_gain(const PreparedCandidate& candidate, const IndexedNeeds& needs, const interval::UtilityState& state) {
  const CoverageDelta d = delta_of(candidate, needs, state, false);
  return d.gain + d.relatedness + d.structural;
}

double marginal_gain(const types::Fragment& candidate, const IndexedNeeds& needs,
                     const interval::UtilityState& state, double relevance) {
  return marginal_gain(prepare_candidate(candidate, needs, state, relevance), needs, state);
}

void commit_candidate(const PreparedCandidate& candidate, const IndexedNeeds& needs, interval::UtilityState& state) {
  // The whole delta is worked out before the state is touched, so every update is measured against
  // the coverage from before this commit.
  CoverageDelta d = delta_of(candidate, needs, state, true);
  for (CoverageUpdate& u : d.updates) {
    interval::NeedKey key(std::move(u.kind), std::move(u.name));
    // The key is copied into the weights first and moved into the coverage map afterwards;
    // swapping the two would look up a moved-from key. The largest weight seen for a need is kept.
    double& weight = state.weights[key];
    weight = std::max(weight, u.weight);
    double& coverage = state.coverage[std::move(key)];
    // Each need counts for at most 1 in the total: going from 0.4 to 1.3 adds 0.6, and going on to
    // 1.6 adds nothing, although the coverage itself is stored uncapped.
    state.covered_total += std::min(u.coverage, 1.0) - std::min(coverage, 1.0);
    coverage = u.coverage;
  }
  // The gain is not added, because objective_value works it out again from the stored coverage.
  // The bonuses depend on the state at this moment and have to be saved now.
  state.bonus += d.relatedness + d.structural;
}

void commit_candidate(const types::Fragment& candidate, const IndexedNeeds& needs, interval::UtilityState& state,
                      double relevance) {
  commit_candidate(prepare_candidate(candidate, needs, state, relevance), needs, state);
}

// The parts point into the given text, which must outlive the result.
std::vector<std::string_view> dir_components(std::string_view dir) {
  std::vector<std::string_view> parts;
  ComponentCursor cursor(dir);
  while (std::optional<std::string_view> part = cursor.next()) parts.push_back(*part);
  return parts;
}

// Steps up from the file's directory to the shared ancestor plus steps down to the anchor. From
// "a/b/c" to anchor "a/d" that is 3 + 2 - 2 * 1 = 3. Without anchors the result is the largest
// size_t, so prepare_candidate asks only when there are some.
size_t anchor_distance(std::string_view path, const std::set<std::string>& anchors) {
  std::optional<std::string> parent = interval::parent_dir(path);
  const std::vector<std::string_view> p = dir_components(parent ? std::string_view(*parent) : std::string_view());
  size_t best = std::numeric_limits<size_t>::max();
  for (const std::string& anchor : anchors) {
    ComponentCursor a(anchor);
    size_t common = 0;
    size_t length = 0;
    bool matching = true;
    while (std::optional<std::string_view> part = a.next()) {
      // Once a part differs, matching stays false, so equal names deeper down do not count as
      // shared.
      matching = matching && common < p.size() && p[common] == *part;
      if (matching) ++common;
      ++length;
    }
    best = std::min(best, p.size() + length - 2 * common);
  }
  return best;
}

double gain_density(const PreparedCandidate& candidate, const IndexedNeeds& needs, const interval::UtilityState& state) {
  const types::Fragment& f = *candidate.fragment;
  // Returns before the division by the token count below.
  if (tokens::tokens_of(f) == 0) return 0.0;
  const double g = marginal_gain(candidate, needs, state);
  double p = 1.0;
  if (!state.anchor_dirs.empty()) {
    const size_t d = candidate.anchor_steps;
    // With a decay of 0.5 and 2 steps the factor is 1 / (1 + 1) = 0.5. In an anchor directory
    // itself the factor stays 1.
    if (d > 0) p = 1.0 / (1.0 + state.proximity_decay * static_cast<double>(d));
  }
  return g * p / static_cast<double>(tokens::tokens_of(f));
}

double gain_density(const types::Fragment& candidate, const IndexedNeeds& needs,
                    const interval::UtilityState& state, double relevance) {
  return gain_density(prepare_candidate(candidate, needs, state, relevance), needs, state);
}

// Coverage is stored once per kind and name, so a need reached by several chosen fragments counts
// once, at its highest coverage.
double objective_value(const interval::UtilityState& state) {
  double value = 0.0;
  for (const auto& [key, coverage] : state.coverage) {
    auto it = state.weights.find(key);
    value += root(coverage) * (it == state.weights.end() ? 1.0 : it->second);
  }
  return value + state.bonus;
}

}  // namespace tavolin::interval
