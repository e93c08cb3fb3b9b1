// The text and record rules of the caller search taken one by one: weights,
// merging and order of caller records, decorators and annotations,
// framework imports, exported names, commit ids, Rust trait notes, the
// path predicates of caller evidence, and routing of a finished definition.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "identifiers/identifiers.hpp"
#include "git_fixture.hpp"
#include "impact/analysis_context.hpp"
#include "impact/caller_evidence.hpp"
#include "impact/caller_records.hpp"
#include "impact/commit_counts.hpp"
#include "impact/outcome.hpp"
#include "impact/public_api.hpp"
#include "impact/test_reach.hpp"

namespace tavolin::impact {
namespace {

using types::Fragment;
using types::FragmentKind;

// Builds a fragment the way the analysis expects it: an id made of path and line span, the set of
// identifiers in the text, and the text itself. Lines are 1-based and the end is included. The
// numbers are taken as given and not checked against the text.
Fragment fragment(std::string path, uint32_t start, uint32_t end, std::string text,
                  FragmentKind kind = FragmentKind::Function, std::optional<std::string> symbol = std::nullopt) {
  Fragment f;
  f.id = types::fragment_id(std::make_shared<const std::string>(std::move(path)), start, end);
  // Has to come before the next line, which moves the text away; the set would otherwise be built
  // from a moved-from string.
  f.identifiers = identifiers::identifier_set(text, identifiers::FRAGMENT_MIN_LEN);
  f.content = std::make_shared<const std::string>(std::move(text));
  f.kind = kind;
  f.symbol = std::move(symbol);
  return f;
}

// Builds a caller record that by default is a resolved call. Sites left empty are a case of their
// own: merging then derives them from the lines.
ImpactCaller caller(std::string path, std::optional<std::string> symbol, std::string lines, double weight,
                    std::string evidence = "resolved", std::string relation = "call",
                    std::vector<uint32_t> sites = {}) {
  ImpactCaller c;
  c.path = std::move(path);
  c.symbol = std::move(symbol);
  c.lines = std::move(lines);
  c.weight = weight;
  c.evidence = std::move(evidence);
  c.relation = std::move(relation);
  c.sites = std::move(sites);
  return c;
}

TEST(ImpactCallerRecords, WeightsRoundHalfAwayFromZero) {
  EXPECT_EQ(rounded_weight(0.12345), 0.123);
  EXPECT_EQ(rounded_weight(0.0625), 0.063);
  EXPECT_EQ(rounded_weight(0.9996), 1.0);
  EXPECT_EQ(rounded_weight(0.0), 0.0);
}

// A long function can be split into pieces named run[1] and run[2]. Merging drops the bracket, so
// both fall under run in the same file. The span runs from the smallest start to the largest end,
// 10-12 and 3-5 giving 3-12. The larger weight is kept, and the sites are joined, sorted and freed
// of the duplicate 11.
TEST(ImpactCallerRecords, MergeJoinsPiecesOfOneName) {
  std::vector<ImpactCaller> merged =
      merge_callers({caller("b.py", "run[1]", "10-12", 0.2, "resolved", "reference", {11}),
                     caller("b.py", "run[2]", "3-5", 0.4, "resolved", "call", {4, 11})});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].symbol, "run");
  EXPECT_EQ(merged[0].lines, "3-12");
  EXPECT_EQ(merged[0].weight, 0.4);
  EXPECT_EQ(merged[0].sites, (std::vector<uint32_t>{4, 11}));
  EXPECT_EQ(merged[0].relation, "call");
}

// A record that calls the function somewhere and merely mentions it elsewhere is a caller,
// whichever piece is met first.
TEST(ImpactCallerRecords, CallWinsInEitherOrder) {
  for (bool reference_first : {true, false}) {
    ImpactCaller reference = caller("b.py", "use", "1-2", 0.1, "resolved", "reference", {1});
    ImpactCaller call = caller("b.py", "use", "1-2", 0.1, "resolved", "call", {2});
    auto merged = reference_first ? merge_callers({reference, call}) : merge_callers({call, reference});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].relation, "call");
  }
}

// The two records agree in path, symbol and lines but differ in evidence, so they are not joined;
// a proven caller must not be blurred with one found by name. The first has no sites and gets the
// start of its span, 7 from 7-9, while the second keeps its own 8.
TEST(ImpactCallerRecords, EvidenceKeepsRecordsApartAndSitesComeFromLines) {
  std::vector<ImpactCaller> merged = merge_callers(
      {caller("b.py", "use", "7-9", 0.1, "name"), caller("b.py", "use", "7-9", 0.1, "resolved", "call", {8})});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].sites, std::vector<uint32_t>{7});
  EXPECT_EQ(merged[1].sites, std::vector<uint32_t>{8});
}

