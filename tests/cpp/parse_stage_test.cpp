// The parse stage: batches, the budget checks, the fragment caps with their
// priority fragments, excerpts of generated files and the request-wide seen set.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "fragmentation/parse_stage.hpp"
#include "git/watched_command.hpp"
#include "git_fixture.hpp"
#include "identifiers/identifiers.hpp"
#include "parsers/parse_health.hpp"
#include "resource/limits.hpp"
#include "source/content_cache.hpp"
#include "util/lines.hpp"

namespace tavolin::fragmentation {
namespace {

using resource::LimitReason;
using testing::TempDir;
using types::Fragment;

// A test strategy: every run of non-blank lines is one "function" fragment
// named by its first word.
class BlockStrategy final : public parsers::ParserStrategy {
 public:
  bool can_parse(std::string_view, std::string_view) const override { return true; }
  // Scans with two indexes: i is the first line of a run, counted from 0, and end stops one past
  // its last line. For the text of blocks({2, 3}) the runs cover indexes 0 to 1 and 3 to 5.
  std::vector<Fragment> parse(const SharedText& path, std::string_view content) const override {
    std::vector<Fragment> out;
    std::vector<std::string_view> lines = util::split_lines(content);
    for (size_t i = 0; i < lines.size();) {
      if (lines[i].empty()) {
        ++i;
        continue;
      }
      size_t end = i;
      std::string text;
      while (end < lines.size() && !lines[end].empty()) text.append(lines[end++]).push_back('\n');
      Fragment f;
      // A line without a space makes find return npos, so substr takes the whole line and a single
      // word names the fragment.
      f.symbol = std::string(lines[i].substr(0, lines[i].find(' ')));
      // Ids hold lines counted from 1 with both ends included. The start needs + 1, while end, one
      // past the last index, already equals the last line's number: indexes 3 to 5 have end 6 and
      // give 4..6.
      f.id = types::fragment_id(path, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(end));
      f.identifiers = identifiers::identifier_set(text, 3);
      f.content = make_shared_text(text);
      f.kind = types::FragmentKind::Function;
      out.push_back(std::move(f));
      i = end;
    }
    return out;
  }
};

// Declines every file, or accepts every file and finds nothing.
class NothingStrategy final : public parsers::ParserStrategy {
 public:
  explicit constexpr NothingStrategy(bool accepts) : accepts_(accepts) {}
  bool can_parse(std::string_view, std::string_view) const override { return accepts_; }
  std::vector<Fragment> parse(const SharedText&, std::string_view) const override {
    // Makes the running test fail if the chain calls parse after can_parse said no; ADD_FAILURE
    // does not abort, so the test's other checks still run.
    if (!accepts_) ADD_FAILURE() << "a declining strategy was asked to parse";
    return {};
  }

 private:
  bool accepts_;
};

// The strategy, the array and the chain have static storage, so tests can share them without
// managing their lifetime. The strategy keeps no state, which lets several threads parse with it
// at once.
const BlockStrategy kBlockStrategy;
const parsers::ParserStrategy* const kBlocksArray[] = {&kBlockStrategy};
const ParserChain kBlocks = kBlocksArray;

// Blocks of the given lengths, one blank line between them; block k's lines
// read "b<k> line <n>".
std::string blocks(const std::vector<int>& lengths) {
  std::string text;
  for (size_t k = 0; k < lengths.size(); ++k) {
    if (k > 0) text += "\n";
    for (int n = 0; n < lengths[k]; ++n) text += "b" + std::to_string(k) + " line " + std::to_string(n) + "\n";
  }
  return text;
}

// The line range of a fragment id without its path, so that tests can compare whole lists of
// ranges with one EXPECT_EQ.
struct Span {
  uint32_t start, end;
  bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) { return os << s.start << ".." << s.end; }

// Keeps the order of the fragments, so comparing the result checks the output order as well as the
// ranges.
std::vector<Span> spans(const std::vector<Fragment>& fragments) {
  std::vector<Span> out;
  for (const Fragment& f : fragments) out.push_back({f.id.start, f.id.end});
  return out;
}

// GoogleTest builds a new fixture for each test, so tests share no state. Within one test,
// repeated calls of parse share the budget and the seen set: counters add up, and an id produced
// once is not produced again until seen is cleared.
class ParseStage : public ::testing::Test {
 protected:
  std::vector<Fragment> parse(const std::vector<std::string>& files, bool must_parse = false,
                              const std::vector<git::DiffHunk>& hunks = {}, ParserChain chain = kBlocks) {
    ParseRequest request;
    request.files = files;
    request.root = dir.path();
    request.must_parse = must_parse;
    request.hunks = hunks;
    request.budget = budget;
    request.strategies = chain;
    return parse_files(request, seen);
  }

