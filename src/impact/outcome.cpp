#include "impact/outcome.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "impact/caller_evidence.hpp"
#include "languages/detection.hpp"
#include "platform/files.hpp"
#include "source/source_text.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;

size_t indent_of(std::string_view line) { return line.size() - util::trim_white_start(line).size(); }

bool is_blank(std::string_view line) { return util::trim_white(line).empty(); }

// The text after the generic list that opens it; none when the list never closes.
std::optional<std::string_view> after_generics(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') ++depth;
    else if (text[i] == '>' && (i == 0 || text[i - 1] != '-') && --depth == 0) return text.substr(i + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> trait_part(std::string_view header) {
  if (header.starts_with("pub ")) header.remove_prefix(4);
  if (header.starts_with("unsafe ")) header.remove_prefix(7);
  if (header.starts_with("impl")) {
    std::string_view rest = header.substr(4);
    size_t cut = rest.find(" for ");
    if (cut == std::string_view::npos) return std::nullopt;
    std::string_view part = util::trim_white_start(rest.substr(0, cut));
    if (part.starts_with('<')) {
      std::optional<std::string_view> after = after_generics(part);
      if (!after) return std::nullopt;
      part = *after;
    }
    return part;
  }
  if (header.starts_with("trait ")) return header.substr(6);
  return std::nullopt;
}

std::string_view trait_name(std::string_view part) {
  part = util::trim_white(part);
  part = part.substr(0, part.find_first_of(" {<"));
  size_t path = part.rfind("::");
  if (path != std::string_view::npos) part = part.substr(path + 2);
  return part.substr(0, part.find(':'));
}

std::optional<std::string> trait_note(const AnalysisContext& analysis, const Fragment& definition) {
  if (!definition.id.path_view().ends_with(".rs")) return std::nullopt;
  const std::string& root = analysis.state->root;
  source::SourceReader* reader = analysis.state->budget ? analysis.state->budget->blob_reader().get() : nullptr;
  std::optional<std::string> text = source::read_source_text(reader, root, std::string(definition.id.path_view()));
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  std::optional<std::string> trait = rust_trait_of(*text, definition.id.start);
  if (!trait) return std::nullopt;
  return "implements `" + *trait + "`; calls through `dyn " + *trait + "` or a generic bound are not resolved";
}

std::optional<std::string> ambiguity_note(const AnalysisContext& analysis, const DefinitionFacts& facts) {
  if (!facts.ambiguous || !facts.symbol) return std::nullopt;
  auto count = analysis.definition_counts.find({facts.language, util::unicode_lower(*facts.symbol)});
  uint32_t n = count == analysis.definition_counts.end() ? 0 : count->second;
  return "`" + *facts.symbol + "` has " + std::to_string(n) + " " + facts.language +
         " definitions and this language has no binding model here";
}

// ASCII answers without a property lookup: its letters and digits are its only
// alphabetic and numeric points.
bool is_word_point(char32_t cp) {
  if (cp < 0x80) return cp == U'_' || (cp >= U'0' && cp <= U'9') || ((cp | 0x20) >= U'a' && (cp | 0x20) <= U'z');
  return util::is_alphabetic_or_numeric(cp);
}

char32_t point_before(std::string_view text, size_t at) {
  size_t lead = at - 1;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  return util::next_code_point(text, lead);
}

// Whether the text holds the word with no letter, digit or "_" on either side.
bool names_as_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    size_t after = at + word.size();
    bool clear_before = at == 0 || !is_word_point(point_before(text, at));
    size_t next = after;
    bool clear_after = after >= text.size() || !is_word_point(util::next_code_point(text, next));
    if (clear_before && clear_after) return true;
  }
  return false;
}