// The first record knows no more than that its file is tested, the second names the test. The
// named test wins, and the weaker file_tested flag is cleared along with it. registered_by is not
// carried over from the second record and stays unset, as in the first.
TEST(ImpactCallerRecords, FirstTestReachIsKept) {
  ImpactCaller first = caller("b.py", "use", "1-2", 0.1);
  first.file_tested = true;
  ImpactCaller second = caller("b.py", "use", "3-4", 0.1);
  second.tested_by = "test_b.py";
  second.tested_via = "helper";
  second.registered_by = "app.route";
  auto merged = merge_callers({first, second});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].tested_by, "test_b.py");
  EXPECT_EQ(merged[0].tested_via, "helper");
  EXPECT_FALSE(merged[0].file_tested);
  EXPECT_EQ(merged[0].registered_by, std::nullopt);
}

// Heavier callers come first. Among the three of weight 0.5 the path decides, then the lines
// compared as text, so 12-13 stands before 9-9 because the character 1 is smaller than 9.
TEST(ImpactCallerRecords, OrderByWeightThenPathThenLinesBytewise) {
  std::vector<ImpactCaller> records = {caller("z.py", "a", "9-9", 0.5), caller("m.py", "b", "1-1", 0.7),
                                       caller("a.py", "c", "9-9", 0.5), caller("a.py", "d", "12-13", 0.5)};
  order_callers(records);
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(r.path + ":" + r.lines);
  EXPECT_EQ(order, (std::vector<std::string>{"m.py:1-1", "a.py:12-13", "a.py:9-9", "z.py:9-9"}));
}

TEST(ImpactCallerRecords, LineSpans) {
  // The result is a pair of unsigned 32-bit numbers.
  EXPECT_EQ(parse_line_span("3-12"), std::make_pair(3u, 12u));
  // A plus sign is accepted before either number, as long as digits follow it.
  EXPECT_EQ(parse_line_span("+3-+4"), std::make_pair(3u, 4u));
  // The refused forms are a missing dash, an empty first or last number, a sign without digits, a
  // letter, a number one above the largest 32-bit value, and a third part after the span.
  for (std::string_view bad : {"3", "-4", "3-", "+-4", "a-4", "4294967296-1", "3-4-5"})
    EXPECT_EQ(parse_line_span(bad), std::nullopt) << bad;
}

// Reads the decorator lines above a definition and returns the name of the first one that
// registers it with a framework, without the arguments. staticmethod, pytest marks and functools
// helpers register nothing and are passed over, as are blank lines and a lone @ sign. The reading
// ends at the def, so a decorator below it belongs to something else.
TEST(ImpactRegistration, DecoratorsThatRegister) {
  EXPECT_EQ(decorator_registration("@staticmethod\n\n@app.route(\"/x\")\ndef f(): pass\n"), "app.route");
  EXPECT_EQ(decorator_registration("@pytest.mark.slow\n@functools.lru_cache\ndef f(): pass\n"), std::nullopt);
  EXPECT_EQ(decorator_registration("def f(): pass\n@app.route\n"), std::nullopt);
  EXPECT_EQ(decorator_registration("@\n@celery.task\ndef f(): pass\n"), "celery.task");
}

// Annotations are reduced to their last name segment, without arguments and in the order written,
// so a qualified org.acme.Timed becomes Timed.
TEST(ImpactRegistration, AnnotationNamesAndFrameworkImports) {
  EXPECT_EQ(annotation_names("@org.acme.Timed(1)\n  @GetMapping(\"/a\")\npublic String a() {"),
            (std::vector<std::string>{"Timed", "GetMapping"}));
  std::string_view spring = "package x;\nimport org.springframework.web.bind.annotation.GetMapping;\n";
  // An import counts when it comes from a known framework package and names the annotation, or
  // takes the whole package with a star. The same simple name from com.acme proves nothing. With
  // an alias, the name before "as" is the one compared.
  EXPECT_TRUE(imports_from_framework("GetMapping", spring));
  EXPECT_FALSE(imports_from_framework("PostMapping", spring));
  EXPECT_TRUE(imports_from_framework("GET", "import jakarta.ws.rs.*;"));
  EXPECT_FALSE(imports_from_framework("GetMapping", "import com.acme.GetMapping;"));
  EXPECT_TRUE(imports_from_framework("Get", "import io.micronaut.http.annotation.Get as G"));
}

