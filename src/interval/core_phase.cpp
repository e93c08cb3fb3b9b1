/*
 * Places core fragments into the selection state, each through a primary form that may differ from
 * the fragment itself. The passes depend on their order: the first gives each file an anchor, the
 * second fills the core budget and queues what it refuses in pending_, and the last two work
 * through that queue by priority level, then swap reduced forms for primary ones. New entries go
 * through emit, which keeps the selected list, taken spans, remaining budget and token counts in
 * step; upgrade does its own bookkeeping because it also removes entries.
 */
#include "interval/core_phase.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "env/settings.hpp"
#include "identifiers/identifiers.hpp"
#include "interval/utility_gain.hpp"
#include "scoring/orders.hpp"
#include "tokens/tokens.hpp"
#include "tokens/fragment_tokens.hpp"

namespace tavolin::interval {
namespace {

using types::Fragment;

// The tail of the marker line that cut_short appends. upgrade recognises a cut by it, so the two
// texts must change together.
constexpr std::string_view kCutMarkerEnd = "more lines of this change]";

uint32_t fraction_of(const env::UnitKnob& knob, uint32_t budget) {
  return static_cast<uint32_t>(knob.read() * static_cast<double>(budget));
}

std::vector<std::string_view> content_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  // A final newline opens no extra line: "a\r\nb\n" gives "a" and "b". Blank lines in between stay
  // as empty entries, which cut_short needs when it derives an end line from the number of lines
  // kept.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// The marker text tells a cut from another excerpt that starts on the same line. Paths are not
// compared here, so the caller has to do that first.
bool is_cut_marker_of(const Fragment& selected, const Fragment& core) {
  return selected.kind == types::FragmentKind::Excerpt && selected.id.start == core.id.start &&
         selected.content_view().size() > 25 && selected.content_view().ends_with(kCutMarkerEnd);
}

// One call's working data and the emission shared by its passes.
class CorePhase {
 public:
  CorePhase(const std::vector<Fragment>& core, const IndexedNeeds& needs,
            interval::SelectionState& state, uint32_t budget, const FragmentMap& substitutes,
            const FragmentMap& excerpts, const FilePriorities* priorities, const WeightMap* weights)
      : core_(core), needs_(needs), state_(state), budgets_(core_budgets(budget)), substitutes_(substitutes),
        excerpts_(excerpts), priorities_(priorities), weights_(weights) {}

  // Moves handled_ out at the end, so one object serves one run.
  types::FragmentIdSet run() {
    if (core_.empty()) return {};
    first_pass();
    second_pass();
    third_and_fourth_passes();
    return std::move(handled_);
  }

 private:
  struct Pending {
    const Fragment* fragment;
    const Fragment* primary;
  };

  Representative rep(const Fragment& f) const { return representative(f, substitutes_, excerpts_); }
  const Fragment* substitute_of(const Fragment& f) const {
    auto it = substitutes_.find(f.id);
    return it == substitutes_.end() ? nullptr : &it->second;
  }
  uint64_t file_tokens(const Fragment& g) const {
    auto it = per_file_.find(g.id.path_view());
    return it == per_file_.end() ? 0 : it->second;
  }
  uint8_t priority(const Fragment& f) const { return priority_of(priorities_, f.id.path_view()); }

  void sort_by_primary(std::vector<const Fragment*>& list) const {
    std::stable_sort(list.begin(), list.end(), [&](const Fragment* a, const Fragment* b) {
      return interval_order(priorities_, weights_, *a, tokens::tokens_of(*rep(*a).form), *b,
                            tokens::tokens_of(*rep(*b).form));
    });
  }

  void emit(const Fragment& g, const Fragment& for_core) {
    state_.selected.push_back(g);
    state_.intervals.record(g.id);
    core_used_ += tokens::tokens_of(g);
    // The second pass tests the core budgets, not the remaining budget, so the subtraction stops
    // at zero; a plain unsigned one would wrap to a huge allowance.
    state_.remaining -= std::min(state_.remaining, tokens::tokens_of(g));
    auto it = per_file_.find(g.id.path_view());
    if (it == per_file_.end()) it = per_file_.emplace(std::string(g.id.path_view()), 0).first;
    it->second += tokens::tokens_of(g);
    // The weight is looked up under the core fragment, as the emitted form can be a substitute,
    // excerpt or cut with an id of its own.
    commit_candidate(g, needs_, state_.utility, weight_of(weights_, for_core));
  }