// The asked names split by how a text is searched for them: a name of word
// points alone is named exactly when it is one of the text's maximal runs of
// word points, so those are looked up run by run in one pass; any other is
// searched for in the text.
struct AskedNames {
  std::unordered_set<std::string_view> runs;
  std::vector<std::string_view> searched;
  // Per first byte, bit min(length, 63) set for each of `runs` that begins so:
  // most runs of a text are told apart from every name without hashing them.
  std::array<uint64_t, 256> run_shapes{};

  static unsigned length_bit(size_t length) { return static_cast<unsigned>(std::min<size_t>(length, 63)); }
  bool may_be_a_run(std::string_view run) const {
    return (run_shapes[static_cast<unsigned char>(run.front())] >> length_bit(run.size())) & 1;
  }
};

bool is_run_of_word_points(std::string_view word) {
  bool whole = !word.empty() && util::is_valid_utf8(word);
  for (size_t i = 0; whole && i < word.size();) whole = is_word_point(util::next_code_point(word, i));
  return whole;
}

AskedNames asked_names(const std::unordered_set<std::string>& asked) {
  AskedNames names;
  for (const std::string& name : asked) {
    if (is_run_of_word_points(name)) {
      names.runs.insert(name);
      names.run_shapes[static_cast<unsigned char>(name.front())] |= uint64_t{1} << AskedNames::length_bit(name.size());
    } else {
      names.searched.push_back(name);
    }
  }
  return names;
}

// Bytes of an oversized text scanned between two polls of the run.
constexpr size_t kScannedBytesPerCheck = 65536;