// On the JVM an annotation's simple name is not proof enough, so the import has to be found
// somewhere among the file's fragments.
TEST(ImpactRegistration, JvmDefinitionNeedsAFrameworkImport) {
  AnalysisContext analysis;
  Fragment method = fragment("/r/Api.java", 4, 6, "@GetMapping(\"/hi\")\npublic String hi() {\n}",
                             FragmentKind::Function, "hi");
  Fragment header = fragment("/r/Api.java", 1, 2, "import org.springframework.web.bind.annotation.GetMapping;\n",
                             FragmentKind::Chunk);
  // The lists hold plain pointers to the local fragments, which therefore have to live as long as
  // the analysis is asked.
  analysis.file_fragments["/r/Api.java"] = {&header, &method};
  EXPECT_EQ(registered_by(analysis, method), "GetMapping");
  // The method is the same as before, but with the header gone no fragment shows the import, and
  // the annotation no longer counts.
  analysis.file_fragments["/r/Api.java"] = {&method};
  EXPECT_EQ(registered_by(analysis, method), std::nullopt);
  Fragment python = fragment("/r/views.py", 3, 4, "    def get(self):\n        pass", FragmentKind::Function, "get");
  Fragment view = fragment("/r/views.py", 1, 4, "@router.view\nclass Home:\n    def get(self):\n        pass",
                           FragmentKind::Class, "Home");
  analysis.file_fragments["/r/views.py"] = {&view, &python};
  EXPECT_EQ(registered_by(analysis, python), "router.view");
}

// Counts lines that are whole commit ids of 40 or 64 hex digits, each id once. The second copy of
// the first id ends in a carriage return and is still recognised as the same. The longer id has
// blanks around it and upper-case digits, and counts. The run of 39 digits is too short, and zz
// and the forty letters g are not hex.
TEST(ImpactCommitCounts, OnlyFullDistinctIds) {
  std::string id(40, 'a'), other(64, 'F');
  EXPECT_EQ(count_commit_ids(id + "\n" + id + "\r\n  " + other + " \n" + std::string(39, 'b') + "\nzz\n"), 2u);
  EXPECT_EQ(count_commit_ids(std::string(40, 'g')), 0u);
  EXPECT_EQ(count_commit_ids(""), 0u);
}

// Each case breaks one condition for counting: no range, an index equal to the limit (the first
// one past it, since indexes start at 0), a deadline already reached, and a range end that begins
// with a dash and would be read by git as an option.
TEST(ImpactCommitCounts, NothingRunsWithoutRangeOrPastTheLimits) {
  platform::Instant later = platform::now() + std::chrono::hours(1);
  CommitRange range{"main", "feature"};
  EXPECT_EQ(commit_count("/nonexistent", std::nullopt, 0, later, 1, 2, "a.py"), 0u);
  EXPECT_EQ(commit_count("/nonexistent", range, kMaxCountedDefinitions, later, 1, 2, "a.py"), 0u);
  EXPECT_EQ(commit_count("/nonexistent", range, 0, platform::now(), 1, 2, "a.py"), 0u);
  EXPECT_EQ(commit_count("/nonexistent", CommitRange{"--all", "HEAD"}, 0, later, 1, 2, "a.py"), 0u);
}

// Counting many definitions at once must give the same numbers, in the order of the questions, as
// asking for them one at a time.
TEST(ImpactCommitCounts, AskedSideBySideAsOneByOne) {
  testing::GitRepo repo;
  repo.write("calc.py", "def scale(x):\n    return x * 1\n\n\ndef shift(x):\n    return x + 1\n");
  repo.commit("base");
  for (int i = 2; i <= 4; ++i) {
    // The value in shift is 1 at first, stays 1 in step 2, becomes 3 in step 3 and returns to 1 in
    // step 4. So scale is touched by three commits and shift by two, although shift ends with its
    // original text.
    std::string shift = i % 2 == 0 ? "1" : std::to_string(i);
    repo.write("calc.py", "def scale(x):\n    return x * " + std::to_string(i) + "\n\n\ndef shift(x):\n    return x + " +
                              shift + "\n");
    repo.commit("step", 1700000000 + i * 100);
  }
  const std::string root = repo.path();
  const CommitRange range{"HEAD~3", "HEAD"};
  const platform::Instant later = platform::now() + std::chrono::hours(1);
  std::vector<CountQuestion> questions;
  for (size_t index : std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kMaxCountedDefinitions})
    questions.push_back({index, index % 2 == 0 ? 1u : 5u, index % 2 == 0 ? 2u : 6u, "calc.py"});
  std::vector<uint64_t> one_by_one;
  for (const CountQuestion& q : questions)
    one_by_one.push_back(commit_count(root, range, q.index, later, q.first, q.last, q.path));
  EXPECT_EQ(one_by_one.front(), 3u);
  EXPECT_EQ(one_by_one[1], 2u);
  EXPECT_EQ(one_by_one.back(), 0u);
  EXPECT_EQ(commit_counts(root, range, later, questions, resource::RunBudget::unbounded()), one_by_one);
  EXPECT_EQ(commit_counts(root, std::nullopt, later, questions, resource::RunBudget::unbounded()),
            std::vector<uint64_t>(questions.size(), 0));
  // With the run already cancelled the answer keeps its length, one zero for each question, so
  // results can still be matched to questions by position.
  resource::BudgetHandle cancelled = resource::RunBudget::unbounded();
  cancelled->cancel_flag()->store(true);
  EXPECT_EQ(commit_counts(root, range, later, questions, cancelled), std::vector<uint64_t>(questions.size(), 0));
}