  TempDir dir;
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  types::FragmentIdSet seen;
};

TEST_F(ParseStage, AnEmptyListChangesNothing) {
  EXPECT_TRUE(parse({}).empty());
  EXPECT_EQ(budget->counters(), resource::RunCounters{});
  EXPECT_TRUE(budget->reasons().empty());
}

TEST_F(ParseStage, OutputInFileOrderAndEveryIdOncePerRequest) {
  dir.write("a.txt", blocks({2, 3}));
  dir.write("b.txt", blocks({1}));
  // The files are listed out of name order and mix an absolute path with one relative to the root,
  // so the checks below show that the output follows the list and that neither spelling is
  // rewritten.
  const std::vector<std::string> files = {dir / "b.txt", "a.txt"};
  std::vector<Fragment> first = parse(files);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(*first[0].id.path, dir / "b.txt");
  EXPECT_EQ(*first[1].id.path, "a.txt");  // the path exactly as given
  EXPECT_EQ(spans(first), (std::vector<Span>{{1, 1}, {1, 2}, {4, 6}}));
  // A fragment kept whole leaves this stage without a token count; the excerpt test below shows
  // the case where one is filled in.
  EXPECT_EQ(first[1].token_count, 0u);
  EXPECT_EQ(budget->counters().parsed_files, 2u);
  EXPECT_EQ(budget->counters().source_bytes, blocks({2, 3}).size() + blocks({1}).size());
  EXPECT_TRUE(parse(files).empty());  // the same seen set: already produced
  EXPECT_EQ(parse({"a.txt", "a.txt"}).size(), 0u);
  // Forgetting the earlier ids makes the next call start afresh, so its 2 fragments, not 4, show
  // that duplicates are also dropped within a single call.
  seen.clear();
  EXPECT_EQ(parse({"a.txt", "a.txt"}).size(), 2u);  // a file listed twice contributes once
}

TEST_F(ParseStage, TheChainTakesTheFirstStrategyThatFindsSomething) {
  dir.write("a.txt", blocks({2}));
  dir.write("blank.txt", "\n\n");
  const NothingStrategy declining(false), finding_nothing(true);
  // The order matters: the first strategy must be passed over without a parse call, the second
  // accepts but returns nothing, and the third gives the one fragment of a.txt. blank.txt yields
  // nothing from any of them, and that records no limit.
  const parsers::ParserStrategy* const chain[] = {&declining, &finding_nothing, &kBlockStrategy};
  EXPECT_EQ(parse({"a.txt", "blank.txt"}, false, {}, chain).size(), 1u);
  EXPECT_TRUE(budget->reasons().empty());
}

TEST_F(ParseStage, ALossyFileIsParsedAndRecorded) {
  // The byte E9 would start a three-byte UTF-8 sequence, but a space follows, so it is invalid.
  // That one byte becomes the three bytes EF BF BD, the replacement character U+FFFD, and the rest
  // of the line is kept.
  dir.write("sub/latin1.txt", "caf\xE9 x\n");
  std::vector<Fragment> out = parse({dir / "sub/latin1.txt"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(*out[0].content, "caf\xEF\xBF\xBD x\n");
  // The file was given by its absolute path, yet the record names it relative to the root.
  EXPECT_EQ(budget->limited_files(),
            (std::vector<resource::LimitedFile>{{"sub/latin1.txt", LimitReason::NonUtf8Content}}));
}

TEST(ParseStageBytes, ARootThatIsNotUtf8KeepsItsBytesInPathsAndLabels) {
  TempDir parent;
  // The byte FF never occurs in valid UTF-8, so this directory name cannot be decoded. The test
  // needs a file system that accepts such names.
  const std::string root = parent / "r\xFF";
  parent.write("r\xFF/a.txt", "caf\xE9 x\n");
  const std::vector<std::string> files = {root + "/a.txt"};
  ParseRequest request;
  request.files = files;
  request.root = root;
  request.budget = resource::RunBudget::from_timeout(300);
  request.strategies = kBlocks;
  types::FragmentIdSet seen;
  std::vector<Fragment> out = parse_files(request, seen);
  ASSERT_EQ(out.size(), 1u);
  // The id must carry the path byte for byte; a replaced byte would make it name a file that does
  // not exist.
  EXPECT_EQ(*out[0].id.path, root + "/a.txt");
  EXPECT_EQ(request.budget->limited_files(),
            (std::vector<resource::LimitedFile>{{"a.txt", LimitReason::NonUtf8Content}}));
  // With the invalid byte below the root it remains in the relative label, where it is replaced by
  // U+FFFD. In the record above it belonged to the root and vanished with that prefix.
  EXPECT_EQ(ledger_path(parent.path() + "/x\xFF/b.txt", parent.path()), "x\xEF\xBF\xBD/b.txt");
}

TEST_F(ParseStage, UnloadableFilesAreRecordedAndAbsent) {
  dir.write("big.txt", std::string(100001, 'x'));
  dir.write("ok.txt", "x\n");
  EXPECT_EQ(parse({"big.txt", "missing.txt", "ok.txt"}).size(), 1u);
  // The oversized file leaves a record, but the missing one is skipped without any. Neither counts
  // as parsed, and neither keeps ok.txt from being parsed after them.
  EXPECT_EQ(budget->limited_files(), (std::vector<resource::LimitedFile>{{"big.txt", LimitReason::FileTooLarge}}));
  EXPECT_EQ(budget->counters().parsed_files, 1u);
}

TEST_F(ParseStage, AGeneratedFileKeepsItsFiveLongestAndKubernetesHeaders) {
  // Eight blocks: two short manifest headers and six of lengths 3..8.
  std::string text = "apiVersion: v1\n\nkind: Service\nmetadata:\n\n" + blocks({3, 8, 4, 7, 5, 6});
  dir.write("deploy/generated/manifest.yaml", text);
  std::vector<Fragment> out = parse({"deploy/generated/manifest.yaml"});
  EXPECT_EQ(spans(out), (std::vector<Span>{{1, 1}, {3, 4}, {10, 17}, {19, 22}, {24, 30}, {32, 36}, {38, 43}}));
  EXPECT_TRUE(budget->limited_files().empty());  // generated files are not recorded
}

TEST_F(ParseStage, LongFragmentsOfGeneratedFilesBecomeExcerpts) {
  std::string text = "intro\n\n";
  for (int n = 0; n < 45; ++n) text += "long_function line " + std::to_string(n) + "\n";
  text += "\n" + blocks({30});
  dir.write("api.pb.go", text);
  std::vector<Fragment> out = parse({"api.pb.go"});
  ASSERT_EQ(out.size(), 3u);
  const Fragment& excerpt = out[1];
  EXPECT_EQ((Span{excerpt.id.start, excerpt.id.end}), (Span{3, 32}));
  EXPECT_TRUE(excerpt.content_view().ends_with("long_function line 29\n# ... [15 more lines]"));
  // 30 source lines and the marker line, which has no newline after it.
  EXPECT_EQ(util::line_count(excerpt.content_view()), 31u);
  EXPECT_EQ(excerpt.symbol, "long_function");
  EXPECT_EQ(excerpt.kind, types::FragmentKind::Function);
  // The word "more" occurs in the marker and nowhere in the source, so finding it shows that the
  // identifiers were taken from the excerpt's text and not carried over from the full block.
  EXPECT_TRUE(excerpt.identifiers.contains("more"));
  EXPECT_GT(excerpt.token_count, 40u);
  // The boundary case: a block of exactly 30 lines is not cut, and like other whole fragments it
  // has no token count.
  EXPECT_EQ((Span{out[2].id.start, out[2].id.end}), (Span{49, 78}));  // 30 lines stay whole
  EXPECT_EQ(out[2].token_count, 0u);
}

TEST_F(ParseStage, MustParseSkipsTheGeneratedRulesAndTheBudgetChecks) {
  std::string text;
  for (int n = 0; n < 45; ++n) text += "f line\n";
  // Seven blocks, the first of 45 lines: enough to trigger both the limit of five fragments and
  // the excerpt if the rules for generated files applied.
  dir.write("api.pb.go", text + "\n" + blocks({1, 1, 1, 1, 1, 1}));
  // Sets up two reasons to stop, a recorded deadline and a raised cancel flag. The parse with
  // must_parse has to go through despite both.
  budget->record_limit(LimitReason::Deadline);
  ASSERT_TRUE(resource::CancelFlag(budget->cancel_flag()));
  budget->cancel_flag()->store(true);
  std::vector<Fragment> out = parse({"api.pb.go"}, true);
  ASSERT_EQ(out.size(), 7u);
  EXPECT_EQ(out[0].id.end, 45u);
  // The seen set alone would not explain an empty result: without must_parse the long block would
  // become an excerpt with the unseen id 1..30. Nothing comes back because the budget checks now
  // apply.
  EXPECT_TRUE(parse({"api.pb.go"}).empty());
}

TEST_F(ParseStage, ACancelledRunEndsTheStageBeforeLoading) {
  dir.write("a.txt", "x\n");
  budget->cancel_flag()->store(true);
  EXPECT_TRUE(parse({"a.txt"}).empty());
  // The stage itself records the reason; the test raised nothing but the flag.
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::Cancelled});
  EXPECT_EQ(budget->counters().parsed_files, 0u);
}

TEST_F(ParseStage, TheDefaultStrategiesExcerptAGeneratedFunctionAndRecordItsHealth) {
  std::string text = "import os\n\n\ndef long_function():\n";
  for (int n = 1; n < 45; ++n) text += "    x" + std::to_string(n) + " = " + std::to_string(n) + "\n";
  dir.write("gen/generated/model.py", text);
  std::vector<Fragment> out = parse({dir / "gen/generated/model.py"}, false, {}, parsers::STRATEGIES);
  auto function = std::find_if(out.begin(), out.end(), [](const Fragment& f) { return f.symbol == "long_function"; });
  ASSERT_NE(function, out.end());
  EXPECT_EQ((Span{function->id.start, function->id.end}), (Span{4, 33}));
  EXPECT_TRUE(function->content_view().ends_with("    x29 = 29\n# ... [15 more lines]"));
  EXPECT_EQ(function->kind, types::FragmentKind::Function);
  EXPECT_LE(out.size(), 5u);
  // Parses the full source directly, apart from the stage, to show that the text itself has no
  // syntax trouble and that the excerpt comes from the rules for generated files alone.
  EXPECT_EQ(parsers::tree_sitter_strategy::parse_outcome("model.py", text).kind,
            parsers::tree_sitter_strategy::ParseOutcome::Kind::Clean);
}

// The block fragments of files under a byte limit, on `threads` threads
// (batches of as many files).
std::vector<Fragment> parse_under_byte_limit(const TempDir& dir, const std::vector<std::string>& files,
                                             uint64_t max_source_bytes, int threads, resource::BudgetHandle& budget) {
  resource::ResourceLimits limits;
  limits.max_source_bytes = max_source_bytes;
  // The budget is handed back through the reference parameter, so the caller can read its counters
  // and reasons after the parse.
  budget = resource::RunBudget::create(limits, 300);
  types::FragmentIdSet seen;
  std::vector<Fragment> out;
  tbb::task_arena arena(threads);
  // execute returns after the lambda has finished, so capturing locals by reference is fine and
  // out is complete when it is returned.
  arena.execute([&] {
    ParseRequest request;
    request.files = files;
    request.root = dir.path();
    request.budget = budget;
    request.strategies = kBlocks;
    out = parse_files(request, seen);
  });
  return out;
}

TEST(ParseStageBytes, TheBatchThatCrossesTheByteLimitIsStillParsed) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    dir.write("f" + std::to_string(i) + ".txt", std::string(99, 'a' + i) + "\n");
    files.push_back("f" + std::to_string(i) + ".txt");
  }
  resource::BudgetHandle budget;
  // One thread means batches of one file of 100 bytes. The total is 0 and then 100 before the
  // first two batches, both under 150, so both are parsed; at 200 the third is refused.
  std::vector<Fragment> out = parse_under_byte_limit(dir, files, 150, 1, budget);
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(budget->counters().source_bytes, 200u);
  EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::TotalByteLimit});
  // Reaching the byte limit is recorded as a reason but does not mark the whole run as stopped.
  EXPECT_FALSE(budget->stopped());
}

