#include "pipeline/assembly.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "edges/base.hpp"
#include "interval/chosen_intervals.hpp"
#include "interval/path_runs.hpp"
#include "languages/extensions.hpp"
#include "pathutil/pathutil.hpp"
#include "pipeline/context_header.hpp"
#include "pipeline/select_fragments.hpp"
#include "resource/run_budget.hpp"
#include "source/read_text.hpp"
#include "source/source_text.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::pipeline {
namespace {

using types::Fragment;

uint64_t graph_edge_count(const graph::ProjectGraph& graph) {
  if (!graph.category_index.empty()) return graph.category_index.size();
  return graph.edge_count();
}

render::ContextLatency counters_and_timings(const ScoredState& state, const SelectionResult& selection) {
  render::ContextLatency l;
  l.pre_phase_ms = state.pre_phase_ms;
  l.parse_changed_ms = state.parse_changed_ms;
  l.universe_walk_ms = state.universe_walk_ms;
  l.discovery_ms = state.discovery_ms;
  l.parse_discovered_ms = state.parse_discovered_ms;
  l.tokenization_ms = state.tokenization_ms;
  l.graph_build_ms = state.graph_build_ms;
  l.scoring_ms = state.scoring_ms;
  l.selection_ms = selection.selection_ms;
  l.scoring_selection_ms = selection.selection_ms + state.graph_build_ms + state.scoring_ms;
  l.total_ms = selection.selection_ms + state.pre_phase_ms + state.parse_changed_ms + state.universe_walk_ms +
               state.discovery_ms + state.parse_discovered_ms + state.tokenization_ms + state.graph_build_ms +
               state.scoring_ms;
  const graph::ProjectGraph& graph = state.score.graph;
  l.candidate_count = state.score.fragments.size();
  l.edge_count = graph_edge_count(graph);
  l.greedy_iters = selection.greedy_iters;
  l.stopping_certificate = selection.stopping_certificate;
  l.edges_before_cap = graph.build_stats.edges_before_cap;
  l.edges_dropped_by_cap = graph.build_stats.edges_dropped_by_cap;
  l.nodes_capped = graph.build_stats.nodes_capped;
  l.max_out_edges_per_node = graph.build_stats.max_edges_per_node;
  l.ppr_forward_pushes = state.score.ppr_forward_pushes;
  l.ppr_backward_pushes = state.score.ppr_backward_pushes;
  l.ppr_truncated = state.score.ppr_truncated;
  l.peak_rss_bytes = 0;
  for (const graph::CategoryEdgeStats& s : graph.build_stats.category_stats)
    l.edge_emissions_by_category.push_back({graph::category_name(s.category), s.edges, s.unique});
  return l;
}

bool is_import_like(std::string_view line) {
  static constexpr std::array<std::string_view, 8> heads = {"import ", "use ",   "mod ",   "from ",
                                                            "#include", "require", "using ", "include "};
  line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
  for (std::string_view head : heads)
    if (line.starts_with(head)) return true;
  return false;
}

// The bounds of the line that holds byte `at`, cut as util::for_each_line cuts
// lines: the "\r" before a "\n" is not part of it.
std::pair<size_t, size_t> line_bounds(std::string_view text, size_t at) {
  const size_t before = text.rfind('\n', at);
  const size_t start = before == std::string_view::npos ? 0 : before + 1;
  size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return {start, text.size()};
  if (end > start && text[end - 1] == '\r') --end;
  return {start, end};
}

// Whether an import-like line names the stem as a whole word. Only the lines
// that hold the stem can, so the text is searched for it and those lines alone
// are tested: the answer equals testing every line.
bool import_line_names(std::string_view text, std::string_view stem) {
  if (stem.empty() || stem.find('\n') != std::string_view::npos) return false;
  for (size_t at = text.find(stem); at != std::string_view::npos; at = text.find(stem, at + 1)) {
    const auto [start, end] = line_bounds(text, at);
    const size_t after = at + stem.size();
    if (after > end) continue;
    const bool whole = (at == start || !util::is_ascii_word_byte(text[at - 1])) && (after == end || !util::is_ascii_word_byte(text[after]));
    if (whole && is_import_like(text.substr(start, end - start))) return true;
  }
  return false;
}

// The tests of a limited file that need no text: a path of the answer, or a code file when stems exist.
enum class Verdict { Belongs, ReadIt, Apart };

Verdict judged_by_path(const StemIndex& index, const std::string& path) {
  if (index.paths.contains(path)) return Verdict::Belongs;
  if (index.stems.empty()) return Verdict::Apart;
  const std::string ext = edges::base::extension_of(path);
  return languages::CODE_EXTENSIONS->contains(ext) ? Verdict::ReadIt : Verdict::Apart;
}

std::string full_path(const StemIndex& index, const std::string& path) {
  return pathutil::to_backslashes(index.root, path);
}

// Hands `judge` each path's position and bytes, as read_source_text under the
// index's reader gives them: through the reader in one batch (each text
// judged on the pool while the next are read, then dropped), else from disk
// side by side with the caller's budget charged. Every job carries the
// caller's budget, so that a judge polls the run it judges for.
template <class Judge>
void read_and_judge(const StemIndex& index, const std::vector<std::string>& paths, const Judge& judge) {
  std::vector<std::string> full;
  for (const std::string& path : paths) full.push_back(full_path(index, path));
  const resource::BudgetHandle budget = resource::current_budget();
  if (index.reader) {
    tbb::this_task_arena::isolate([&] {
      tbb::task_group judging;
      size_t at = 0;
      try {
        source::read_source_texts(*index.reader, full, [&](const std::string&, std::optional<std::string> text) {
          judging.run([&judge, &budget, at, text = std::move(text)] {
            resource::BudgetScope budget_scope(budget);
            judge(at, text);
          });
          ++at;
          return true;
        });
      } catch (...) {
        judging.wait();
        throw;
      }
      judging.wait();
    });
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, paths.size(), [&](size_t i) {
      resource::BudgetScope budget_scope(budget);
      judge(i, source::read_source_text(nullptr, index.root, full[i]));
    });
  });
}