// The file extension picks the rule. Go exports by a capital first letter of the symbol, so
// without a symbol the answer is no, even if the text shows one. Rust needs a plain pub, and
// pub(crate) does not count. Scripts need an export keyword or an assignment to exports, and Java
// needs public. The plain Python def has no export mark.
TEST(ImpactPublicApi, ExportedNames) {
  EXPECT_TRUE(is_exported("x.go", "Serve", "func Serve() {"));
  EXPECT_FALSE(is_exported("x.go", "serve", "func serve() {"));
  EXPECT_FALSE(is_exported("x.go", std::nullopt, "func Serve() {"));
  EXPECT_TRUE(is_exported("x.rs", "f", "  pub fn f() {"));
  EXPECT_FALSE(is_exported("x.rs", "f", "pub(crate) fn f() {"));
  EXPECT_TRUE(is_exported("x.ts", "f", "export function f(a) {"));
  EXPECT_TRUE(is_exported("x.js", "f", "module.exports = f"));
  EXPECT_TRUE(is_exported("x.js", "f", "exports.f = () => 1"));
  EXPECT_TRUE(is_exported("X.java", "f", "public void f() {"));
  EXPECT_FALSE(is_exported("x.py", "f", "def f():"));
}

// The number is the 1-based line of the method within the text, and the block around that line
// decides the answer.
TEST(ImpactOutcome, RustTraitNotes) {
  // Generic parameters and the leading path are dropped, so fmt::Display<T> gives Display.
  EXPECT_EQ(rust_trait_of("impl<T: Clone> fmt::Display<T> for Wrapper<T> {\n    fn fmt(&self) {}\n}\n", 2),
            "Display");
  EXPECT_EQ(rust_trait_of("pub unsafe impl Send for X {\n\n    fn a() {}\n}\n", 3), "Send");
  // An inherent impl has no "for" and thus no trait.
  EXPECT_EQ(rust_trait_of("impl Wrapper {\n    fn new() {}\n}\n", 2), std::nullopt);
  // A method declared inside a trait belongs to that trait; Debug is a bound and is not named.
  EXPECT_EQ(rust_trait_of("pub trait Shape: Debug {\n    fn area(&self) -> f64;\n}\n", 2), "Shape");
  // The opening bracket is never closed, so the header cannot be divided into its parts and there
  // is no answer.
  EXPECT_EQ(rust_trait_of("impl<T Display for X {\n    fn f() {}\n}\n", 2), std::nullopt);
  // The > in the arrow must not close the generic list. If it did, the list would end too early,
  // and the rest would no longer begin with Run.
  EXPECT_EQ(rust_trait_of("impl<F: Fn() -> u8> Run for F {\n    fn run() {}\n}\n", 2), "Run");
  EXPECT_EQ(rust_trait_of("fn top() {}\n", 1), std::nullopt);
  EXPECT_EQ(rust_trait_of("mod m {\n    fn f() {}\n}\n", 2), std::nullopt);
}

// For a compatible change the callers are reduced to a number. Records with candidate evidence
// were never confirmed, so they are left out of it: six records give 4. The list is emptied in the
// same call, candidates included, so it must not be needed afterwards.
TEST(ImpactOutcome, CompatibleChangeCountsAllButCandidates) {
  std::vector<ImpactCaller> callers;
  for (int i = 0; i < 4; ++i) callers.push_back(caller("b.py", "r" + std::to_string(i), "1-1", 0.1));
  callers.push_back(caller("c.py", "x", "1-1", 0.1, "candidate"));
  callers.push_back(caller("c.py", "y", "1-1", 0.1, "candidate"));
  EXPECT_EQ(count_compatible_callers(callers), 4u);
  EXPECT_TRUE(callers.empty());
}

