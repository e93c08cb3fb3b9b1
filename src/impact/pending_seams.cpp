/*
 * Groups paths by runtime, tells exported definitions from others by their opening text, folds
 * repeated callers into one and matches fragments against the changed lines. The functions keep no
 * state of their own: what they need comes in as arguments, and the run's data is read through the
 * analysis context. Path tests rest on the extension or the detected language, so they open no
 * file.
 */
#include "impact/pending_seams.hpp"

#include <algorithm>

#include "bindings/reference.hpp"
#include "edges/base.hpp"
#include "languages/detection.hpp"
#include "languages/extensions.hpp"
#include "parsers/parse_health.hpp"

namespace tavolin::impact {

bool is_code_extension(std::string_view path) {
  const std::string ext = edges::base::extension_of(path);
  return !ext.empty() && languages::CODE_EXTENSIONS->count(ext) > 0;
}

std::string runtime_family(std::string_view path) {
  auto language = languages::language_for_path(path);
  if (!language) return "";
  const std::string_view l = *language;
  if (l == "c" || l == "cpp" || l == "swift" || l == "objectivec") return "native";
  if (l == "java" || l == "scala" || l == "kotlin" || l == "groovy" || l == "clojure") return "jvm";
  if (l == "javascript" || l == "typescript" || l == "tsx" || l == "jsx" || l == "vue" || l == "html" || l == "svelte")
    return "js";
  if (l == "python" || l == "cython") return "python";
  if (l == "csharp" || l == "c_sharp" || l == "fsharp") return "dotnet";
  return std::string(l);
}

bool same_runtime_family(std::string_view a, std::string_view b) {
  const std::string fa = runtime_family(a), fb = runtime_family(b);
  // An unknown language gives the empty family, which matches anything: the doubt counts for a
  // possible caller, not against it.
  return fa.empty() || fb.empty() || fa == fb;
}

SharedText masked_content(std::string_view path, std::string_view text) {
  // A null result means there is no masked form for this path, and the raw text is then copied in
  // its place.
  if (SharedText masked = parsers::tree_sitter_strategy::masked_source(path, text)) return masked;
  return make_shared_text(std::string(text));
}

bool is_exported(std::string_view path, const std::optional<std::string>& symbol, std::string_view text) {
  if (path.ends_with(".go")) return symbol && !symbol->empty() && (*symbol)[0] >= 'A' && (*symbol)[0] <= 'Z';
  // For blank text the search gives npos; clamping it to the size yields an empty view, where
  // substr would otherwise throw.
  const std::string_view t = text.substr(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
  return t.starts_with("pub ") || t.starts_with("export ") || t.starts_with("public ") ||
         t.starts_with("module.exports") || t.starts_with("exports.");
}

std::vector<ImpactCaller> merge_callers(std::vector<ImpactCaller> callers) {
  std::vector<ImpactCaller> out;
  for (ImpactCaller& caller : callers) {
    // Lines and weight are not compared, so the merged entry keeps those of the first caller seen,
    // and the output follows first appearance.
    auto same = std::find_if(out.begin(), out.end(), [&](const ImpactCaller& r) {
      return r.path == caller.path && r.evidence == caller.evidence && r.symbol == caller.symbol;
    });
    if (same == out.end()) {
      out.push_back(std::move(caller));
      continue;
    }
    same->sites.insert(same->sites.end(), caller.sites.begin(), caller.sites.end());
    std::sort(same->sites.begin(), same->sites.end());
    // unique drops only neighbouring equals, hence the sort before it: {12, 40} joined by {12}
    // becomes {12, 12, 40}, then {12, 40}.
    same->sites.erase(std::unique(same->sites.begin(), same->sites.end()), same->sites.end());
    if (caller.relation == "call") same->relation = "call";
  }
  return out;
}

bool overlaps_changed_lines(const AnalysisContext& context, const types::FragmentId& id) {
  auto spans = context.changed_line_spans.find(bindings::relative_path(context.state->root, id.path_view()));
  if (spans == context.changed_line_spans.end()) return false;
  // Both ranges include their ends: a span of 10 to 12 touches a fragment of 12 to 20, as 12 >= 12
  // and 10 <= 20.
  return std::any_of(spans->second.begin(), spans->second.end(),
                     [&](const LineSpan& s) { return s.last >= id.start && s.first <= id.end; });
}

std::optional<PendingTestReach> nearest_test(AnalysisContext&, const types::Fragment&) { return std::nullopt; }
bool file_imports(AnalysisContext&, std::string_view, std::string_view) { return false; }

}  // namespace tavolin::impact