  // The anchor of a file's group: the heaviest eligible member, then the
  // cheapest, then the earliest primary start; full ties go to the later one.
  const Fragment* group_anchor(const std::vector<const Fragment*>& group) const {
    uint32_t smallest = UINT32_MAX;
    for (const Fragment* f : group) smallest = std::min(smallest, tokens::tokens_of(*rep(*f).form));
    // Raising the allowance to the smallest member keeps at least one member eligible. With an
    // excerpt allowance of 200 and members of 500 and 900 tokens it becomes 500, so the smaller
    // one can be the anchor and the larger cannot, whatever its weight.
    const uint32_t allowance = std::max(budgets_.excerpt_allowance, smallest);
    const Fragment* chosen = nullptr;
    for (const Fragment* f : group) {
      const Fragment& p = *rep(*f).form;
      if (tokens::tokens_of(p) > allowance) continue;
      if (chosen && keeps_choice(*chosen, *f)) continue;
      chosen = f;
    }
    return chosen;
  }

  bool keeps_choice(const Fragment& current, const Fragment& member) const {
    const int64_t wc = scoring::total_order_key(weight_of(weights_, current));
    const int64_t wm = scoring::total_order_key(weight_of(weights_, member));
    if (wc != wm) return wc > wm;
    const Fragment& pc = *rep(current).form;
    const Fragment& pm = *rep(member).form;
    if (tokens::tokens_of(pc) != tokens::tokens_of(pm)) return tokens::tokens_of(pc) < tokens::tokens_of(pm);
    return pc.id.start < pm.id.start;
  }

  void first_pass() {
    // The ordered map fixes who gets budget first: lower priority numbers, then paths in byte
    // order, independent of the order of the core list.
    std::map<std::pair<uint8_t, std::string_view>, std::vector<const Fragment*>> groups;
    for (const Fragment& f : core_) groups[{priority(f), f.id.path_view()}].push_back(&f);
    for (const auto& [key, group] : groups) {
      const Fragment* anchor = group_anchor(group);
      if (!anchor) continue;
      const Representative r = rep(*anchor);
      const uint32_t left = state_.remaining;
      std::optional<Fragment> cut;
      const Fragment* emitted = nullptr;
      if (tokens::tokens_of(*r.form) <= left) {
        emitted = r.form;
      } else if (r.alternative && tokens::tokens_of(*r.alternative) <= left) {
        emitted = r.alternative;
      } else {
        // The last resort when neither the primary form nor the alternative fits. cut_short keeps
        // the first line at any cost and adds a marker outside its limit, so the result is
        // measured again before it is accepted.
        cut = cut_short(*anchor, std::min(left, budgets_.excerpt_allowance));
        if (cut && tokens::tokens_of(*cut) <= left) emitted = &*cut;
      }
      if (!emitted) continue;
      emit(*emitted, *anchor);
      if (!(emitted->id == anchor->id)) state_.substituted_ids.insert(emitted->id);
      // The core fragment's own id is recorded, not the emitted form's, because the later passes
      // ask whether this fragment has been dealt with.
      handled_.insert(anchor->id);
    }
  }

  void second_pass() {
    std::vector<const Fragment*> list;
    for (const Fragment& f : core_) list.push_back(&f);
    sort_by_primary(list);
    for (const Fragment* f : list) {
      if (handled_.contains(f->id)) continue;
      const Fragment& p = *rep(*f).form;
      // A primary form strictly inside a taken span is already visible, so the fragment counts as
      // handled and costs no tokens.
      if (state_.intervals.covers(p.id)) {
        handled_.insert(f->id);
        continue;
      }
      const uint64_t u = file_tokens(p);
      if (within_core_budgets(u, tokens::tokens_of(p))) {
        emit(p, *f);
        handled_.insert(f->id);
        continue;
      }
      const Fragment* s = substitute_of(*f);
      // The smaller form is tried against the same two limits; only when it fails too does the
      // fragment wait for the passes that may go beyond the core budget.
      if (s && !state_.intervals.contains(s->id) && within_core_budgets(u, tokens::tokens_of(*s))) {
        emit(*s, *f);
        handled_.insert(f->id);
        continue;
      }
      pending_.push_back({f, &p});
    }
  }