// Entries differ in nothing but the commit count and the untested flag, which makes any difference
// in routing the effect of these two or of the other arguments.
ChangedDefinition entry_of(uint64_t commits, bool untested) {
  ChangedDefinition entry;
  entry.path = "a.py";
  entry.symbol = "f";
  entry.lines = "3-9";
  entry.kind = "function";
  entry.commits = commits;
  entry.untested = untested;
  return entry;
}

// Decides where a finished definition is reported. A quiet one, with fewer than two commits and no
// callers to show, gets no full entry.
TEST(ImpactOutcome, QuietDefinitionsGoToTheUntestedLists) {
  AnalysisContext analysis;
  ImpactReport report;
  // Untested with one commit goes to the unlisted names. The same with the flag set goes to those
  // called in the diff. The third is tested, so it leaves no trace in the report.
  route_definition(report, analysis, entry_of(1, true), false, 3, 9);
  route_definition(report, analysis, entry_of(0, true), true, 3, 9);
  route_definition(report, analysis, entry_of(1, false), false, 3, 9);
  EXPECT_TRUE(report.changed.empty());
  EXPECT_EQ(report.untested_unlisted, std::vector<std::string>{"a.py::f (3-9)"});
  EXPECT_EQ(report.untested_called_in_diff, std::vector<std::string>{"a.py::f (3-9)"});
  EXPECT_EQ(report.untested_definitions, 2u);
  // Two commits are enough for a full entry, and since it is untested the total rises from 2 to 3
  // as well.
  route_definition(report, analysis, entry_of(2, true), false, 3, 9);
  ChangedDefinition compatible = entry_of(0, false);
  // Compatible callers earn an entry even with no commits counted; being tested, it leaves the
  // total at 3.
  compatible.compatible_callers = 4;
  route_definition(report, analysis, compatible, false, 3, 9);
  ASSERT_EQ(report.changed.size(), 2u);
  EXPECT_EQ(report.changed[0].commits, 2u);
  EXPECT_EQ(report.changed[1].compatible_callers, 4u);
  EXPECT_EQ(report.untested_definitions, 3u);
  // Once the analysis is asked for this very symbol, the definition is listed however quiet it is.
  analysis.symbol = "f";
  route_definition(report, analysis, entry_of(0, false), false, 3, 9);
  EXPECT_EQ(report.changed.size(), 3u);
}

// Two files whose runtimes are known to differ cannot call each other directly. A file of unknown
// kind has the empty family, which does not rule out a match, as with notes.
TEST(ImpactCallerEvidence, RuntimeFamiliesAndBindingModels) {
  EXPECT_EQ(runtime_family("a/b.kt"), "jvm");
  EXPECT_EQ(runtime_family("x.tsx"), "js");
  EXPECT_EQ(runtime_family("x.rb"), "ruby");
  EXPECT_EQ(runtime_family("README"), "");
  EXPECT_FALSE(same_runtime_family("a.py", "b.go"));
  EXPECT_TRUE(same_runtime_family("a.java", "b.kt"));
  EXPECT_TRUE(same_runtime_family("a.py", "notes"));
  // The binding model is stricter than the family: both files need a language whose names can be
  // bound, and extensions are compared without regard to case. Ruby has none, so even two Ruby
  // files do not share one.
  EXPECT_TRUE(same_binding_model("a.py", "b.pyi"));
  EXPECT_TRUE(same_binding_model("a.ts", "b.JS"));
  EXPECT_TRUE(same_binding_model("a.KT", "b.kts"));
  EXPECT_TRUE(same_binding_model("a.go", "b.go"));
  EXPECT_FALSE(same_binding_model("a.rb", "b.rb"));
  EXPECT_FALSE(same_binding_model("a.py", "b.ts"));
  EXPECT_TRUE(is_code_extension("src/A.RS"));
  EXPECT_FALSE(is_code_extension("README.md"));
  // A name made of nothing but the dot and the letters has no extension.
  EXPECT_FALSE(is_code_extension(".py"));
  EXPECT_EQ(name_before_bracket("Map[K, V]"), "Map");
}