// The changed files, parsed whole, already passed the limit: the discovered
// files' parse loads and charges nothing, on one thread or four.
TEST(ParseStageBytes, ALimitPassedBeforeTheFirstBatchLoadsNothing) {
  TempDir dir;
  dir.write("changed.txt", std::string(199, 'c') + "\n");
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    dir.write("f" + std::to_string(i) + ".txt", std::string(99, 'a' + i) + "\n");
    files.push_back("f" + std::to_string(i) + ".txt");
  }
  // Each thread count gets a new budget and seen set, since charges or ids left from the first
  // round would decide the second.
  for (int threads : {1, 4}) {
    resource::ResourceLimits limits;
    limits.max_source_bytes = 150;
    resource::BudgetHandle budget = resource::RunBudget::create(limits, 300);
    types::FragmentIdSet seen;
    std::vector<Fragment> changed, discovered;
    tbb::task_arena arena(threads);
    arena.execute([&] {
      ParseRequest request;
      const std::vector<std::string> changed_files = {"changed.txt"};
      request.files = changed_files;
      request.root = dir.path();
      request.budget = budget;
      request.strategies = kBlocks;
      request.must_parse = true;
      changed = parse_files(request, seen);
      // The same request, budget and seen set go on to the second parse, so it starts with the 200
      // bytes already charged against a limit of 150.
      request.files = files;
      request.must_parse = false;
      discovered = parse_files(request, seen);
    });
    EXPECT_EQ(changed.size(), 1u);
    EXPECT_TRUE(discovered.empty()) << threads;
    EXPECT_EQ(budget->counters().source_bytes, 200u);
    EXPECT_EQ(budget->counters().parsed_files, 1u);
    EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::TotalByteLimit});
    EXPECT_FALSE(budget->stopped());
  }
}

