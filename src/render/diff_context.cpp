/*
 * Turns a flat list of chosen fragments into the ordered, redacted entries of a DiffContext.
 * render_diff_context groups the fragments by path key, cuts each group into runs of adjacent
 * pieces, puts changed runs before context runs, then redacts and moves the header's fields into
 * the document. The groups sit in an unordered map, so the order of files in the output comes from
 * the two sorts alone.
 */
#include "render/diff_context.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_map>

#include "graph/lookups.hpp"
#include "pathutil/pathutil.hpp"
#include "platform/canonical_path.hpp"
#include "render/symbol_patterns.hpp"
#include "util/utf8.hpp"

namespace tavolin::render {
namespace {

using types::Fragment;

struct Run {
  uint32_t start = 0;
  bool changed = false;
  double file_score = 0;
  FragmentEntry entry;
};

std::string_view trailing_newlines_removed(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// The fragments of a run, one after another, as the lines they name: a
// piece's trailing newlines go, but a blank line it ends in is the file's and
// comes back before the next piece, so line k of the text is line start + k.
std::string joined_pieces(const std::vector<const Fragment*>& pieces) {
  std::string text;
  for (size_t p = 0; p < pieces.size(); ++p) {
    const std::string_view piece = trailing_newlines_removed(pieces[p]->content_view());
    text += piece;
    if (p + 1 == pieces.size()) break;
    // Widened to 64 bits before the + 1, so a range that ends at the largest line number doesn't
    // wrap to 0.
    const uint64_t named = uint64_t{pieces[p]->id.end} - pieces[p]->id.start + 1;
    const uint64_t held = uint64_t(std::count(piece.begin(), piece.end(), '\n')) + 1;
    text.append(held < named ? named - held + 1 : 1, '\n');
  }
  return text;
}

// The best score of the group stands for the file. Missing, NaN and negative scores leave it at 0,
// so context_order never compares a NaN, which would break the ordering that the sort relies on.
double file_score(const std::vector<const Fragment*>& group, const types::FragmentIdMap<double>& scores) {
  double best = 0;
  for (const Fragment* f : group) {
    auto it = scores.find(f->id);
    if (it != scores.end() && !std::isnan(it->second) && it->second > best) best = it->second;
  }
  return best;
}

// The labels come from the run's first fragment. When it has no symbol of its own, one is looked
// for in its text.
FragmentEntry open_entry(const std::string& key, const Fragment& f, bool changed) {
  FragmentEntry e;
  e.path = key;
  e.kind = types::kind_name(f.kind);
  if (changed) e.role = "changed";
  e.symbol = f.symbol ? f.symbol : symbol_from_text(f.kind, f.content_view());
  return e;
}

// Joins adjacent fragments of one file with the same changed flag.
void runs_of_group(const std::string& key, std::vector<const Fragment*>& group, const types::FragmentIdSet& core,
                   const types::FragmentIdSet& selection, double score, std::vector<Run>& out) {
  // With equal starts the longer fragment comes first, so 5-20 precedes 5-8 and the shorter one is
  // then found inside the run.
  std::stable_sort(group.begin(), group.end(), [](const Fragment* a, const Fragment* b) {
    if (a->id.start != b->id.start) return a->id.start < b->id.start;
    return a->id.end > b->id.end;
  });
  size_t i = 0;
  while (i < group.size()) {
    const Fragment& first = *group[i];
    const bool changed = graph::contains_fragment(first, core, selection);
    uint32_t end = first.id.end;
    std::vector<const Fragment*> pieces{&first};
    bool uniform = true;
    size_t joined = 1;
    size_t j = i + 1;
    for (; j < group.size(); ++j) {
      const Fragment& f = *group[j];
      // Tested before containment, so a nested fragment with the other flag opens a run of its own
      // and isn't swallowed.
      if (graph::contains_fragment(f, core, selection) != changed) break;
      if (f.id.end <= end) continue;  // inside the run: already shown
      if (f.id.start != end + 1) break;
      pieces.push_back(&f);
      end = f.id.end;
      if (f.kind != first.kind) uniform = false;
      ++joined;
    }
    Run run{first.id.start, changed, score, open_entry(key, first, changed)};
    run.entry.lines = std::to_string(first.id.start) + "-" + std::to_string(end);
    // Fragments skipped as nested don't affect the kind; only pieces that were joined do.
    if (joined > 1 && !uniform) run.entry.kind = "chunk";
    if (joined == 1) {
      // A lone fragment keeps its text as it stands, trailing newlines included, whereas joined
      // text loses those at its end.
      if (!first.content_view().empty()) run.entry.content = first.content;
    } else {
      std::string text = joined_pieces(pieces);
      if (!text.empty()) run.entry.content = make_shared_text(std::move(text));
    }
    out.push_back(std::move(run));
    i = j;
  }
}

bool changed_order(const Run& a, const Run& b) {
  if (a.entry.path != b.entry.path) return a.entry.path < b.entry.path;
  return a.start < b.start;
}

bool context_order(const Run& a, const Run& b) {
  // Higher file scores come first. Equal scores fall back to path and start line, which keeps the
  // runs of one file together.
  if (a.file_score > b.file_score) return true;
  if (a.file_score < b.file_score) return false;
  return changed_order(a, b);
}

// Contents, then symbols (they come from file text too), then the commit texts.
sanitize::RedactionSummary redact(std::vector<FragmentEntry>& entries, ContextHeader& header) {
  sanitize::RedactionSummary summary;
  for (FragmentEntry& e : entries) {
    if (e.content) {
      sanitize::RedactedText r = sanitize::redact_text(*e.content);
      if (r.summary.count > 0) {
        // A new text replaces the entry's pointer, so the fragment that supplied the content is
        // not modified.
        e.content = make_shared_text(std::move(r.text));
        merge_counted_names(summary, std::move(r.summary));
      }
    }
    if (e.symbol) merge_counted_names(summary, sanitize::redact_if_needed(*e.symbol));
  }
  merge_counted_names(summary, redact_commit_texts(header.commit_message, header.commit_messages));
  return summary;
}

}  // namespace

sanitize::RedactionSummary redact_commit_texts(std::optional<std::string>& subject, std::vector<std::string>& messages) {
  sanitize::RedactionSummary summary;
  if (subject) merge_counted_names(summary, sanitize::redact_if_needed(*subject));
  for (std::string& m : messages) merge_counted_names(summary, sanitize::redact_if_needed(m));
  return summary;
}

void count_redactions(DiffContext& doc, sanitize::RedactionSummary summary) {
  if (summary.count == 0) return;
  if (!doc.redactions) doc.redactions.emplace();
  merge_counted_names(*doc.redactions, std::move(summary));
}

void merge_counted_names(sanitize::RedactionSummary& summary, sanitize::RedactionSummary item) {
  // Counts add up even when names repeat: 2 matches in {a, b} merged with 3 in {b, c} give 5 and
  // {a, b, c}, in order of first appearance.
  summary.count += item.count;
  for (std::string& name : item.categories)
    if (std::find(summary.categories.begin(), summary.categories.end(), name) == summary.categories.end())
      summary.categories.push_back(std::move(name));
}

std::string document_name(const std::string& root) {
  // Resolving first lets a root such as "." take the name of the real directory. If that fails,
  // the root is used as given.
  auto canonical = platform::canonicalize_without_verbatim_prefix(root);
  const std::string path = canonical ? canonical.value() : root;
  const auto parts = pathutil::components(path);
  if (!parts.empty() && parts.back().kind == pathutil::ComponentKind::Normal)
    return util::lossy_utf8(parts.back().text);
  return util::lossy_utf8(path);
}

std::string path_key(std::string_view root, std::string_view path) {
  const auto root_parts = pathutil::components(root);
  const auto parts = pathutil::components(path);
  // Whole components are compared, so /a/bc is not under /a/b, while /a/b/c/d.txt gives c/d.txt. A
  // path equal to the root has no rest and is returned whole.
  if (parts.size() > root_parts.size() && std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
    std::string rest;
    for (size_t i = root_parts.size(); i < parts.size(); ++i) {
      if (!rest.empty()) rest += '/';
      rest += parts[i].text;
    }
    return pathutil::to_forward_slashes(util::lossy_utf8(rest));
  }
  return pathutil::to_forward_slashes(util::lossy_utf8(path));
}

void render_diff_context(DiffContext& doc, const std::string& root, const std::vector<Fragment>& fragments,
                         bool no_content, const types::FragmentIdSet& core, const types::FragmentIdSet& selection,
                         const types::FragmentIdMap<double>& scores, ContextHeader header) {
  std::unordered_map<std::string, std::vector<const Fragment*>> groups;
  // The groups hold pointers into `fragments`, which must stay unchanged until the runs are built.
  for (const Fragment& f : fragments) groups[path_key(root, f.id.path_view())].push_back(&f);

  std::vector<Run> runs;
  for (auto& [key, group] : groups) runs_of_group(key, group, core, selection, file_score(group, scores), runs);
  // Dropped before redaction, so the summary counts no match in text the document doesn't show.
  // Symbols were already taken and stay.
  if (no_content)
    for (Run& r : runs) r.entry.content = nullptr;
  std::vector<Run> changed, context;
  for (Run& r : runs) (r.changed ? changed : context).push_back(std::move(r));
  std::stable_sort(changed.begin(), changed.end(), changed_order);
  std::stable_sort(context.begin(), context.end(), context_order);
  doc.fragments.clear();
  for (Run& r : changed) doc.fragments.push_back(std::move(r.entry));
  for (Run& r : context) doc.fragments.push_back(std::move(r.entry));

  // Must run before the commit texts are moved into the document below, since it redacts them
  // inside the header.
  sanitize::RedactionSummary summary = redact(doc.fragments, header);
  doc.redactions = summary.count > 0 ? std::optional(std::move(summary)) : std::nullopt;
  doc.name = document_name(root);
  doc.changes.clear();
  // A change counts as represented when its path equals a group key, so these paths must have the
  // form path_key gives.
  for (const change_class::ChangeClassEntry& c : header.changes)
    doc.changes.push_back({c.path, c.change_class, groups.contains(c.path), header.no_fragment_files.contains(c.path)});
  doc.commit_messages = std::move(header.commit_messages);
  doc.commit_message = std::move(header.commit_message);
  doc.changed_files = std::move(header.changed_files);
  doc.deleted_files = std::move(header.deleted_files);
  doc.renamed_files = std::move(header.renamed_files);
  doc.lockfile_changes = std::move(header.lockfile_changes);
  doc.ignored_changes = std::move(header.ignored_changes);
  doc.policy_excluded_count = header.policy_excluded_count;
  doc.fragment_count = doc.fragments.size();
  // Kept only when it says more than the list: 12 commits with 10 messages give 12, 10 with 10
  // give 0. It reads the document's messages, so it has to follow their move.
  doc.commit_count = header.commit_count > doc.commit_messages.size() ? header.commit_count : 0;
}

}  // namespace tavolin::render