// Names must match as whole words, with the dot as a border: util is found in pkg.util but not in
// pkg.utils.
TEST(ImpactCallerEvidence, WordsAliasesAndMentions) {
  EXPECT_TRUE(has_word("from pkg.util import total", "util"));
  EXPECT_FALSE(has_word("from pkg.utils import total", "util"));
  EXPECT_TRUE(import_line_names("pkg", "total", "from pkg.util import total"));
  std::vector<Fragment> file = {fragment("/r/b.py", 1, 2, "import util as u\nfrom x import * as star\n", FragmentKind::Chunk),
                                fragment("/r/b.py", 3, 3, "import Util as z, util as u", FragmentKind::Chunk)};
  // Gathers the names a file gives the module. Util matches util in spite of its capital, the
  // second clause after a comma is read too, u is listed once, and the star import from x adds
  // nothing.
  EXPECT_EQ(module_aliases("util", FileFragments{&file[0], &file[1]}), (std::vector<std::string>{"u", "z"}));
  // The receivers accepted in front of the name: the module itself and its alias.
  std::pair<std::string, std::vector<std::string>> qualifiers{"util", {"u"}};
  // With qualified set to false no receivers are passed, and then a call on any object counts as a
  // mention.
  auto mentions = [&](std::string text, bool qualified = true) {
    Fragment f = fragment("/r/b.py", 1, 1, std::move(text));
    return mentions_in_code(f, std::string("total"), qualified ? std::optional(qualifiers) : std::nullopt);
  };
  // A bare name passes, and so does one behind the module, whatever its case, or behind its alias.
  // Behind an unrelated receiver it fails while qualifiers are given. Longer words such as
  // subtotal and totals do not match, and neither do strings and comments, since they are not
  // code.
  EXPECT_TRUE(mentions("x = total(1)"));
  EXPECT_TRUE(mentions("x = UTIL.total(1)"));
  EXPECT_TRUE(mentions("x = u.total(1)"));
  EXPECT_FALSE(mentions("x = other.total(1)"));
  EXPECT_TRUE(mentions("x = other.total(1)", false));
  EXPECT_FALSE(mentions("x = subtotal(1) + totals"));
  EXPECT_FALSE(mentions("x = 'total'  # total"));
}

// An analysis over hand-made fragments of a repository at /r, or at a
// folder whose files the name binding reads.
struct HandMadeRun {
  // Declared first because the analysis keeps a pointer to it; this is also why the type cannot be
  // copied.
  pipeline::ScoredState state;
  AnalysisContext analysis;

  // The universe lists the repository's files by paths relative to the root. It stays empty where
  // no names have to be bound against files on disk.
  explicit HandMadeRun(std::vector<Fragment> fragments, std::string root = "/r",
                       const std::set<std::string>& universe = {}) {
    state.root = std::move(root);
    state.fragments = std::move(fragments);
    analysis.state = &state;
    // Indexes the fragments in their final place. The parameter has been moved from by now, and
    // the vector must not grow afterwards, or pointers to its elements would dangle.
    index_files(analysis, state.fragments);
    analysis.resolvers = binding_resolvers(state.root, nullptr, universe, {});
  }
  HandMadeRun(const HandMadeRun&) = delete;
};

// Asks whether the first file, as far as its fragments show, refers to the module that the last
// path defines. A symbol, when given, can add evidence.
TEST(ImpactCallerEvidence, ModuleReferences) {
  HandMadeRun run({fragment("/r/pkg/helpers.py", 1, 1, "from pkg import helpers", FragmentKind::Chunk),
                   fragment("/r/app/Main.java", 1, 1, "class Main {}", FragmentKind::Class, "Main"),
                   fragment("/r/shop/cart.py", 1, 1, "import shop\nshop.total()", FragmentKind::Chunk),
                   fragment("/r/web/page.ts", 1, 1, "import { total } from './src'", FragmentKind::Chunk),
                   fragment("/r/tool/run.py", 1, 1, "from lib import total", FragmentKind::Chunk)});
  const AnalysisContext& a = run.analysis;
  // Java files in one folder share a package and need no import. Two Python files in one folder
  // do, and so the next answer is no.
  EXPECT_TRUE(module_referenced("/r/app/Main.java", a, std::nullopt, "/r/app/Util.java"));
  EXPECT_FALSE(module_referenced("/r/app/main.py", a, std::nullopt, "/r/app/util.py"));
  // The import names helpers, which is the stem of the defining file.
  EXPECT_TRUE(module_referenced("/r/pkg/helpers.py", a, std::nullopt, "/r/lib/helpers.py"));
  // An __init__.py is known by its folder, so the import of shop refers to it.
  EXPECT_TRUE(module_referenced("/r/shop/cart.py", a, std::nullopt, "/r/shop/__init__.py"));
  // Seen from /r/web, ./src means /r/web/src, which is not the folder of this definition.
  EXPECT_FALSE(module_referenced("/r/web/page.ts", a, std::string("total"), "/r/src/index.ts"));
  // any.py has no fragment in this run, and the module name is a single letter; the answer is
  // still yes.
  EXPECT_TRUE(module_referenced("/r/x/any.py", a, std::nullopt, "/r/lib/a.py"));
  EXPECT_FALSE(module_referenced("/r/tool/run.py", a, std::nullopt, "/r/main.py"));
  // The file util is not named by the import, but its folder lib is, together with the symbol
  // total. With another symbol the same line proves nothing.
  EXPECT_TRUE(module_referenced("/r/tool/run.py", a, std::string("total"), "/r/lib/util.py"));
  EXPECT_FALSE(module_referenced("/r/tool/run.py", a, std::string("other"), "/r/lib/util.py"));
}