// Four threads take files of the next batch before the one before it is
// charged; when the check before that batch fails, what they loaded is
// dropped and records nothing (f113 is not UTF-8).
TEST(ParseStageBytes, FilesTakenAheadOfARefusedBatchLeaveNoTrace) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".txt";
    // Both forms are 100 bytes long, so the invalid byte in the file at index 13 does not shift
    // the point where the limit is crossed.
    dir.write(name, i == 13 ? std::string(98, 'x') + "\xff\n" : std::string(99, 'a' + i % 26) + "\n");
    files.push_back(name);
  }
  // Which files the threads load ahead depends on timing, so the run is repeated to give a leak
  // more chances to show.
  for (int round = 0; round < 20; ++round) {
    resource::BudgetHandle budget;
    std::vector<Fragment> out = parse_under_byte_limit(dir, files, 950, 4, budget);
    // Batches hold four files, 400 bytes. The checks before the first three see 0, 400 and 800,
    // under 950; the fourth sees 1200 and is refused. That leaves 12 files, and index 13 falls in
    // the refused batch, so its encoding must not be recorded.
    ASSERT_EQ(out.size(), 12u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(*out[i].id.path, files[i]);
    EXPECT_EQ(budget->counters().source_bytes, 1200u);
    EXPECT_EQ(budget->counters().parsed_files, 12u);
    EXPECT_TRUE(budget->limited_files().empty());
    EXPECT_EQ(budget->reasons(), std::set<LimitReason>{LimitReason::TotalByteLimit});
  }
}