  bool within_core_budgets(uint64_t file_used, uint32_t tokens) const {
    // The cap binds only once the file has something: with a cap of 300, a 400-token form may open
    // an untouched file if the core budget allows, but after 200 tokens a 150-token form is
    // refused, since 350 is above 300.
    if (file_used > 0 && file_used + tokens > budgets_.per_file_cap) return false;
    return core_used_ + tokens <= budgets_.core_budget;
  }

  void third_and_fourth_passes() {
    std::stable_sort(pending_.begin(), pending_.end(), [&](const Pending& a, const Pending& b) {
      return interval_order(priorities_, weights_, *a.fragment, tokens::tokens_of(*a.primary), *b.fragment,
                            tokens::tokens_of(*b.primary));
    });
    for (uint8_t level : priority_levels(core_, priorities_)) {
      std::vector<Pending> set_aside;
      for (const Pending& entry : pending_) {
        if (priority(*entry.fragment) == level) place_pending(entry, false, set_aside);
      }
      // The second sweep drops the per-file cap and never appends to set_aside, which keeps this
      // loop over the same vector valid.
      for (const Pending& entry : set_aside) place_pending(entry, true, set_aside);
      // Upgrading before the next level starts lets this level's reduced fragments use leftover
      // budget ahead of lower-ranked files.
      upgrade_level(level);
    }
  }

  // Beyond the core budget, within the whole one; the per-file cap holds in
  // the first sweep only.
  void place_pending(const Pending& entry, bool second_sweep, std::vector<Pending>& set_aside) {
    const Fragment& f = *entry.fragment;
    const Fragment& p = *entry.primary;
    if (state_.remaining == 0) return;
    // Asked again because something emitted since the entry was queued may now enclose it.
    if (state_.intervals.covers(p.id)) {
      handled_.insert(f.id);
      return;
    }
    const uint64_t u = file_tokens(p);
    auto file_allows = [&](uint32_t tokens) {
      return second_sweep || u == 0 || u + tokens <= budgets_.per_file_cap;
    };
    const Fragment* g = &p;
    // Only a shortage of total budget leads to the substitute. A primary form that merely breaks
    // the per-file cap is set aside whole and gets another try in the second sweep.
    if (tokens::tokens_of(p) > state_.remaining) {
      g = substitute_of(f);
      if (!g) return;
      if (state_.intervals.contains(g->id)) {
        handled_.insert(f.id);
        return;
      }
      if (tokens::tokens_of(*g) > state_.remaining) return;
    }
    if (!file_allows(tokens::tokens_of(*g))) {
      if (!second_sweep) set_aside.push_back(entry);
      return;
    }
    emit(*g, f);
    handled_.insert(f.id);
  }

  void upgrade_level(uint8_t level) {
    std::vector<const Fragment*> list;
    for (const Fragment& f : core_) {
      if (priority(f) == level && !state_.intervals.contains(f.id)) list.push_back(&f);
    }
    sort_by_primary(list);
    for (const Fragment* f : list) upgrade(*f);
  }