// All these candidates look close to a use of total and must be turned down.
TEST(ImpactCallerEvidence, RejectionsBeforeTheNameTest) {
  Fragment definition = fragment("/r/src/sum.rb", 1, 3, "def total\n  1\nend", FragmentKind::Function, "total");
  HandMadeRun run({definition,
                   fragment("/r/lib/use.rb", 1, 3, "require 'sum'\nx = total", FragmentKind::Excerpt),
                   fragment("/r/lib/own.rb", 1, 3, "def total\n  2\nend", FragmentKind::Function, "total")});
  bindings::BindContext bindings = bind_context(run.analysis);
  CallerContext context{definition, std::string("total"), false, false, "sum", run.analysis, bindings};
  // Gives the verdict on one candidate of three lines, with the function kind unless another is
  // named.
  auto outcome = [&](std::string path, std::string text, FragmentKind kind = FragmentKind::Function) {
    return binding_evidence(context, fragment(std::move(path), 1, 3, std::move(text), kind)).kind;
  };
  using Kind = EvidenceOutcome::Kind;
  // The excerpt is turned down even though its text requires the file and calls sum.total.
  EXPECT_EQ(outcome("/r/lib/use.rb", "require 'sum'\nsum.total", FragmentKind::Excerpt), Kind::Rejected);
  // own.rb defines a total of its own, so a bare total there means that one.
  EXPECT_EQ(outcome("/r/lib/own.rb", "x = total\n"), Kind::Rejected);
  // Python cannot call into the Ruby file, even though the import and the call would fit by name.
  EXPECT_EQ(outcome("/r/lib/run.py", "import sum\nsum.total()"), Kind::Rejected);
  // A fragment of nothing but require lines uses no function.
  EXPECT_EQ(outcome("/r/lib/imports.rb", "require 'sum'\nrequire 'other'\n"), Kind::Rejected);
  // Sum.total is written here without any require of the file, and in the next case the receiver
  // is unrelated.
  EXPECT_EQ(outcome("/r/lib/call.rb", "x = Sum.total\n"), Kind::Rejected);
  EXPECT_EQ(outcome("/r/lib/call.rb", "x = other.total\n"), Kind::Rejected);
  Fragment rust_definition = fragment("/r/src/sum.rs", 1, 1, "pub fn total() {}", FragmentKind::Function, "total");
  CallerContext rust{rust_definition, std::string("total"), false, false, "sum", run.analysis, bindings};
  auto rust_outcome = [&](std::string text) {
    return binding_evidence(rust, fragment("/r/src/other.rs", 1, 3, std::move(text))).kind;
  };
  // The variable total declared in the function takes the name before the call is looked at.
  EXPECT_EQ(rust_outcome("fn f() {\n    let mut total = 3;\n    sum::total()\n}"), Kind::Rejected);
}

// A test naming the definition only inside longer words still reaches it
// through a name its file imports it under.
TEST(ImpactTestReach, DirectTestsByWholeWordsAndImportedNames) {
  struct Case {
    std::string imports;
    std::string body;
    bool reached;
  };
  // The first body holds the whole word total. The second holds only summed, which the import ties
  // to total. The third holds subtotal, which contains the word but comes from another module.
  const Case cases[] = {
      {"from calc import total", "    assert total([1]) == 1", true},
      {"from calc import total as summed", "    assert summed([1]) == 1", true},
      {"from other import subtotal", "    assert subtotal([1]) == 1", false},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::string test_body = "def test_totals():\n" + c.body + "\n";
    dir.write("calc.py", "def total(items):\n    return sum(items)\n");
    dir.write("other.py", "def subtotal(items):\n    return 0\n");
    dir.write("test_calc.py", c.imports + "\n\n\n" + test_body);
    Fragment definition =
        fragment(dir / "calc.py", 1, 2, "def total(items):\n    return sum(items)\n", FragmentKind::Function, "total");
    HandMadeRun run({definition, fragment(dir / "test_calc.py", 4, 5, test_body, FragmentKind::Function, "test_totals")},
                    dir.path(), {"calc.py", "other.py", "test_calc.py"});
    // Points at the copy inside the run, which is the one indexed, and comes after construction
    // because the fragments have moved there by then.
    run.analysis.test_fragments = {&run.state.fragments[1]};
    std::optional<std::string> test = direct_test(run.analysis, run.state.fragments[0]);
    EXPECT_EQ(test, c.reached ? std::optional<std::string>(dir / "test_calc.py") : std::nullopt) << c.imports;
  }
}