TEST(ParseStageBatches, ManyFilesOnAllThreads) {
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 300; ++i) {
    dir.write("d/f" + std::to_string(i) + ".txt", blocks({1 + i % 4, 2}));
    files.push_back(dir / ("d/f" + std::to_string(i) + ".txt"));
  }
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  types::FragmentIdSet seen;
  ParseRequest request;
  request.files = files;
  request.root = dir.path();
  request.budget = budget;
  request.strategies = kBlocks;
  std::vector<Fragment> out = parse_files(request, seen);
  ASSERT_EQ(out.size(), 600u);
  // Each file has two blocks, so fragments 2k and 2k + 1 must come from file k. This checks that
  // the order of the list survives parallel parsing.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(*out[i].id.path, files[i / 2]);
  EXPECT_EQ(budget->counters().parsed_files, 300u);
}

// Revision blobs, some already read by the request and the rest through its
// one reader, loaded on several threads: each file has its blob's text, in order.
TEST(ParseStageBatches, RevisionBlobsOnAllThreadsShareTheReader) {
  testing::GitRepo repo;
  const std::string root = std::filesystem::canonical(repo.path()).string();
  std::vector<std::string> files;
  std::unordered_map<std::string, std::string> kept;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    repo.write(name, "committed " + std::to_string(i) + "\n");
    files.push_back(root + "/" + name);
    // Files with even numbers get a text that differs from both their commit and their disk
    // content, so the fragment's text tells which source was used.
    if (i % 2 == 0) kept[files.back()] = "kept " + std::to_string(i) + "\n";
  }
  repo.commit("files");
  // Overwrites the working tree after the commit; a file wrongly read from disk would show "on
  // disk".
  for (int i = 0; i < 40; ++i) repo.write("f" + std::to_string(i) + ".txt", "on disk\n");
  // The request holds plain pointers to the reader and to read_texts, so both must stay alive
  // until the parse returns.
  git::WatchedCommand reader(root);
  const source::ContentCache read_texts(kept);
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  ParseRequest request;
  request.files = files;
  request.root = root;
  request.revisions = {"HEAD"};
  request.reader = &reader;
  request.read_texts = &read_texts;
  request.budget = budget;
  request.strategies = kBlocks;
  std::vector<Fragment> out;
  tbb::task_arena(4).execute([&] { out = parse_fresh_files(request); });
  ASSERT_EQ(out.size(), files.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(*out[i].id.path, files[i]);
    EXPECT_EQ(out[i].content_view(), (i % 2 == 0 ? "kept " : "committed ") + std::to_string(i) + "\n");
  }
  EXPECT_EQ(budget->counters().parsed_files, files.size());
}