// The asked names of word points that are maximal runs of the text, walked
// run by run; false when the run stops part way.
bool runs_named(std::string_view text, const AskedNames& asked, resource::RunBudget& budget,
                std::unordered_set<std::string>& named) {
  auto end_run = [&](size_t start, size_t end) {
    const std::string_view run = text.substr(start, end - start);
    if (!asked.may_be_a_run(run)) return;
    if (auto hit = asked.runs.find(run); hit != asked.runs.end()) named.emplace(*hit);
  };
  size_t start = std::string_view::npos;
  size_t next_check = 0;
  for (size_t i = 0; i < text.size();) {
    if (i >= next_check) {
      if (!budget.check()) return false;
      next_check = i + kScannedBytesPerCheck;
    }
    size_t at = i;
    const auto byte = static_cast<unsigned char>(text[i]);
    char32_t point = byte < 0x80 ? (++i, byte) : util::next_code_point(text, i);
    bool inside = is_word_point(point);
    if (inside && start == std::string_view::npos) start = at;
    if (!inside && start != std::string_view::npos) {
      end_run(start, at);
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) end_run(start, text.size());
  return true;
}

// Up to this many names of word points are each searched for in the text,
// which is faster than walking its runs; a name is a maximal run exactly
// when names_as_word finds it, so both give the same answer.
constexpr size_t kRunNamesSearchedAtMost = 4;

// The asked names the text holds as whole words, or nothing when the run
// stops part way: a text of many megabytes takes longer to scan than a stop
// may wait.
std::optional<std::unordered_set<std::string>> names_in(std::string_view text, const AskedNames& asked,
                                                        resource::RunBudget& budget) {
  std::unordered_set<std::string> named;
  if (asked.runs.size() > kRunNamesSearchedAtMost) {
    if (!runs_named(text, asked, budget, named)) return std::nullopt;
  } else {
    for (std::string_view name : asked.runs) {
      if (!budget.check()) return std::nullopt;
      if (names_as_word(text, name)) named.emplace(name);
    }
  }
  for (std::string_view name : asked.searched)
    if (names_as_word(text, name)) named.emplace(name);
  return named;
}

// Oversized files, and text bytes, held at once while they are scanned: the
// reader holds a round's texts before it hands them over. A round as large as
// the reader's working-tree minimum lets the unchanged files come from disk,
// many at once, rather than be inflated by git one after another; their sizes
// on disk keep a round within its bytes.
constexpr size_t kOversizedFilesPerRound = 64;
constexpr size_t kOversizedBytesPerRound = size_t{32} << 20;

// Only sizes a round: the reads themselves never follow a link out of the tree.
uint64_t size_on_disk(const std::string& path) {
  std::optional<platform::FileStatus> status = platform::file_status(path);
  return status && status->regular ? status->size : 0;
}

// How many of the paths from `first` on make the next round: at least one.
size_t round_size(std::span<const std::string> full, size_t first) {
  size_t count = 0;
  uint64_t bytes = 0;
  while (first + count < full.size() && count < kOversizedFilesPerRound) {
    bytes += size_on_disk(full[first + count]);
    if (count > 0 && bytes > kOversizedBytesPerRound) break;
    ++count;
  }
  return count;
}

// The texts of a round's paths, in a row from the analysed revision, else
// from disk, with a poll before each, until they hold a round's bytes; none
// once the run stopped.
std::vector<std::optional<std::string>> read_round(const AnalysisContext& analysis, std::span<const std::string> full) {
  resource::RunBudget& budget = *analysis.state->budget;
  std::vector<std::optional<std::string>> texts;
  size_t held = 0;
  auto keep = [&](std::optional<std::string> text) {
    held += text ? text->size() : 0;
    texts.push_back(std::move(text));
    return held < kOversizedBytesPerRound && budget.check();
  };
  if (!budget.check()) return texts;
  if (source::SourceReader* reader = budget.blob_reader().get()) {
    source::read_source_texts(*reader, full,
                                [&](const std::string&, std::optional<std::string> text) { return keep(std::move(text)); });
  } else {
    for (const std::string& path : full)
      if (!keep(source::read_source_text(nullptr, analysis.state->root, path))) break;
  }
  return texts;
}

// The oversized files not read yet for the asked names, round by round: read,
// scanned on the pool and let go. An unreadable file names nothing. A stop
// leaves the files after it, and one it cut short, unremembered.
void read_oversized(const AnalysisContext& analysis, const std::vector<std::string>& paths) {
  const std::string& root = analysis.state->root;
  resource::RunBudget& budget = *analysis.state->budget;
  OversizedNames& memo = analysis.links->oversized;
  const AskedNames asked = asked_names(memo.asked);
  std::vector<std::string> full;
  for (const std::string& path : paths) full.push_back(path.starts_with('/') ? path : root + "/" + path);
  for (size_t first = 0; first < full.size();) {
    const size_t count = round_size(full, first);
    std::vector<std::optional<std::string>> texts = read_round(analysis, std::span(full).subspan(first, count));
    if (texts.empty()) return;
    std::vector<std::optional<std::unordered_set<std::string>>> named(texts.size());
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(size_t{0}, texts.size(), [&](size_t i) {
        named[i] = texts[i] ? names_in(util::lossy_utf8_moved(std::move(*texts[i])), asked, budget)
                            : std::optional<std::unordered_set<std::string>>(std::in_place);
        texts[i].reset();
      });
    });
    for (size_t i = 0; i < named.size(); ++i) {
      if (!named[i]) return;
      memo.named.emplace(paths[first + i], std::move(*named[i]));
    }
    first += named.size();
  }
}

