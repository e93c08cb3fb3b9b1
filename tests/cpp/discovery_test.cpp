/*
 * Checks which candidate files each discovery source proposes for a set of changed files, in what
 * order and under which source name. Tests of sources that read content write real files through
 * Fixture, while the pairing tests only hand over path strings. The later tests pass several
 * sources through run_ensemble, which merges their answers, drops withheld paths and obeys the
 * run's budget. Environment variables are shared by the whole process, so the token cache folder
 * and the builder switch are set through ScopedEnv objects that live as long as the setting is
 * needed.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "discovery/context.hpp"
#include "discovery/ensemble.hpp"
#include "discovery/lexical_bm25.hpp"
#include "discovery/reverse_reference.hpp"
#include "discovery/structural.hpp"
#include "discovery/test_pairing.hpp"
#include "git_fixture.hpp"
#include "scoped_env.hpp"

namespace tavolin::discovery {
namespace {

using test_support::ScopedEnv;
using testing::GitRepo;
using testing::TempDir;

// A context over files written into a folder; every file but the changed
// ones is a candidate, in the order given.
class Fixture {
 public:
  // cache_ is declared before cache_dir_, so the folder exists by the time its path goes into the
  // variable. Swapping the two members would read the path of an object not yet constructed.
  Fixture() : cache_dir_("TAVOLIN_TOKEN_CACHE_DIR", cache_.path().c_str()) { context.root = root.path(); }

  std::string file(const std::string& relative, const std::string& content = "") {
    root.write(relative, content);
    return root / relative;
  }
  void changed(const std::string& relative, const std::string& content = "") {
    context.changed.push_back(file(relative, content));
  }
  void candidate(const std::string& relative, const std::string& content = "") {
    context.candidates.push_back(file(relative, content));
  }
  // Cuts the root and one slash off the front, so each path must start with the root exactly as
  // root.path() spells it. The rest keeps its spelling: with root /tmp/r, the path /tmp/r/a//b.py
  // gives a//b.py, which lets tests see which spelling was kept.
  std::vector<std::string> relative(const std::vector<std::string>& paths) const {
    std::vector<std::string> out;
    for (const std::string& path : paths) out.push_back(path.substr(root.path().size() + 1));
    return out;
  }

  GitRepo root;
  DiscoveryContext context;

 private:
  TempDir cache_;
  ScopedEnv cache_dir_;
};

// The corpus's records may still be in writing while the sources read it,
// but they are all in place, with no temporary file, once the context ends.
TEST(DiscoveryCorpus, ItsRecordsAreStoredWhenTheContextEnds) {
  TempDir cache;
  ScopedEnv cache_dir("TAVOLIN_TOKEN_CACHE_DIR", cache.path().c_str());
  GitRepo repo;
  repo.write("lib.py", "shared_term shared_term\n");
  repo.commit("one");
  {
    // The inner scope is what ends the context. The checks below may read the cache folder only
    // after that, when the writes are finished.
    DiscoveryContext context;
    context.root = repo.path();
    context.candidates = {repo / "lib.py"};
    // Asking for the corpus is what makes the records get built; without this call there would be
    // nothing to store.
    ASSERT_EQ(context.corpus().size(), 1u);
  }
  const std::string oid = testing::trimmed(repo.git("rev-parse HEAD:lib.py"));
  // Records are filed by the blob's object id, with its first two digits as folder and the rest as
  // file name: an id starting ab12 is stored as v1-l3/ab/12 and so on.
  const std::string shard = cache / ("v1-l3/" + oid.substr(0, 2));
  std::ifstream record(shard + "/" + oid.substr(2));
  // The length counts every occurrence and the term list each distinct term once, so "shared_term
  // shared_term" gives len 2 and a single term with count 2.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}), R"({"len":2,"terms":[["shared_term",2]]})");
  // The record and the corpus snapshot's piece of the same digits, nothing else.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(shard)) names.push_back(entry.path().extension().string());
  // Directory order is unspecified, so the extensions are sorted first. A leftover temporary file
  // would show up as an extra entry.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", ".corpus"}));
}

// insert answers false when an equal path is already held. Doubled slashes, "." components and a
// trailing slash don't count, so four spellings here are the one path a, b; letter case does
// count.
TEST(DiscoveryPaths, ComponentEquality) {
  PathSet set;
  EXPECT_TRUE(set.insert("a/b"));
  EXPECT_FALSE(set.insert("a//b"));
  EXPECT_FALSE(set.insert("a/./b"));
  EXPECT_FALSE(set.insert("a/b/"));
  EXPECT_TRUE(set.insert("A/b"));
  EXPECT_TRUE(set.contains("a//b"));
  EXPECT_FALSE(set.contains("a/c"));
}

// Test names match in any folder and any letter case, but a plain namesake only beside the changed
// file: src/foo.pyi is taken and lib/foo.pyi is not. footest.py fails for want of a separator, and
// src/foo.py is the changed file itself.
TEST(TestPairing, TestsAnywhereAndNamesakesBeside) {
  DiscoveryContext context;
  context.changed = {"/r/src/foo.py"};
  context.candidates = {"/r/tests/test_foo.py", "/r/src/foo_test.py", "/r/web/foo.spec.ts", "/r/x/foo-spec.rb",
                        "/r/src/foo.pyi",       "/r/lib/foo.pyi",     "/r/src/footest.py",  "/r/src/foo.py",
                        "/r/a/TEST_FOO.PY"};
  EXPECT_EQ(test_pairing_discover(context),
            (std::vector<std::string>{"/r/tests/test_foo.py", "/r/src/foo_test.py", "/r/web/foo.spec.ts",
                                      "/r/x/foo-spec.rb", "/r/src/foo.pyi", "/r/a/TEST_FOO.PY"}));
}

// Suffixes joined without a separator, as in FooTest, count for the Java file but not for foo.py.
// A changed file that is itself a test, such as test_foo.py or foo.test.ts, pairs with nothing.
// The bare stem spec is no test marker, so spec.rb still finds spec_test.rb.
TEST(TestPairing, JvmSuffixesAndTestStems) {
  struct Case {
    std::string changed;
    std::vector<std::string> candidates, expected;
  };
  const Case cases[] = {
      {"/r/Foo.java",
       {"/r/t/FooTest.java", "/r/t/FooTests.java", "/r/t/FooSpec.java", "/r/t/FooIT.java", "/r/t/FooX.java"},
       {"/r/t/FooTest.java", "/r/t/FooTests.java", "/r/t/FooSpec.java", "/r/t/FooIT.java"}},
      {"/r/foo.py", {"/r/footest.py", "/r/fooit.py"}, {}},
      {"/r/test_foo.py", {"/r/foo.py", "/r/test_test_foo.py"}, {}},
      {"/r/foo.test.ts", {"/r/foo.ts"}, {}},
      {"/r/spec.rb", {"/r/spec_test.rb"}, {"/r/spec_test.rb"}},
  };
  for (const Case& c : cases) {
    DiscoveryContext context;
    context.changed = {c.changed};
    context.candidates = c.candidates;
    EXPECT_EQ(test_pairing_discover(context), c.expected) << c.changed;
  }
}

// The first candidate would pair with foo.py, but it is the changed test file spelt with a doubled
// slash. Changed files must therefore be left out by path components, not by string.
TEST(TestPairing, ChangedCandidateNeverReturned) {
  DiscoveryContext context;
  context.changed = {"/r/foo.py", "/r/tests/test_foo.py"};
  context.candidates = {"/r/tests//test_foo.py", "/r/tests/foo_test.py"};
  EXPECT_EQ(test_pairing_discover(context), std::vector<std::string>{"/r/tests/foo_test.py"});
}

TEST(TestPairing, TaggedPathsCarryTheSourceName) {
  DiscoveryContext context;
  context.changed = {"/r/foo.py"};
  context.candidates = {"/r/test_foo.py", "/r/foo_spec.py"};
  TaggedPaths tagged = TestPairingDiscovery().discover_tagged(context);
  EXPECT_EQ(tagged.paths, (std::vector<std::string>{"/r/test_foo.py", "/r/foo_spec.py"}));
  EXPECT_EQ(tagged.files, (std::vector<DiscoveredFile>{{"/r/test_foo.py", "test_pairing"},
                                                       {"/r/foo_spec.py", "test_pairing"}}));
}

// The changed file and the diff both hold a usable name, so the empty candidate list is the only
// cause of the empty answers.
TEST(EmptyCandidates, SourcesReportNothing) {
  Fixture f;
  f.changed("main.py", "def parse_config():\n    pass\n");
  f.context.diff_text = "+def parse_config():\n";
  EXPECT_TRUE(test_pairing_discover(f.context).empty());
  EXPECT_TRUE(lexical_bm25_discover(f.context, 5).empty());
  EXPECT_TRUE(reverse_reference_discover(f.context).empty());
}

TEST(StructuralDiscovery, BuilderPathsSortedAndDisableSwitch) {
  Fixture f;
  f.changed("src/parser.py", "x = 1\n");
  f.candidate("z/test_parser.py", "y = 2\n");
  f.candidate("a/test_parser.py", "y = 2\n");
  // The candidates were added with z before a, so the expected order shows that builder results
  // are sorted and don't follow the candidate list.
  EXPECT_EQ(f.relative(structural_discover(f.context)),
            (std::vector<std::string>{"a/test_parser.py", "z/test_parser.py"}));
  // The padded, capitalised value must still switch off the test builder. The same context is
  // asked again, so the switch has to be read on each call.
  ScopedEnv disabled("TAVOLIN_DISABLE_BUILDERS", " Test ");
  EXPECT_TRUE(structural_discover(f.context).empty());
}

// zorblax occurs in three files and brings them all in. quuxify occurs in four, one over the
// limit, and brings in none, not even the first three.
TEST(StructuralDiscovery, CommitSignalTakesIdentifiersOfAtMostThreeFiles) {
  Fixture f;
  f.changed("main.py", "x = 1\n");
  for (const char* name : {"a.py", "b.py", "c.py"}) f.candidate(name, "zorblax = 1\n");
  for (const char* name : {"d.py", "e.py", "f.py", "g.py"}) f.candidate(name, "quuxify = 1\n");
  f.context.signal_identifiers = {"zorblax", "quuxify"};
  EXPECT_EQ(f.relative(structural_discover(f.context)), (std::vector<std::string>{"a.py", "b.py", "c.py"}));
}

// Each rare identifier's files in corpus order, the identifiers in byte
// order, whatever order the files come in.
TEST(StructuralDiscovery, CommitSignalFilesFollowTheIdentifiersByteOrder) {
  Fixture f;
  f.changed("main.py", "x = 1\n");
  f.candidate("a.py", "zorblax = 1\n");
  f.candidate("b.py", "quuxify = 1\n");
  f.candidate("c.py", "zorblax = quuxify\n");
  f.candidate("d.py", "Quuxify = 2\n");
  f.context.signal_identifiers = {"zorblax", "quuxify"};
  // quuxify sorts first and gives b.py, c.py and d.py, the last through a match that ignores case.
  // zorblax then gives a.py and c.py, but c.py already has its place, so only a.py is added.
  EXPECT_EQ(f.relative(structural_discover(f.context)), (std::vector<std::string>{"b.py", "c.py", "d.py", "a.py"}));
}

// By signal alone b.py would come first, as the earlier candidate. The test file was already found
// by a builder, so it stays in front and is not listed twice.
TEST(StructuralDiscovery, SignalFileFoundByABuilderKeepsItsPlace) {
  Fixture f;
  f.changed("src/parser.py", "x = 1\n");
  f.candidate("b.py", "zorblax = 1\n");
  f.candidate("tests/test_parser.py", "zorblax = 2\n");
  f.context.signal_identifiers = {"zorblax"};
  EXPECT_EQ(f.relative(structural_discover(f.context)),
            (std::vector<std::string>{"tests/test_parser.py", "b.py"}));
}

// The files match three, two, two and one of the diff's words. The two equal scores keep candidate
// order, so a limit of 3 leaves out one.py, and none.py has no match at all. A limit of 0, or a
// diff whose words match no file, gives an empty answer.
TEST(LexicalBm25, BestFilesFirstUpToTopK) {
  Fixture f;
  f.changed("main.py", "x = 1\n");
  f.candidate("one.py", "alpha = 1\n");
  f.candidate("three.py", "alpha beta gamma\n");
  f.candidate("none.py", "delta\n");
  f.candidate("two.py", "alpha beta\n");
  f.candidate("two_again.py", "alpha beta\n");
  f.context.diff_text = "+Alpha BETA gamma xy\n";
  EXPECT_EQ(f.relative(lexical_bm25_discover(f.context, 3)),
            (std::vector<std::string>{"three.py", "two.py", "two_again.py"}));
  EXPECT_EQ(f.relative(lexical_bm25_discover(f.context, 1)), std::vector<std::string>{"three.py"});
  EXPECT_TRUE(lexical_bm25_discover(f.context, 0).empty());
  f.context.diff_text = "+a = bb\n";
  EXPECT_TRUE(lexical_bm25_discover(f.context, 3).empty());
}

TEST(LexicalBm25, AnyCaseMatches) {
  Fixture f;
  f.changed("main.py", "x = 1\n");
  f.candidate("quiet.py", "other words\n");
  f.candidate("shouted.py", "FROBNICATE\n");
  f.context.diff_text = "+FrobNicate()\n";
  EXPECT_EQ(f.relative(lexical_bm25_discover(f.context, 3)), std::vector<std::string>{"shouted.py"});
}

// The classic BM25 weight turns negative for a term found in every document: with 2 of 2 files it
// is ln(0.5 / 2.5), about -1.6. A source that used it and kept only positive scores would lose
// both files.
TEST(LexicalBm25, TermInEveryDocumentStillScores) {
  Fixture f;
  f.changed("main.py", "x = 1\n");
  f.candidate("a.py", "common\n");
  f.candidate("b.py", "common\n");
  f.context.diff_text = "+common\n";
  EXPECT_EQ(f.relative(lexical_bm25_discover(f.context, 5)), (std::vector<std::string>{"a.py", "b.py"}));
}

// Names come out lower-cased, with modifiers such as export, pub(crate) and public static passed
// over, as is Go's method receiver. Parameters are not definitions, so x, a and r are absent.
TEST(ReverseReference, DefinedNames) {
  const std::string text =
      "export const LIMIT = 3\ndef parse_config(x):\n  pub(crate) fn Build() {}\n"
      "  public static int countAll(int a) {\nclass ParseConfig:\nfunc (r *Repo) Load() {}\n";
  EXPECT_EQ(defined_names(text),
            (std::unordered_set<std::string>{"limit", "parse_config", "build", "countall", "parseconfig", "load"}));
}

// A file that mentions both the changed file's stem and one of its names goes ahead of a file with
// the name alone, though a_names.py is the earlier candidate. The stem by itself is not enough:
// stem_only.py is left out.
TEST(ReverseReference, StemListBeforeNameList) {
  Fixture f;
  f.changed("parser.py", "def parse_config(x):\n    return x\n");
  f.candidate("a_names.py", "parse_config()\n");
  f.candidate("z_stem.py", "import parser\nparser.parse_config()\n");
  f.candidate("other.py", "nothing here\n");
  f.candidate("stem_only.py", "parser\n");
  EXPECT_EQ(f.relative(reverse_reference_discover(f.context)),
            (std::vector<std::string>{"z_stem.py", "a_names.py"}));
}

TEST(ReverseReference, NamesCompareLowerCased) {
  Fixture f;
  f.changed("a.py", "class ParseConfig:\n    pass\n");
  f.candidate("user.py", "x = PARSECONFIG()\n");
  EXPECT_EQ(f.relative(reverse_reference_discover(f.context)), std::vector<std::string>{"user.py"});
}

// Without the stem, a name counts only while at most 64 documents hold it. At 64 all of them are
// returned; at 65 the name is dropped and the answer is empty, not cut to 64.
TEST(ReverseReference, RareNamesOnlyWithoutAStemHit) {
  for (const int documents : {64, 65}) {
    Fixture f;
    f.changed("a.py", "class Zorbify:\n    pass\n");
    for (int i = 0; i < documents; ++i) f.candidate("u" + std::to_string(1000 + i) + ".py", "zorbify\n");
    const size_t expected = documents <= 64 ? documents : 0;
    EXPECT_EQ(reverse_reference_discover(f.context).size(), expected) << documents;
  }
}

// The 256 paths are a cut on the final answer, apart from the limit on how common a name may be,
// so the test needs a case that gets past that one first.
TEST(ReverseReference, AnswerStopsAt256Paths) {
  Fixture f;
  f.changed("a.py", "def zorbify():\n    pass\n");
  for (int i = 0; i < 300; ++i) {
    f.candidate("s" + std::to_string(1000 + i) + ".py", "zorbify\n");
  }
  // Every name is found in 300 documents: only a stem could bring them in, and a.py has none.
  EXPECT_TRUE(reverse_reference_discover(f.context).empty());
  // Here every candidate also mentions the stem engine, so the common name no longer shuts them
  // out. The first 256 of the 300 are kept in candidate order, s1000 up to 1000 + 255 = s1255.
  Fixture g;
  g.changed("engine.py", "def zorbify():\n    pass\n");
  for (int i = 0; i < 300; ++i) g.candidate("s" + std::to_string(1000 + i) + ".py", "engine.zorbify\n");
  std::vector<std::string> answer = g.relative(reverse_reference_discover(g.context));
  ASSERT_EQ(answer.size(), kReverseReferenceLimit);
  EXPECT_EQ(answer.front(), "s1000.py");
  EXPECT_EQ(answer.back(), "s1255.py");
}

// A source that answers fixed paths, for the merge and the withholding rules.
class FixedSource : public DiscoverySource {
 public:
  // The name is held as a view, so its characters must outlive the source; the tests pass string
  // literals.
  FixedSource(std::string_view name, std::vector<std::string> paths) : name_(name), paths_(std::move(paths)) {}
  std::vector<std::string> discover(const DiscoveryContext&) const override { return paths_; }
  std::string_view name() const override { return name_; }

 private:
  std::string_view name_;
  std::vector<std::string> paths_;
};

// a//b.py and a/b.py are the same path by components. The spelling and the credit of the source
// that comes first are kept, and the second source adds only c.py.
TEST(Ensemble, FirstSourceWinsAndEqualPathsMerge) {
  Fixture f;
  const std::string root = f.root.path();
  std::vector<SourcePtr> sources;
  sources.push_back(std::make_unique<FixedSource>("one", std::vector<std::string>{root + "/b.py", root + "/a//b.py"}));
  sources.push_back(std::make_unique<FixedSource>("two", std::vector<std::string>{root + "/a/b.py", root + "/c.py"}));
  TaggedPaths merged = run_ensemble(EnsembleDiscovery(std::move(sources)), f.context);
  EXPECT_EQ(f.relative(merged.paths), (std::vector<std::string>{"b.py", "a//b.py", "c.py"}));
  ASSERT_EQ(merged.files.size(), 3u);
  EXPECT_EQ(merged.files[1].source, "one");
  EXPECT_EQ(merged.files[2].source, "two");
}

// Paths are held back for a key-like name, for either ignore file, for lying inside .git or for
// lying outside the root. src/ok.py passes though it is never written, so the file need not exist.
// The listed .pem stays because it equals a candidate, despite the extra "./" in the source's
// spelling.
TEST(Ensemble, WithheldPathsLeaveTheAnswer) {
  Fixture f;
  f.root.write(".gitignore", "build/\n");
  f.root.write(".tavolin/ignore", "vendor/\n");
  // A listed candidate was judged when it was listed, however a source spells it.
  f.candidate("certs/listed.pem", "kept\n");
  const std::string root = f.root.path();
  std::vector<SourcePtr> sources;
  sources.push_back(std::make_unique<FixedSource>(
      "one", std::vector<std::string>{root + "/keys/id_rsa", root + "/build/out.py", root + "/vendor/lib.py",
                                      root + "/.git/config", "/elsewhere/server.pem", root + "/src/ok.py",
                                      root + "/certs/./listed.pem"}));
  TaggedPaths merged = run_ensemble(EnsembleDiscovery(std::move(sources)), f.context);
  EXPECT_EQ(f.relative(merged.paths), (std::vector<std::string>{"src/ok.py", "certs/./listed.pem"}));
}

TEST(Ensemble, StoppedRunAnswersNothing) {
  Fixture f;
  f.candidate("a.py", "x\n");
  std::vector<SourcePtr> sources;
  sources.push_back(std::make_unique<FixedSource>("one", f.context.candidates));
  const EnsembleDiscovery ensemble(std::move(sources));
  const resource::BudgetHandle budget = resource::RunBudget::unbounded();
  // The scope makes this budget the current one for the runs below. The run before the flag is set
  // shows that the source does answer, so the later empty result comes from the stop alone.
  resource::BudgetScope installed(budget);
  EXPECT_EQ(run_ensemble(ensemble, f.context).paths, f.context.candidates);
  budget->cancel_flag()->store(true);
  const TaggedPaths stopped = run_ensemble(ensemble, f.context);
  EXPECT_TRUE(stopped.paths.empty());
  EXPECT_TRUE(stopped.files.empty());
}

// Both the structural source and the pairing source can find the test file. The structural source
// comes earlier and gets the credit while its test builder is on; once that is switched off, the
// same path is credited to test_pairing.
TEST(Ensemble, DefaultSourcesCreditTestPairingFirst) {
  Fixture f;
  f.changed("src/foo.py", "def frobnicate():\n    pass\n");
  f.candidate("tests/test_foo.py", "frobnicate()\n");
  f.candidate("other.py", "unrelated\n");
  f.context.diff_text = "+def frobnicate():\n";
  EnsembleDiscovery three = ensemble_sources(1, false);
  ASSERT_EQ(three.sources().size(), 3u);
  TaggedPaths merged = run_ensemble(three, f.context);
  EXPECT_EQ(f.relative(merged.paths), std::vector<std::string>{"tests/test_foo.py"});
  EXPECT_EQ(merged.files.at(0).source, "structural");

  ScopedEnv disabled("TAVOLIN_DISABLE_BUILDERS", "test");
  merged = run_ensemble(three, f.context);
  ASSERT_EQ(merged.files.size(), 1u);
  EXPECT_EQ(merged.files[0].source, "test_pairing");
  // The true flag appends reverse_reference as the fourth source. The file it would find is
  // already in the answer, so the merged paths stay the same.
  EnsembleDiscovery four = ensemble_sources(0, true);
  ASSERT_EQ(four.sources().size(), 4u);
  EXPECT_EQ(four.sources().back()->name(), "reverse_reference");
  EXPECT_EQ(four.discover(f.context), merged.paths);
}

TEST(Ensemble, SameAnswerAtAnyThreadCount) {
  Fixture f;
  f.changed("src/engine.py", "def frobnicate():\n    pass\nclass Gizmo:\n    pass\n");
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    f.candidate("m" + n + "/test_engine.py", "frobnicate gizmo w" + n + "\n");
    f.candidate("m" + n + "/use.py", i % 3 == 0 ? "import engine\nengine.frobnicate()\n" : "gizmo " + n + "\n");
  }
  f.context.diff_text = "+def frobnicate():\n+class Gizmo:\n";
  f.context.signal_identifiers = {"frobnicate", "gizmo", "w7"};
  const EnsembleDiscovery ensemble = ensemble_sources(5, true);
  // Each run gets a fresh context with the same inputs, so nothing computed under one thread count
  // can be reused by the next. The arena caps the number of threads for parallel work started
  // inside execute.
  auto run_with = [&](int threads) {
    DiscoveryContext context;
    context.root = f.context.root;
    context.changed = f.context.changed;
    context.candidates = f.context.candidates;
    context.diff_text = f.context.diff_text;
    context.signal_identifiers = f.context.signal_identifiers;
    tbb::task_arena arena(threads);
    return arena.execute([&] { return run_ensemble(ensemble, context); });
  };
  const TaggedPaths single = run_with(1);
  // Guards against a hollow pass, since empty answers would also be equal at every thread count.
  EXPECT_GT(single.paths.size(), 40u);
  for (int threads : {2, 4, 8}) {
    const TaggedPaths many = run_with(threads);
    EXPECT_EQ(many.paths, single.paths) << threads;
    EXPECT_EQ(many.files, single.files) << threads;
  }
}

}  // namespace
}  // namespace tavolin::discovery