// Each block twice, and, when `foreign`, a line of a file of another path
// that every parsed file names alike.
class RepeatingStrategy final : public parsers::ParserStrategy {
 public:
  explicit RepeatingStrategy(bool foreign) : foreign_(foreign) {}
  bool can_parse(std::string_view, std::string_view) const override { return true; }
  std::vector<Fragment> parse(const SharedText& path, std::string_view content) const override {
    std::vector<Fragment> blocks = kBlockStrategy.parse(path, content), out;
    // Puts each fragment directly after its twin, with the same id, so one of the two has to be
    // dropped.
    for (const Fragment& f : blocks) out.insert(out.end(), {f, f});
    if (foreign_) {
      // The copy keeps the content of this file's first block under an id shared by all files. For
      // a.txt that is two lines and for b.txt one, so comparing contents also shows which file's
      // copy was kept. The file must have at least one block.
      Fragment other = blocks.front();
      other.id = types::fragment_id(make_shared_text("elsewhere.txt"), 1, 1);
      out.push_back(std::move(other));
    }
    return out;
  }

 private:
  bool foreign_;
};

TEST(ParseStageFresh, TheSameFragmentsAsAFreshSeenSet) {
  TempDir dir;
  dir.write("a.txt", blocks({2, 3}));
  dir.write("b.txt", blocks({1, 1, 4}));
  const RepeatingStrategy repeating(false), foreign(true);
  const parsers::ParserStrategy* const repeating_chain[] = {&repeating};
  const parsers::ParserStrategy* const foreign_chain[] = {&foreign};
  struct Case {
    const char* what;
    std::vector<std::string> files;
    ParserChain chain;
    size_t expected;
  };
  // a.txt has 2 blocks and b.txt 3, which gives 5 however often files or fragments repeat. The
  // last case adds one more, because the foreign id is the same in both files and counts once.
  const std::vector<Case> cases = {
      {"distinct files", {"a.txt", "b.txt"}, kBlocks, 5},
      {"a file listed twice", {"a.txt", "b.txt", "a.txt"}, kBlocks, 5},
      {"repeats within a file", {"a.txt", "b.txt"}, repeating_chain, 5},
      {"a fragment of another path in every file", {"a.txt", "b.txt"}, foreign_chain, 6},
  };
  for (const Case& c : cases) {
    ParseRequest request;
    request.files = c.files;
    request.root = dir.path();
    request.budget = resource::RunBudget::from_timeout(300);
    request.strategies = c.chain;
    types::FragmentIdSet seen;
    const std::vector<Fragment> expected = parse_files(request, seen);
    // A new budget keeps the charges of the first parse from affecting the second, so the two runs
    // start equal.
    request.budget = resource::RunBudget::from_timeout(300);
    const std::vector<Fragment> fresh = parse_fresh_files(request);
    // The fixed count guards against both functions being wrong in the same way, which comparing
    // them with each other would miss.
    EXPECT_EQ(fresh.size(), c.expected) << c.what;
    ASSERT_EQ(fresh.size(), expected.size()) << c.what;
    for (size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_EQ(fresh[i].id, expected[i].id) << c.what << " " << i;
      EXPECT_EQ(fresh[i].content_view(), expected[i].content_view()) << c.what << " " << i;
    }
  }
}