// Every limited file of the run judged as imports_only_file judges it, each text read once.
struct JudgedFiles {
  PathTextSet judged;
  PathTextSet belongs;
};

JudgedFiles judge_limited_files(const resource::RunBudget& budget, const StemIndex& index) {
  JudgedFiles out;
  std::vector<std::string> to_read;
  for (const resource::LimitedFile& file : budget.limited_files()) {
    if (!out.judged.insert(file.first).second) continue;
    const Verdict verdict = judged_by_path(index, file.first);
    if (verdict == Verdict::Belongs) out.belongs.insert(file.first);
    if (verdict == Verdict::ReadIt) to_read.push_back(file.first);
  }
  // A stopped run's files are judged by their paths alone, none read: a
  // judge finds no import once the run has stopped, whichever thread asks.
  if (budget.stopped() || !resource::check_every(0, 1)) to_read.clear();
  std::vector<char> found(to_read.size(), 0);
  read_and_judge(index, to_read, [&](size_t i, const std::optional<std::string>& text) {
    // As read_text gives a text: valid UTF-8 only.
    found[i] = text && util::is_valid_utf8(*text) && imports_name_a_stem(*text, index.stems) ? 1 : 0;
  });
  for (size_t i = 0; i < to_read.size(); ++i)
    if (found[i]) out.belongs.insert(to_read[i]);
  return out;
}

}  // namespace

bool imports_name_a_stem(std::string_view text, const std::vector<std::string>& stems) {
  for (const std::string& stem : stems) {
    if (!resource::check_every(0, 1)) return false;
    if (import_line_names(text, stem)) return true;
  }
  return false;
}

std::string relative_text(const std::string& root, std::string_view path) { return render::path_key(root, path); }

PathTextSet changed_files_without_fragments(const std::string& root, const std::vector<std::string>& changed_files,
                                            const std::vector<Fragment>& fragments) {
  // The few changed paths are looked for among the fragments' paths, each run
  // of one path once, in blocks over the pool, instead of a set of every
  // fragment's path being made.
  std::unordered_map<std::string, bool, interval::PathHash, std::equal_to<>> found;
  for (const std::string& path : changed_files) found.emplace(util::lossy_utf8(path), false);
  const auto is_changed = [&](std::string_view path) { return found.contains(path); };
  for (const interval::PathRun& run : interval::accepted_path_runs(fragments, is_changed))
    found.find(fragments[run.begin].id.path_view())->second = true;
  PathTextSet out;
  for (const std::string& path : changed_files)
    if (!found.at(util::lossy_utf8(path))) out.insert(relative_text(root, path));
  return out;
}