// Files over the size limit were never parsed, so a caller inside them would go unseen. Their text
// is searched instead, and those naming the symbol are reported as missed.
TEST(ImpactOutcome, OversizedFilesThatNameTheSymbolAsAWord) {
  testing::TempDir root;
  root.write("big.py", "x = 1\nresult = compute_total(3)\n");
  root.write("prefix.py", "compute_total_v2 = 1\nxcompute_total = 2\n");
  root.write("big.go", "compute_total()\n");
  root.write("big.md", "compute_total\n");
  root.write("lib/a.py", "compute_total\n");
  // The word has 78 characters. The second word in long.py is as long and differs in its last
  // letter alone, so comparing length and beginning cannot tell them apart.
  const std::string long_word = "compute_" + std::string(70, 'y');
  root.write("long.py", long_word + " = 1\ncompute_" + std::string(69, 'y') + "z = 2\n");
  Fragment definition = fragment(root / "lib/a.py", 1, 2, "def compute_total():\n    pass", FragmentKind::Function,
                                 "compute_total");
  pipeline::ScoredState state;
  state.root = root.path();
  state.budget = resource::RunBudget::unbounded();
  // big.py is the one file to be reported. prefix.py has the name inside longer words, big.go is
  // another language, big.md is not code, lib/a.py is the definition's own file, long.py lacks the
  // name, and missing.py cannot be read.
  for (const char* path : {"prefix.py", "big.py", "big.go", "big.md", "lib/a.py", "long.py", "missing.py"})
    state.budget->limit_file(resource::LimitReason::FileTooLarge, path);
  // This file was left out for its encoding and not for its size, so it is not among those
  // searched.
  state.budget->limit_file(resource::LimitReason::NonUtf8Content, "other.py");
  AnalysisContext analysis;
  analysis.state = &state;
  DefinitionFacts facts;
  facts.definition = &definition;
  facts.path = "lib/a.py";
  facts.symbol = "compute_total";
  FileParseStatus seen{"a_first.py", "python", "parse_partial", {3}};
  // The parse problem handed in is kept, and the oversized file is added to it.
  std::vector<FileParseStatus> statuses = missed_in(analysis, facts, {seen});
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].path, "a_first.py");
  EXPECT_EQ(statuses[1].path, "big.py");
  EXPECT_EQ(statuses[1].language, "python");
  EXPECT_EQ(statuses[1].reason, "too_large");
  // The whole file was skipped, so there are no single lines to point at.
  EXPECT_TRUE(statuses[1].lines.empty());
  // Later definitions ask the texts read once; a name with other characters is looked for in the text.
  // A few names are searched for one by one, more by a walk over the words: the fifth name of word
  // characters has the texts walked, and the names asked before answer as they did; so do names
  // that begin like a word of the text and are as long, down to words past the length table's end.
  const std::string long_other = "compute_" + std::string(71, 'y');
  // With compute_total asked above, the names of word characters run result, compute,
  // compute_total_v2 and xcompute_total, which is the fifth. "total(3" occurs in big.py, but right
  // after an underscore, so it starts in the middle of a word and does not count. compute_totax
  // has the length of compute_total and differs in the last letter, and resulT shows that case
  // matters.
  const std::pair<std::string, std::vector<std::string>> later[] = {
      {"result", {"big.py"}},           {"compute", {}},          {"compute_total_v2", {"prefix.py"}},
      {"x = 1", {"big.py"}},            {"total(3", {}},          {"xcompute_total", {"prefix.py"}},
      {"compute_total", {"big.py"}},    {"result", {"big.py"}},   {"compute", {}},
      {"compute_total_v2", {"prefix.py"}}, {"compute_totax", {}}, {"resulT", {}},
      {long_word, {"long.py"}},         {long_other, {}}};
  for (const auto& [symbol, named] : later) {
    facts.symbol = symbol;
    std::vector<std::string> paths;
    for (const FileParseStatus& status : missed_in(analysis, facts, {})) paths.push_back(status.path);
    EXPECT_EQ(paths, named) << symbol;
  }
  // Without a symbol there is nothing to look for, and even the parse problem handed in is not
  // returned.
  facts.symbol.reset();
  EXPECT_TRUE(missed_in(analysis, facts, {seen}).empty());
}

}  // namespace
}  // namespace tavolin::impact