TEST(ParseStageUnseen, TheSameFragmentsAsParseFilesAfterThoseAheadAndTheSeenSetLeftAsItWas) {
  TempDir dir;
  dir.write("a.txt", blocks({2, 3}));
  dir.write("b.txt", blocks({1, 1, 4}));
  const RepeatingStrategy repeating(false), foreign(true);
  const parsers::ParserStrategy* const repeating_chain[] = {&repeating};
  const parsers::ParserStrategy* const foreign_chain[] = {&foreign};
  struct Case {
    const char* what;
    std::vector<std::string> seen_files;  // parsed first, into the seen set
    std::vector<std::string> files;
    ParserChain chain;
    size_t expected;
  };
  // expected counts the new fragments alone. In the last case parsing a.txt has already produced
  // its 2 blocks and the foreign id, so just the 3 blocks of b.txt remain.
  const std::vector<Case> cases = {
      {"nothing seen", {}, {"a.txt", "b.txt"}, kBlocks, 5},
      {"a listed file seen", {"a.txt"}, {"a.txt", "b.txt"}, kBlocks, 3},
      {"a file seen and listed twice", {"b.txt"}, {"a.txt", "b.txt", "a.txt"}, kBlocks, 2},
      {"repeats within a file, one seen", {"b.txt"}, {"a.txt", "b.txt"}, repeating_chain, 2},
      {"a fragment of another path in every file", {"a.txt"}, {"a.txt", "b.txt"}, foreign_chain, 3},
  };
  for (const Case& c : cases) {
    ParseRequest request;
    request.root = dir.path();
    request.strategies = c.chain;
    types::FragmentIdSet seen;
    request.files = c.seen_files;
    request.budget = resource::RunBudget::from_timeout(300);
    const std::vector<Fragment> ahead = parse_files(request, seen);
    const size_t seen_before = seen.size();
    request.files = c.files;
    request.budget = resource::RunBudget::from_timeout(300);
    const std::vector<Fragment> unseen = parse_unseen_files(request, seen, ahead);
    // Has to be checked before parse_files runs below, since that call adds the new ids to the
    // same set. For the same reason parse_unseen_files must come first.
    EXPECT_EQ(seen.size(), seen_before) << c.what;
    request.budget = resource::RunBudget::from_timeout(300);
    // The fragments ahead come first, as they were, then the new ones.
    std::vector<Fragment> expected = ahead;
    for (Fragment& f : parse_files(request, seen)) expected.push_back(std::move(f));
    EXPECT_EQ(unseen.size(), ahead.size() + c.expected) << c.what;
    ASSERT_EQ(unseen.size(), expected.size()) << c.what;
    for (size_t i = 0; i < unseen.size(); ++i) {
      EXPECT_EQ(unseen[i].id, expected[i].id) << c.what << " " << i;
      EXPECT_EQ(unseen[i].content_view(), expected[i].content_view()) << c.what << " " << i;
    }
  }
}

// TAVOLIN_MAX_FRAGMENTS is read once per process: these checks run in a child
// process that sets it first.
bool check(bool ok, const char* what) {
  // Runs in the child process, where a GoogleTest failure would not reach the parent's results, so
  // the message goes to stderr and the outcome travels back as a bool.
  if (!ok) std::cerr << "failed: " << what << "\n";
  return ok;
}