std::vector<std::string> file_stems(const std::vector<std::string>& changed_files) {
  std::vector<std::string> stems;
  for (const std::string& path : changed_files) {
    const auto parts = pathutil::components(path);
    if (parts.empty() || parts.back().kind != pathutil::ComponentKind::Normal) continue;
    const std::string_view stem = pathutil::file_stem(parts.back().text);
    if (!util::is_valid_utf8(stem) || stem.size() < 3) continue;
    if (stem == "mod" || stem == "lib" || stem == "main" || stem == "index" || stem == "__init__") continue;
    stems.emplace_back(stem);
  }
  return stems;
}

StemIndex stem_index(const ScoredState& state, const std::vector<Fragment>& selected) {
  StemIndex index{state.root, file_stems(state.changed_files), {}, state.budget ? state.budget->blob_reader() : nullptr};
  for (const std::string& path : state.changed_files) index.paths.insert(relative_text(state.root, path));
  for (const Fragment& f : selected) index.paths.insert(relative_text(state.root, f.id.path_view()));
  return index;
}

// Judged together at the first question, which the ledger asks after taking
// its reasons: a failed read shows in later reports only, as it would one file
// at a time.
resource::PathPredicate limited_file_filter(resource::BudgetHandle budget, StemIndex index) {
  auto table = std::make_shared<std::optional<JudgedFiles>>();
  return [budget = std::move(budget), table, index = std::move(index)](const std::string& path) {
    if (!*table) *table = judge_limited_files(*budget, index);
    const JudgedFiles& files = **table;
    return files.judged.contains(path) ? files.belongs.contains(path) : imports_only_file(index, path);
  };
}

bool imports_only_file(const StemIndex& index, const std::string& path) {
  const Verdict verdict = judged_by_path(index, path);
  if (verdict != Verdict::ReadIt) return verdict == Verdict::Belongs;
  source::ReaderOverrideScope reader(index.reader);
  const std::optional<std::string> text = source::read_text(index.root, full_path(index, path));
  return text && imports_name_a_stem(*text, index.stems);
}

render::DiffContext select_and_assemble(const ScoredState& state, std::optional<uint32_t> budget,
                                        std::optional<double> tau, bool no_content) {
  SelectionResult selection = select_fragments(state, budget, tau);
  const std::string_view gate = selection.admission_active ? "admission" : "none";
  std::vector<resource::LimitReason> reasons = selection.limit_reasons;
  render::DiffContext doc;
  render::render_diff_context(
      doc, state.root, selection.selected, no_content, state.core_ids, selection.substituted_ids, state.score.scores,
      context_header(state.root, change_facts(state, selection.commit_messages), FileListing::Relative, state.fragments));
  doc.latency = counters_and_timings(state, selection);
  doc.provenance = effective_config::Provenance::make(
      state.provenance_input.effective_config, state.provenance_input.input,
      effective_config::ProvenanceSelection{selection.budget_tokens, selection.budget_requested, selection.tau, gate});
  if (doc.redactions) reasons.push_back(resource::LimitReason::SanitizationRedaction);
  if (state.budget)
    doc.coverage = state.budget->report(reasons, limited_file_filter(state.budget, stem_index(state, selection.selected)));
  return doc;
}

render::DiffContext assemble_unselected(const ScoredState& state) {
  render::DiffContext doc;
  render::render_diff_context(
      doc, state.root, {}, false, {}, {}, {},
      context_header(state.root, change_facts(state, state.commit_messages), FileListing::ByClass, state.fragments));
  doc.provenance = effective_config::Provenance::make(state.provenance_input.effective_config,
                                                      state.provenance_input.input, std::nullopt);
  StemIndex index = stem_index(state, {});
  std::vector<resource::LimitReason> reasons;
  if (doc.redactions) reasons.push_back(resource::LimitReason::SanitizationRedaction);
  if (state.budget) doc.coverage = state.budget->report(reasons, limited_file_filter(state.budget, std::move(index)));
  return doc;
}

}  // namespace tavolin::pipeline
