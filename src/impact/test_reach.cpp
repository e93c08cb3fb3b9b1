#include "impact/test_reach.hpp"

#include <algorithm>
#include <variant>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "bindings/fragment_context.hpp"
#include "bindings/import_resolution.hpp"
#include "bindings/reference.hpp"
#include "bindings/targets.hpp"
#include "go_bindings/visibility.hpp"
#include "graph/lookups.hpp"
#include "impact/caller_evidence.hpp"
#include "impact/language_links.hpp"
#include "parsers/parse_health.hpp"
#include "resource/run_budget.hpp"
#include "util/lines.hpp"
#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "util/utf8.hpp"
#include "util/word_bytes.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;

constexpr size_t kCandidatesPerPoll = 8;
// Test candidates bound together on the pool in the first round; each later
// round doubles up to the last size, so about as many are bound as a search
// in order would bind, and a stop waits for one round at most.
constexpr size_t kFirstRound = 8;
constexpr size_t kLastRound = 256;
// Incoming edges judged between the polls of a users search: each may bind a reference.
constexpr size_t kEdgesPerPoll = 8;
// Incoming edges judged together on the pool, a few polls' worth.
constexpr uint32_t kEdgesPerRound = 32;

constexpr std::string_view kRegistrationAnnotations[] = {
    "RequestMapping", "GetMapping",        "PostMapping",     "PutMapping",      "DeleteMapping",
    "PatchMapping",   "Scheduled",         "EventListener",   "TransactionalEventListener",
    "KafkaListener",  "RabbitListener",    "JmsListener",     "SqsListener",     "ExceptionHandler",
    "MessageMapping", "SubscribeMapping",  "QueryMapping",    "MutationMapping", "SubscriptionMapping",
    "SchemaMapping",  "BatchMapping",      "Bean",            "PostConstruct",   "PreDestroy",
    "Tool",           "GET",               "POST",            "PUT",             "DELETE",
    "PATCH",          "HEAD",              "OPTIONS",         "Get",             "Post",
    "Put",            "Delete",            "Patch"};

constexpr std::string_view kFrameworkImportPrefixes[] = {"jakarta.",     "org.springframework.",
                                                         "javax.",       "io.micronaut.",
                                                         "io.quarkus.",  "org.eclipse.microprofile."};

constexpr std::string_view kNonRegisteringDecorators[] = {
    "property",     "staticmethod",       "classmethod",        "dataclass",         "abstractmethod",
    "override",     "cached_property",    "wraps",              "lru_cache",         "cache",
    "total_ordering", "final",            "overload",           "contextmanager",    "asynccontextmanager",
    "Override",     "Deprecated",         "SuppressWarnings",   "FunctionalInterface", "setter",
    "getter",       "deleter",            "s",                  "attrs",             "define",
    "frozen",       "mutable",            "unique",             "Data",              "Value",
    "Getter",       "Setter",             "Builder",            "Slf4j",             "ToString",
    "EqualsAndHashCode", "NoArgsConstructor", "AllArgsConstructor", "RequiredArgsConstructor"};