bool caps_with_max_fragments_3() {
  // Must come before the first use of ParseLimits::get in this process, or the value would have no
  // effect.
  setenv("TAVOLIN_MAX_FRAGMENTS", "3", 1);
  TempDir dir;
  const std::string path = dir / "src/mod.txt";
  dir.write("src/mod.txt", blocks({1, 5, 2, 4, 3}));  // lines 1, 3-7, 9-10, 12-15, 17-19
  dir.write("three.txt", blocks({1, 1, 1}));
  dir.write("many.txt", blocks(std::vector<int>(31, 1)));
  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  auto parse = [&](const std::string& file, bool must_parse, std::vector<git::DiffHunk> hunks) {
    // A new set for each call, because the same file is parsed several times and its ids would
    // otherwise be dropped as already seen. The budget is shared instead, so limit records persist
    // between calls.
    types::FragmentIdSet seen;
    ParseRequest request;
    std::vector<std::string> files = {file};
    request.files = files;
    request.root = dir.path();
    request.must_parse = must_parse;
    request.hunks = hunks;
    request.budget = budget;
    request.strategies = kBlocks;
    return spans(parse_files(request, seen));
  };
  const SharedText hunk_path = make_shared_text(path);
  // Joining the results with &= evaluates each check even after a failure, so one run reports
  // everything that went wrong.
  bool ok = check(resource::ParseLimits::get().max_fragments == 3, "the cap is read");
  ok &= check(parse(dir / "three.txt", false, {}) == std::vector<Span>{{1, 1}, {3, 3}, {5, 5}}, "three stay");
  ok &= check(budget->limited_files().empty(), "no record at the cap");
  // The block lengths are 1, 5, 2, 4 and 3; the cap keeps 5, 4 and 3 and returns them in line
  // order.
  ok &= check(parse(path, false, {}) == std::vector<Span>{{3, 7}, {12, 15}, {17, 19}}, "three longest");
  ok &= check(budget->limited_files() == std::vector<resource::LimitedFile>{{"src/mod.txt", LimitReason::FragmentLimit}},
              "fragment_limit under the ledger path");
  // A hunk on line 9 protects block 9-10; a pure deletion at the file start protects line 1.
  ok &= check(parse(path, false, {{hunk_path, 9, 1, 9, 1}}) == std::vector<Span>{{3, 7}, {9, 10}, {12, 15}, {17, 19}},
              "touched by a hunk");
  ok &= check(parse(path, false, {{hunk_path, 0, 0, 1, 2}}) == std::vector<Span>{{1, 1}, {3, 7}, {12, 15}, {17, 19}},
              "pure deletion at the start");
  // The hunk names the same file by its relative path while the parse gets the absolute one. The
  // texts differ, so block 9-10 is not protected and three fragments remain.
  ok &= check(parse(path, false, {{make_shared_text("src/mod.txt"), 9, 1, 9, 1}}).size() == 3,
              "hunk paths compare as text");
  // With must_parse the cap is ten times larger, 10 x 3 = 30, so all five blocks stay; the next
  // check goes one over it and loses one fragment.
  ok &= check(parse(path, true, {}).size() == 5, "must_parse cap is 30");
  ok &= check(parse(dir / "many.txt", true, {}).size() == 30, "31 fragments over 10 x 3");
  return ok;
}

// Expects the default of 200 when the variable holds a value that cannot serve as a cap; the value
// itself labels a failure.
bool default_cap_for(const char* value) {
  setenv("TAVOLIN_MAX_FRAGMENTS", value, 1);
  return check(resource::ParseLimits::get().max_fragments == 200, value);
}

TEST(ParseStageCaps, MaxFragmentsFromTheEnvironment) {
  // The threadsafe style starts the test binary again for each child instead of continuing from a
  // fork. A forked child would inherit a limit already read by an earlier test, and setting the
  // variable would come too late.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The argument is evaluated first, so the temporary directory is gone before _Exit ends the
  // child without running static destructors. The exit code carries the result, and the empty
  // pattern accepts any stderr output. Each EXPECT_EXIT has its own child, so each value is read
  // afresh.
  EXPECT_EXIT(std::_Exit(caps_with_max_fragments_3() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(default_cap_for("0") ? 0 : 1), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(default_cap_for("many") ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavolin::fragmentation
