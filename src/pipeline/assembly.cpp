#include "pipeline/assembly.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "edges/base.hpp"
#include "graph/pathutil.hpp"
#include "languages/extensions.hpp"
#include "pipeline/select_fragments.hpp"
#include "resource/source_text.hpp"
#include "source/read_text.hpp"
#include "util/utf8.hpp"

namespace tavolin::pipeline {
namespace {

using types::Fragment;

render::ContextHeader change_record(const ScoredState& state, std::vector<std::string> commit_messages) {
  render::ContextHeader h;
  h.commit_messages = std::move(commit_messages);
  h.changes = state.change_classes;
  for (const std::string& path : state.changed_files) h.changed_files.push_back(relative_text(state.root, path));
  h.deleted_files = state.deleted_files;
  h.renamed_files.assign(state.renamed_files.begin(), state.renamed_files.end());
  h.lockfile_changes = state.lockfile_changes;
  h.ignored_changes = state.ignored_changes;
  h.commit_message = state.commit_message;
  h.no_fragment_files = changed_files_without_fragments(state.root, state.changed_files, state.fragments);
  h.commit_count = state.commit_count;
  h.policy_excluded_count = state.policy_excluded_count;
  return h;
}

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

resource::PathPredicate limited_file_filter(StemIndex index) {
  return [index = std::move(index)](const std::string& path) { return imports_only_file(index, path); };
}

bool is_import_like(std::string_view line) {
  line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
  for (std::string_view head : {"import ", "use ", "mod ", "from ", "#include", "require", "using ", "include "})
    if (line.starts_with(head)) return true;
  return false;
}

bool is_word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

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

// Searching the whole text for the stem, then testing the few lines that hold
// it, costs far less than testing every line of a large file.
bool import_line_names(std::string_view text, std::string_view stem) {
  if (stem.empty() || stem.find('\n') != std::string_view::npos) return false;
  for (size_t at = text.find(stem); at != std::string_view::npos; at = text.find(stem, at + 1)) {
    const auto [start, end] = line_bounds(text, at);
    const size_t after = at + stem.size();
    if (after > end) continue;
    const bool whole = (at == start || !is_word_byte(text[at - 1])) && (after == end || !is_word_byte(text[after]));
    if (whole && is_import_like(text.substr(start, end - start))) return true;
  }
  return false;
}

bool judged_by_text(const StemIndex& index, const std::string& path) {
  return !index.paths.contains(path) && languages::CODE_EXTENSIONS->contains(edges::base::extension_of(path));
}

}  // namespace

// The verdicts of the limited files that need their text, found in one pass.
struct LimitedFileVerdicts {
  resource::BudgetHandle budget;  // the run's, whose remembered revision listing the reads take
  std::vector<std::string> paths;
  std::once_flag judged;
  std::unordered_map<std::string, bool> names_stem;
};

namespace {

bool verdict_of_text(const StemIndex& index, const std::optional<std::string>& bytes) {
  return bytes && util::is_valid_utf8(*bytes) && imports_name_a_stem(*bytes, index.stems);
}

// Reads the texts as source::read_text would, with git answering in a row and
// unchanged working-tree files standing in for the revision's blobs.
void judge_limited_files(const StemIndex& index, LimitedFileVerdicts& limited) {
  std::vector<std::string> absolute;
  for (const std::string& path : limited.paths) absolute.push_back(pathutil::to_backslashes(index.root, path));
  if (!index.reader) {
    for (size_t i = 0; i < absolute.size(); ++i) {
      const std::optional<std::string> text = resource::read_source_text(nullptr, index.root, absolute[i]);
      limited.names_stem[limited.paths[i]] = verdict_of_text(index, text);
    }
    return;
  }
  size_t next = 0;
  resource::BudgetScope installed(limited.budget);
  resource::read_source_texts(*index.reader, absolute, [&](const std::string&, std::optional<std::string> text) {
    limited.names_stem[limited.paths[next++]] = verdict_of_text(index, text);
    return true;
  });
}

std::shared_ptr<LimitedFileVerdicts> limited_file_verdicts(const ScoredState& state, const StemIndex& index) {
  if (!state.budget || index.stems.empty()) return nullptr;
  auto limited = std::make_shared<LimitedFileVerdicts>();
  limited->budget = state.budget;
  for (resource::LimitedFile& file : state.budget->limited_files())
    if (judged_by_text(index, file.first)) limited->paths.push_back(std::move(file.first));
  std::sort(limited->paths.begin(), limited->paths.end());
  limited->paths.erase(std::unique(limited->paths.begin(), limited->paths.end()), limited->paths.end());
  return limited;
}

}  // namespace

bool imports_name_a_stem(std::string_view text, const std::vector<std::string>& stems) {
  return std::ranges::any_of(stems, [&](const std::string& stem) { return import_line_names(text, stem); });
}

std::string relative_text(const std::string& root, std::string_view path) { return render::path_key(root, path); }

render::DiffContext context_header(const std::string& root) {
  render::DiffContext doc;
  doc.name = render::document_name(root);
  return doc;
}

PathTextSet changed_files_without_fragments(const std::string& root, const std::vector<std::string>& changed_files,
                                            const std::vector<Fragment>& fragments) {
  PathTextSet paths;
  // A file's fragments are adjacent: each run of one path is entered once.
  for (size_t i = 0; i < fragments.size(); ++i)
    if (i == 0 || fragments[i].id.path_view() != fragments[i - 1].id.path_view()) paths.emplace(fragments[i].id.path_view());
  PathTextSet out;
  for (const std::string& path : changed_files)
    if (!paths.contains(util::lossy_utf8(path))) out.insert(relative_text(root, path));
  return out;
}

void ordered_change_paths(render::DiffContext& doc, const std::vector<change_class::ChangeClassEntry>& classes,
                          const PathTextSet& without_fragments) {
  doc.changed_files.clear();
  doc.changes.clear();
  for (const change_class::ChangeClassEntry& c : classes) {
    doc.changed_files.push_back(c.path);
    doc.changes.push_back({c.path, c.change_class, false, without_fragments.contains(c.path)});
  }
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
  StemIndex index{state.root, file_stems(state.changed_files), {},
                  state.budget ? state.budget->blob_reader() : nullptr, nullptr};
  for (const std::string& path : state.changed_files) index.paths.insert(relative_text(state.root, path));
  for (const Fragment& f : selected) index.paths.insert(relative_text(state.root, f.id.path_view()));
  index.limited = limited_file_verdicts(state, index);
  return index;
}

bool imports_only_file(const StemIndex& index, const std::string& path) {
  if (index.paths.contains(path)) return true;
  if (index.stems.empty()) return false;
  const std::string ext = edges::base::extension_of(path);
  if (!languages::CODE_EXTENSIONS->contains(ext)) return false;
  if (index.limited) {
    std::call_once(index.limited->judged, [&] { judge_limited_files(index, *index.limited); });
    const auto known = index.limited->names_stem.find(path);
    if (known != index.limited->names_stem.end()) return known->second;
  }
  source::ReaderOverrideScope reader(index.reader);
  return verdict_of_text(index, source::read_text(index.root, pathutil::to_backslashes(index.root, path)));
}

render::DiffContext select_and_assemble(const ScoredState& state, std::optional<uint32_t> budget,
                                        std::optional<double> tau, bool no_content) {
  SelectionResult selection = select_fragments(state, budget, tau);
  const std::string_view gate = selection.admission_active ? "admission" : "none";
  std::vector<resource::LimitReason> reasons = selection.limit_reasons;
  render::DiffContext doc;
  render::render_diff_context(doc, state.root, selection.selected, no_content, state.core_ids,
                              selection.substituted_ids, state.score.scores,
                              change_record(state, selection.commit_messages));
  doc.latency = counters_and_timings(state, selection);
  doc.provenance = effective_config::Provenance::make(
      state.provenance_input.effective_config, state.provenance_input.input,
      effective_config::ProvenanceSelection{selection.budget_tokens, selection.budget_requested, selection.tau, gate});
  if (doc.redactions) reasons.push_back(resource::LimitReason::SanitizationRedaction);
  if (state.budget) doc.coverage = state.budget->report(reasons, limited_file_filter(stem_index(state, selection.selected)));
  return doc;
}

render::DiffContext assemble_unselected(const ScoredState& state) {
  render::DiffContext doc = context_header(state.root);
  doc.commit_message = state.commit_message;
  doc.commit_messages = state.commit_messages;
  doc.commit_count = state.commit_count > state.commit_messages.size() ? state.commit_count : 0;
  render::count_redactions(doc, render::redact_commit_texts(doc.commit_message, doc.commit_messages));
  doc.deleted_files = state.deleted_files;
  doc.renamed_files.assign(state.renamed_files.begin(), state.renamed_files.end());
  doc.lockfile_changes = state.lockfile_changes;
  doc.ignored_changes = state.ignored_changes;
  doc.policy_excluded_count = state.policy_excluded_count;
  ordered_change_paths(doc, state.change_classes,
                       changed_files_without_fragments(state.root, state.changed_files, state.fragments));
  doc.provenance = effective_config::Provenance::make(state.provenance_input.effective_config,
                                                      state.provenance_input.input, std::nullopt);
  StemIndex index = stem_index(state, {});
  std::vector<resource::LimitReason> reasons;
  if (doc.redactions) reasons.push_back(resource::LimitReason::SanitizationRedaction);
  if (state.budget) doc.coverage = state.budget->report(reasons, limited_file_filter(std::move(index)));
  return doc;
}

}  // namespace tavolin::pipeline