template <size_t N>
bool is_one_of(std::string_view text, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

std::string_view name_of(const Fragment& fragment) {
  return fragment.symbol ? name_before_bracket(*fragment.symbol) : std::string_view();
}

// The text after "@" up to the first "(" or white space.
std::string_view decorator_text(std::string_view line) {
  std::string_view rest = line.substr(1);
  for (size_t i = 0; i < rest.size();) {
    size_t at = i;
    char32_t cp = util::next_code_point(rest, i);
    if (cp == U'(' || util::is_white_space(cp)) return rest.substr(0, at);
  }
  return rest;
}

std::string_view last_segment(std::string_view dotted) {
  size_t dot = dotted.rfind('.');
  return dot == std::string_view::npos ? dotted : dotted.substr(dot + 1);
}

// Calls on_decorator with the text of each leading "@" line; blank lines are passed over.
template <class OnDecorator>
void for_each_leading_decorator(std::string_view text, OnDecorator&& on_decorator) {
  util::for_each_line(text, [&](std::string_view raw) {
    std::string_view line = util::trim_white_start(raw);
    if (line.empty()) return true;
    if (!line.starts_with('@')) return false;
    return static_cast<bool>(on_decorator(decorator_text(line)));
  });
}

bool is_jvm_path(std::string_view path) {
  std::string lower = util::ascii_lower(path);
  return lower.ends_with(".kt") || lower.ends_with(".kts") || lower.ends_with(".java") || lower.ends_with(".scala");
}

std::vector<std::string> jvm_annotations(AnalysisContext& analysis, const Fragment& definition) {
  std::string lower = util::ascii_lower(definition.id.path_view());
  if (lower.ends_with(".kt") || lower.ends_with(".kts")) {
    auto target = bindings::jvm_definition_target(*analysis.resolvers.kotlin, analysis.state->root, definition);
    if (target) return target->declaration.annotations;
  }
  return annotation_names(definition.content_view());
}

std::optional<std::string> jvm_registration(AnalysisContext& analysis, const Fragment& definition) {
  auto file = analysis.file_fragments.find(std::string(definition.id.path_view()));
  if (file == analysis.file_fragments.end()) return std::nullopt;
  for (const std::string& name : jvm_annotations(analysis, definition)) {
    if (!is_one_of(name, kRegistrationAnnotations)) continue;
    for (const Fragment* fragment : file->second)
      if (imports_from_framework(name, fragment->content_view())) return name;
  }
  return std::nullopt;
}

// A candidate's answer from a round on the pool, or Open when it is left to
// the calling thread: binding a Python or script pair touches only the name
// binding caches, which lock, while the other models' resolvers and the
// memo of file pairs belong to the calling thread.
enum class Settled : uint8_t { Refers, DoesNot, Open };

bool binds_on_pool(const Fragment& user, const Fragment& target) {
  return generic_binding_reads(user.id.path_view(), target.id.path_view());
}

// judge(i) for each of the round's candidates on the pool, under the run's
// budget; once the run stops the rest are left Open, for the calling thread's
// loop, which stops at its next poll.
template <class Judge>
std::vector<Settled> settle_round(const resource::BudgetHandle& budget, size_t count, Judge&& judge) {
  std::vector<Settled> answers(count, Settled::Open);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(size_t{0}, count, [&](size_t i) {
      if (budget && !budget->check()) return;
      resource::BudgetScope installed(budget);
      answers[i] = judge(i);
    });
  });
  return answers;
}

// A semantic edge J -> F stronger than F -> J.
bool is_stronger_semantic_edge(const graph::ProjectGraph& graph, const Fragment& user, const Fragment& used) {
  if (graph::edge_category(graph, user.id, used.id) != graph::EdgeCategory::Semantic) return false;
  double forward = graph::has_edge(graph, user.id, used.id).value_or(0.0);
  double backward = graph::has_edge(graph, used.id, user.id).value_or(0.0);
  return forward > backward;
}

// The users behind the given incoming edges of the used fragment, judged on
// the pool where binding may run there.
std::vector<Settled> settle_users(AnalysisContext& analysis, const Fragment& used,
                                  const std::vector<const Fragment*>& users) {
  return settle_round(analysis.state->budget, users.size(), [&](size_t i) {
    if (!binds_on_pool(*users[i], used)) return Settled::Open;
    return refers_to(analysis, *users[i], used) ? Settled::Refers : Settled::DoesNot;
  });
}

// The next users behind incoming edges from `edge` on with a stronger
// semantic edge into the used fragment, up to a round of them (none left once
// the run stopped): the edge test is a lookup, so only the users a binding
// must judge go to the pool.
std::vector<const Fragment*> next_round_of_users(AnalysisContext& analysis, const graph::ProjectGraph& graph,
                                                 const Fragment& used, uint32_t& edge, uint32_t last) {
  std::vector<const Fragment*> users;
  for (; edge < last && users.size() < kEdgesPerRound; ++edge) {
    if (!resource::check_every(edge, kEdgesPerPoll)) {
      edge = last;
      break;
    }
    auto found = analysis.fragments.find((*graph.nodes).at(graph.reverse.columns[edge]));
    if (found != analysis.fragments.end() && is_stronger_semantic_edge(graph, *found->second, used))
      users.push_back(found->second);
  }
  return users;
}