std::vector<FileParseStatus> oversized_files_naming(const AnalysisContext& analysis, const DefinitionFacts& facts,
                                                    const std::vector<FileParseStatus>& already) {
  std::vector<FileParseStatus> found;
  const resource::BudgetHandle& budget = analysis.state->budget;
  if (!budget) return found;
  std::string_view definition_path = facts.definition->id.path_view();
  const std::vector<resource::LimitedFile> limited = budget->limited_files();
  std::vector<const std::string*> candidates;
  for (const auto& [path, reason] : limited) {
    if (reason != resource::LimitReason::FileTooLarge || path == facts.path) continue;
    if (std::any_of(already.begin(), already.end(), [&](const FileParseStatus& s) { return s.path == path; }))
      continue;
    if (!is_code_extension(path) || !same_runtime_family(path, definition_path)) continue;
    candidates.push_back(&path);
  }
  if (candidates.empty() || !budget->poll()) return found;
  OversizedNames& memo = analysis.links->oversized;
  if (memo.asked.insert(*facts.symbol).second) memo.named.clear();
  std::vector<std::string> unread;
  for (const std::string* path : candidates)
    if (!memo.named.contains(*path)) unread.push_back(*path);
  read_oversized(analysis, unread);
  for (const std::string* path : candidates) {
    auto read = memo.named.find(*path);
    if (read == memo.named.end()) break;  // left unread by a stop
    if (!read->second.contains(*facts.symbol)) continue;
    std::optional<std::string_view> language = languages::language_for_path(*path);
    found.push_back({*path, language ? std::optional<std::string>(*language) : std::nullopt, "too_large", {}});
  }
  return found;
}

}  // namespace

std::optional<std::string> rust_trait_of(std::string_view text, uint32_t start) {
  std::vector<std::string_view> lines = util::split_lines(text);
  if (start < 2 || start > lines.size()) return std::nullopt;
  size_t indent = indent_of(lines[start - 1]);
  if (indent == 0) return std::nullopt;
  for (size_t k = start - 1; k-- > 0;) {
    std::string_view line = lines[k];
    if (is_blank(line) || indent_of(line) >= indent) continue;
    std::optional<std::string_view> part = trait_part(util::trim_white_start(line));
    if (!part) return std::nullopt;
    std::string_view name = trait_name(*part);
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> unresolved_note(const AnalysisContext& analysis, const DefinitionFacts& facts) {
  if (std::optional<std::string> note = trait_note(analysis, *facts.definition)) return note;
  return ambiguity_note(analysis, facts);
}

bool untested_flag(AnalysisContext& analysis, TestReachCache& cache, const Fragment& definition) {
  if (analysis.symbol) return false;
  if (analysis.test_fragments.empty() && analysis.test_links.empty()) return false;
  if (is_test_below(analysis.state->root, definition.id.path_view())) return false;
  if (registered_by(analysis, definition)) return false;
  return !nearest_test(analysis, cache, definition);
}

uint64_t count_compatible_callers(std::vector<ImpactCaller>& callers) {
  uint64_t count = std::count_if(callers.begin(), callers.end(),
                                 [](const ImpactCaller& caller) { return caller.evidence != "candidate"; });
  callers.clear();
  return count;
}

std::vector<FileParseStatus> missed_in(const AnalysisContext& analysis, const DefinitionFacts& facts,
                                       std::vector<FileParseStatus> caller_file_statuses) {
  if (!facts.symbol) return {};
  std::vector<FileParseStatus> statuses = std::move(caller_file_statuses);
  std::vector<FileParseStatus> oversized = oversized_files_naming(analysis, facts, statuses);
  statuses.insert(statuses.end(), std::make_move_iterator(oversized.begin()), std::make_move_iterator(oversized.end()));
  std::stable_sort(statuses.begin(), statuses.end(),
                   [](const FileParseStatus& a, const FileParseStatus& b) { return a.path < b.path; });
  return statuses;
}

void route_definition(ImpactReport& report, const AnalysisContext& analysis, ChangedDefinition entry,
                      bool called_in_diff, uint32_t start, uint32_t end) {
  if (entry.untested) ++report.untested_definitions;
  bool quiet = !analysis.symbol && entry.commits < 2 && entry.compatible_callers == 0 && entry.callers.empty() &&
               !entry.unresolved && entry.missed_in.empty();
  if (!quiet) {
    report.changed.push_back(std::move(entry));
    return;
  }
  if (!entry.untested) return;
  std::string label = definition_label(entry.path, entry.symbol, start, end);
  (called_in_diff ? report.untested_called_in_diff : report.untested_unlisted).push_back(std::move(label));
}

}  // namespace tavolin::impact