  // Replaces a reduced form of the fragment (its substitute or a cut) and the
  // pieces of its file inside its span by its primary form.
  void upgrade(const Fragment& f) {
    const Fragment& p = *rep(f).form;
    if (state_.intervals.contains(p.id)) return;
    const Fragment* s = substitute_of(f);
    std::vector<Fragment>& selected = state_.selected;
    // Without a reduced form on display there is nothing to upgrade; a fragment that was left out
    // altogether is not brought in here.
    const bool reduced = std::any_of(selected.begin(), selected.end(), [&](const Fragment& g) {
      return g.id.path_view() == f.id.path_view() && ((s && g.id == s->id) || is_cut_marker_of(g, f));
    });
    if (!reduced) return;

    std::vector<size_t> inside;
    uint64_t freed = 0;
    for (size_t i = 0; i < selected.size(); ++i) {
      const Fragment& g = selected[i];
      if (g.id.path_view() == p.id.path_view() && g.id.start >= p.id.start && g.id.end <= p.id.end && !(g.id == p.id)) {
        inside.push_back(i);
        freed += tokens::tokens_of(g);
      }
    }
    const int64_t cost = tokens::tokens_of(p);
    // The tokens of the replaced pieces count as available. With a cost of 300, 120 freed and 200
    // remaining, the net 180 fits and 20 remain. Signed arithmetic is needed because the net can
    // be negative.
    if (cost - static_cast<int64_t>(freed) > static_cast<int64_t>(state_.remaining)) return;
    // The pieces would themselves overlap the larger span, so they leave the interval list before
    // the test and are recorded again if some other span still blocks it. The selected list is
    // untouched until the test has passed.
    for (size_t i : inside) state_.intervals.remove(selected[i].id);
    if (state_.intervals.overlaps(p.id)) {
      for (size_t i : inside) state_.intervals.record(selected[i].id);
      return;
    }
    const size_t place = inside.empty() ? selected.size() : inside.front();
    // Erasing from the back keeps the smaller indexes valid, and place stays right because nothing
    // before the first piece is removed.
    for (auto it = inside.rbegin(); it != inside.rend(); ++it) selected.erase(selected.begin() + *it);
    state_.remaining = static_cast<uint32_t>(state_.remaining + freed - tokens::tokens_of(p));
    state_.intervals.record(p.id);
    if (!(p.id == f.id)) state_.substituted_ids.insert(p.id);
    commit_candidate(p, needs_, state_.utility, weight_of(weights_, f));
    selected.insert(selected.begin() + place, p);
  }

  const std::vector<Fragment>& core_;
  const IndexedNeeds& needs_;
  interval::SelectionState& state_;
  const CoreBudgets budgets_;
  const FragmentMap& substitutes_;
  const FragmentMap& excerpts_;
  const FilePriorities* priorities_;
  const WeightMap* weights_;

  std::unordered_map<std::string, uint64_t, PathHash, std::equal_to<>> per_file_;
  uint64_t core_used_ = 0;
  types::FragmentIdSet handled_;
  std::vector<Pending> pending_;
};

}  // namespace

uint32_t per_file_cap(uint32_t budget) {
  return fraction_of(env::kSelectionPerFileBudgetFraction, budget);
}

CoreBudgets core_budgets(uint32_t budget) {
  // The floor of 120 decides for small budgets: 1200 / 12 is 100, so the allowance is 120, while a
  // budget of 6000 gives 500.
  return {fraction_of(env::kSelectionCoreBudgetFraction, budget), per_file_cap(budget),
          std::max<uint32_t>(budget / 12, 120)};
}

std::optional<types::Fragment> cut_short(const types::Fragment& fragment, uint32_t limit) {
  const std::vector<std::string_view> lines = content_lines(fragment.content_view());
  if (lines.empty()) return std::nullopt;
  size_t kept = 0;
  uint64_t cost = 0;
  for (std::string_view line : lines) {
    // The extra 1 per line is part of the running cost. With line costs 10, 20 and 30 and a limit
    // of 40, the totals are 11, 32 and 63, so two lines are kept and the marker reports 1 more.
    const uint64_t next = cost + tokens::text_token_cost(line) + 1;
    if (kept > 0 && next > limit) break;
    cost = next;
    ++kept;
  }
  std::string text;
  for (size_t i = 0; i < kept; ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  if (kept < lines.size()) text += "\n\u2026 [" + std::to_string(lines.size() - kept) + " more lines of this change]";
  types::Fragment cut;
  cut.symbol = fragment.symbol;
  cut.id = types::fragment_id(fragment.id.path, fragment.id.start, fragment.id.start + static_cast<uint32_t>(kept) - 1);
  // Names and token count come from the shortened text, marker included, so names found only in
  // the dropped lines are not claimed.
  cut.identifiers = identifiers::identifier_set(text, identifiers::FRAGMENT_MIN_LEN);
  cut.token_count = tokens::text_token_cost(text);
  cut.content = make_shared_text(text);
  cut.kind = types::FragmentKind::Excerpt;
  return cut;
}

types::FragmentIdSet select_core_intervals(const std::vector<types::Fragment>& core,
                                           const IndexedNeeds& needs,
                                           interval::SelectionState& state, uint32_t budget,
                                           const FragmentMap& substitutes, const FragmentMap& excerpts,
                                           const FilePriorities* priorities, const WeightMap* weights) {
  return CorePhase(core, needs, state, budget, substitutes, excerpts, priorities, weights).run();
}

}  // namespace tavolin::interval