std::vector<const Fragment*> users_of(AnalysisContext& analysis, const Fragment& used,
                                      types::FragmentIdSet& visited) {
  std::vector<const Fragment*> users;
  const graph::ProjectGraph& graph = analysis.state->score.graph;
  const graph::CsrAdjacency& reverse = graph.reverse;
  std::optional<uint32_t> node = graph::node_of(graph, used.id);
  if (!node || reverse.row_offsets.size() <= *node + 1) return users;
  // Each incoming edge can be bound; a stopped run keeps the users found so far.
  for (uint32_t edge = reverse.row_begin(*node); edge < reverse.row_end(*node);) {
    std::vector<const Fragment*> round = next_round_of_users(analysis, graph, used, edge, reverse.row_end(*node));
    std::vector<Settled> settled = settle_users(analysis, used, round);
    for (size_t i = 0; i < round.size(); ++i) {
      if (!resource::check_every(i, kEdgesPerPoll)) return users;
      if (settled[i] == Settled::DoesNot) continue;
      if (settled[i] == Settled::Open && !refers_to(analysis, *round[i], used)) continue;
      if (visited.insert(round[i]->id).second) users.push_back(round[i]);
    }
  }
  return users;
}

std::optional<TestReach> walk_to_test(AnalysisContext& analysis, const Fragment& fragment) {
  if (std::optional<std::string> direct = direct_test(analysis, fragment)) return TestReach{*direct, std::nullopt};
  types::FragmentIdSet visited = {fragment.id};
  std::vector<const Fragment*> frontier = {&fragment};
  for (int level = 0; level < 2; ++level) {
    std::vector<const Fragment*> next;
    for (size_t u = 0; u < frontier.size() && resource::check_every(u, 1); ++u) {
      std::vector<const Fragment*> users = users_of(analysis, *frontier[u], visited);
      next.insert(next.end(), users.begin(), users.end());
    }
    for (const Fragment* user : next) {
      if (is_test_below(analysis.state->root, user->id.path_view()))
        return TestReach{std::string(user->id.path_view()), std::nullopt};
      if (std::optional<std::string> test = direct_test(analysis, *user)) return TestReach{*test, user->symbol};
    }
    frontier = std::move(next);
  }
  return std::nullopt;
}

// Binding a Go test to a Go fragment reads the test file's facts on the
// calling thread: those of the round's files that may see the fragment's
// package are made ahead on the pool.
void make_go_facts_ahead(AnalysisContext& analysis, const Fragment& fragment,
                         const std::vector<const Fragment*>& tests) {
  if (!fragment.symbol || !is_go_path(fragment.id.path_view())) return;
  go_bindings::GoResolver& resolver = *analysis.resolvers.go;
  const std::string& root = analysis.state->root;
  std::optional<go_bindings::GoTarget> target = bindings::definition_target(resolver, root, fragment);
  if (!target) return;
  std::vector<std::string> paths;
  for (const Fragment* test : tests) {
    if (!is_go_path(test->id.path_view())) continue;
    std::string path = bindings::relative_path(root, test->id.path_view());
    if (paths.empty() || paths.back() != path) paths.push_back(std::move(path));
  }
  go_bindings::prefetch_seeing_facts(resolver, paths, *target);
}

// Whether each test candidate refers to the fragment, judged on the pool
// where binding may run there; a candidate left to the calling thread gets
// its masked text made when its binding may read it (not a Kotlin or Go pair).
std::vector<Settled> settle_tests(AnalysisContext& analysis, const Fragment& fragment,
                                  const std::vector<const Fragment*>& tests) {
  make_go_facts_ahead(analysis, fragment, tests);
  return settle_round(analysis.state->budget, tests.size(), [&](size_t i) {
    const Fragment* test = tests[i];
    if (binds_on_pool(*test, fragment)) return refers_to(analysis, *test, fragment) ? Settled::Refers : Settled::DoesNot;
    std::string_view test_path = test->id.path_view(), path = fragment.id.path_view();
    if (same_runtime_family(test_path, path) && !same_binding_model(test_path, path))
      parsers::tree_sitter_strategy::masked_source(test_path, test->content_view());
    return Settled::Open;
  });
}

bool holds_whole_word(std::string_view text, std::string_view word) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    size_t after = at + word.size();
    if ((at == 0 || !util::is_ascii_word_byte(text[at - 1])) && (after >= text.size() || !util::is_ascii_word_byte(text[after])))
      return true;
  }
  return false;
}

// Whether the test's file imports some member under a local name the binding
// searches besides the name: one named like it, or a default export.
bool imports_under_another_name(AnalysisContext& analysis, const Fragment& test, std::string_view name) {
  bindings::SharedImportBindings table = bindings::import_bindings(
      *analysis.resolvers.imports, bindings::relative_path(analysis.state->root, test.id.path_view()));
  return std::any_of(table->names.begin(), table->names.end(), [&](const auto& entry) {
    const bindings::Member* member = std::get_if<bindings::Member>(&entry.second);
    return member && entry.first != name && (member->name == name || member->name == "default");
  });
}

// Whether the test may refer to the fragment. Its text must hold the name;
// a Python or script pair is judged on whole-word uses of the name, or of a
// local name it is imported under, in the text with comments and strings
// blanked, and blanking keeps every other byte where it was, so a text
// without the name as a whole word and without such an import cannot refer.
bool may_refer(AnalysisContext& analysis, const Fragment& test, const Fragment& fragment, std::string_view name) {
  std::string_view text = test.content_view();
  if (text.find(name) == std::string_view::npos) return false;
  if (!binds_on_pool(test, fragment)) return true;
  return holds_whole_word(text, name) || imports_under_another_name(analysis, test, name);
}

// The next candidates from `position` on that may refer to the fragment, up
// to `count` of them (none left once the run stopped): most candidates of the
// text index cannot, and reading that costs less than a turn on the pool.
std::vector<const Fragment*> next_round_of_tests(AnalysisContext& analysis, const Fragment& fragment,
                                                 std::string_view name, std::span<const uint32_t> positions,
                                                 size_t& position, size_t count) {
  std::vector<const Fragment*> tests;
  for (; position < positions.size() && tests.size() < count; ++position) {
    if (!resource::check_every(position, kCandidatesPerPoll)) {
      position = positions.size();
      break;
    }
    const Fragment* test = analysis.test_fragments[positions[position]];
    if (may_refer(analysis, *test, fragment, name)) tests.push_back(test);
  }
  return tests;
}

// The first test in order that names and refers to the fragment, whatever
// the pool settled first; a stopped run ends the search with what it found.
std::optional<std::string> first_referring_test(AnalysisContext& analysis, const Fragment& fragment,
                                                std::string_view name, std::span<const uint32_t> positions) {
  size_t round = kFirstRound;
  for (size_t position = 0; position < positions.size();) {
    std::vector<const Fragment*> tests = next_round_of_tests(analysis, fragment, name, positions, position, round);
    round = std::min(round * 2, kLastRound);
    std::vector<Settled> settled = settle_tests(analysis, fragment, tests);
    for (size_t i = 0; i < tests.size(); ++i) {
      if (!resource::check_every(i, kCandidatesPerPoll)) return std::nullopt;
      if (settled[i] == Settled::Refers || (settled[i] == Settled::Open && refers_to(analysis, *tests[i], fragment)))
        return std::string(tests[i]->id.path_view());
    }
  }
  return std::nullopt;
}

// The test index of the analysis, built on the first question.
const TestTextIndex& test_texts(AnalysisContext& analysis) {
  LinkMemo& memo = *analysis.links;
  if (!memo.test_texts || memo.test_texts->indexed() != analysis.test_fragments.size())
    memo.test_texts.emplace(analysis.test_fragments, analysis.state->budget);
  return *memo.test_texts;
}

}  // namespace

bool refers_to(AnalysisContext& analysis, const Fragment& user, const Fragment& target) {
  if (!target.symbol) return false;
  std::string_view user_path = user.id.path_view(), target_path = target.id.path_view();
  if (!same_runtime_family(user_path, target_path)) return false;
  std::string name(name_of(target));
  if (same_binding_model(user_path, target_path)) {
    bindings::BindContext context = bind_context(analysis);
    bindings::BindingEvidence evidence = bindings::bind_reference(context, user, target, name);
    return evidence.verdict == bindings::Verdict::Bound;
  }
  if (!package_root_reaches(analysis, user_path, target_path)) return false;
  return mentions_in_code(user, name, std::nullopt) && module_referenced(user_path, analysis, name, target_path);
}

std::optional<std::string> direct_test(AnalysisContext& analysis, const Fragment& fragment) {
  if (is_test_below(analysis.state->root, fragment.id.path_view())) return std::string(fragment.id.path_view());
  std::string_view name = name_of(fragment);
  if (name.size() <= 2) return std::nullopt;
  std::vector<DirectTest>& known = analysis.links->direct_tests[fragment.id];
  for (const DirectTest& answer : known)
    if (answer.kind == fragment.kind && answer.symbol == fragment.symbol) return answer.test;
  std::optional<std::string> found =
      first_referring_test(analysis, fragment, name, test_texts(analysis).candidates(name));
  known.push_back({fragment.kind, fragment.symbol, found});
  return found;
}

std::optional<TestReach> nearest_test(AnalysisContext& analysis, TestReachCache& cache, const Fragment& fragment) {
  if (auto known = cache.find(fragment.id); known != cache.end()) return known->second;
  std::optional<TestReach> answer = walk_to_test(analysis, fragment);
  cache.emplace(fragment.id, answer);
  return answer;
}

std::optional<std::string> registered_by(AnalysisContext& analysis, const Fragment& definition) {
  if (is_jvm_path(definition.id.path_view())) return jvm_registration(analysis, definition);
  if (auto own = decorator_registration(definition.content_view())) return own;
  auto file = analysis.file_fragments.find(std::string(definition.id.path_view()));
  if (file == analysis.file_fragments.end()) return std::nullopt;
  const Fragment* enclosing = bindings::enclosing_definition(definition, file->second);
  return enclosing ? decorator_registration(enclosing->content_view()) : std::nullopt;
}

std::optional<std::string> decorator_registration(std::string_view text) {
  std::optional<std::string> answer;
  for_each_leading_decorator(text, [&](std::string_view decorator) {
    if (decorator.empty() || is_one_of(last_segment(decorator), kNonRegisteringDecorators) ||
        decorator.starts_with("pytest."))
      return true;
    answer = std::string(decorator);
    return false;
  });
  return answer;
}

std::vector<std::string> annotation_names(std::string_view text) {
  std::vector<std::string> names;
  for_each_leading_decorator(text, [&](std::string_view annotation) {
    names.emplace_back(last_segment(annotation));
    return true;
  });
  return names;
}

bool imports_from_framework(std::string_view name, std::string_view text) {
  std::string member = "." + std::string(name);
  bool found = false;
  util::for_each_line(text, [&](std::string_view raw) {
    std::string_view line = util::trim_white_start(raw);
    if (!line.starts_with("import ") || line.size() <= 6) return true;
    while (line.ends_with(';')) line.remove_suffix(1);
    std::string_view imported = util::trim_white(line.substr(std::min<size_t>(7, line.size())));
    imported = imported.substr(0, imported.find(" as "));
    bool framework = std::any_of(std::begin(kFrameworkImportPrefixes), std::end(kFrameworkImportPrefixes),
                                 [&](std::string_view prefix) { return imported.starts_with(prefix); });
    found = framework && (imported.ends_with(member) || imported.ends_with(".*"));
    return !found;
  });
  return found;
}

}  // namespace tavolin::impact
