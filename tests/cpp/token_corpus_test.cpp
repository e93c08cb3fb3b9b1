// The token corpus and its disk cache: records keyed by object id, what is
// stored and read back, the sweep, and writers in several processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "git_fixture.hpp"
#include "platform/files.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"
#include "token_corpus/corpus.hpp"
#include "token_corpus/disk_cache.hpp"
#include "token_corpus/snapshot.hpp"
#include "source/source_reader.hpp"

namespace tavolin::token_corpus {
namespace {

using resource::CacheFile;
using resource::cache_bound;
using resource::kCacheFormatVersion;
using resource::kDefaultCacheMaxBytes;
using resource::kShardCount;
using resource::open_cache_dir;
using resource::scan_cache_dir;
using resource::ShardDirs;
using resource::sweep_shards;
using testing::GitRepo;
using testing::TempDir;
using test_support::ScopedEnv;
namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string blob_id(const GitRepo& repo, const std::string& path) {
  return testing::trimmed(repo.git("rev-parse HEAD:" + path));
}

// Sets a file's last-write time `seconds` into the past.
void age(const std::string& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

using TermCounts = std::unordered_map<std::string, uint32_t>;

TermCounts counts_of(const TermTable& terms) {
  TermCounts counts;
  for (const auto& [term, n] : terms) counts.emplace(term, n);
  return counts;
}

std::string serialized(const TermCounts& counts, uint32_t len) {
  TermTable terms;
  for (const auto& [term, n] : counts) terms.add(term, n);
  return serialize_stored_doc(terms, len);
}

const CorpusDoc* doc_of(const TokenCorpus& corpus, const std::string& path) {
  for (const CorpusDoc& doc : corpus) {
    if (doc.path == path) return &doc;
  }
  return nullptr;
}

TEST(StoredDocs, WhatParsesAsARecord) {
  struct Case {
    std::string json;
    bool parses;
  };
  const Case cases[] = {
      {R"({"len":3,"terms":[["abc",3]]})", true},
      {" {\"terms\":[],\"len\":0}\n", true},
      {R"([2,[["x",1],["y",1]]])", true},
      {R"({"len":1,"extra":{"a":[1,{"b":2}]},"terms":[["x",1]],"more":null})", true},
      {R"({"len":4294967295,"terms":[]})", true},
      {R"({"len":4294967296,"terms":[]})", false},
      {R"({"len":-1,"terms":[]})", false},
      {R"({"len":1.0,"terms":[]})", false},
      {R"({"len":1,"len":1,"terms":[]})", false},
      {R"({"len":1,"terms":[],"terms":[]})", false},
      {R"({"len":1})", false},
      {R"({"terms":[]})", false},
      {R"({"len":1,"terms":[["x"]]})", false},
      {R"({"len":1,"terms":[["x",1,2]]})", false},
      {R"({"len":1,"terms":[[1,"x"]]})", false},
      {R"({"len":1,"terms":{"x":1}})", false},
      {R"([1])", false},
      {R"([1,[],3])", false},
      {R"({"len":1,"terms":[]} x)", false},
      {R"({"len":3,"terms":[["abc",3]])", false},
      {"", false},
      {"3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_stored_doc(c.json).has_value(), c.parses) << c.json;
  std::optional<StoredDoc> doc = parse_stored_doc(R"([2,[["x",1],["y",1]]])");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->len, 2u);
  EXPECT_EQ(doc->terms, (std::vector<std::pair<std::string, uint32_t>>{{"x", 1}, {"y", 1}}));
}

// Records in and near the writer's own form read the same whichever way
// they are parsed: escapes, non-ASCII terms, repeated terms, leading zeros.
TEST(StoredDocs, TheWrittenFormAndItsNeighbours) {
  using Terms = std::vector<std::pair<std::string, uint32_t>>;
  struct Case {
    std::string json;
    std::optional<uint32_t> len;  // none: not a record
    Terms terms;
  };
  const Case cases[] = {
      {R"({"len":5,"terms":[["abc",3],["de_f",2]]})", 5, {{"abc", 3}, {"de_f", 2}}},
      {R"({"len":0,"terms":[]})", 0, {}},
      {R"({"len":2,"terms":[["x",1],["x",4]]})", 2, {{"x", 1}, {"x", 4}}},
      {R"({"len":1,"terms":[["a\"b",1]]})", 1, {{"a\"b", 1}}},
      {R"({"len":1,"terms":[["\u00e9t\u00e9",1]]})", 1, {{"\xC3\xA9t\xC3\xA9", 1}}},
      {"{\"len\":1,\"terms\":[[\"caf\xC3\xA9\",1]]}", 1, {{"caf\xC3\xA9", 1}}},
      {"{\"len\":1,\"terms\":[[\"caf\xE9\",1]]}", std::nullopt, {}},
      {"{\"len\":1,\"terms\":[[\"\xED\xA0\x80\",1]]}", std::nullopt, {}},
      {"{\"len\":1,\"terms\":[[\"\xC0\xAF\",1]]}", std::nullopt, {}},
      {"{\"len\":1,\"terms\":[[\"\xF4\x90\x80\x80\",1]]}", std::nullopt, {}},
      {"{\"len\":1,\"terms\":[[\"a\x7F\",1]]}", 1, {{"a\x7F", 1}}},
      {"{\"len\":1,\"terms\":[[\"\xF0\x9F\x98\x80x\",1]]}", 1, {{"\xF0\x9F\x98\x80x", 1}}},
      {R"({"len":1, "terms":[["x",1]]})", 1, {{"x", 1}}},
      {R"({"len":01,"terms":[]})", std::nullopt, {}},
      {R"({"len":1,"terms":[["x",01]]})", std::nullopt, {}},
      {R"({"len":1,"terms":[["x",4294967295]]})", 1, {{"x", 4294967295u}}},
      {R"({"len":1,"terms":[["x",4294967296]]})", std::nullopt, {}},
      {R"({"len":1,"terms":[["x",1],]})", std::nullopt, {}},
      {R"({"len":1,"terms":[["x",1]]}})", std::nullopt, {}},
      {R"({"len":1,"terms":[["x",1]]} )", 1, {{"x", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::optional<StoredDoc> doc = parse_stored_doc(c.json);
    ASSERT_EQ(doc.has_value(), c.len.has_value());
    if (!doc) continue;
    EXPECT_EQ(doc->len, *c.len);
    EXPECT_EQ(doc->terms, c.terms);
  }
  // A warm request reads a non-ASCII term's record without the general parser.
  EXPECT_TRUE(parse_written_form("{\"len\":1,\"terms\":[[\"caf\xC3\xA9\",1]]}"));
}

// A term table sums or replaces counts by term, keeps terms added with 0,
// and lists each term once in the order it was first added, through growth.
TEST(TermTables, CountsByTermInFirstAddedOrder) {
  TermTable terms;
  EXPECT_FALSE(terms.find("abc"));
  terms.add("abc", 2);
  terms.add("zero", 0);
  terms.add("abc", UINT32_MAX);
  terms.assign("set", 5);
  terms.assign("set", 1);
  EXPECT_EQ(terms.find("abc"), 1u);
  EXPECT_EQ(terms.find("zero"), 0u);
  EXPECT_TRUE(terms.contains("zero"));
  EXPECT_EQ(terms.find("set"), 1u);
  EXPECT_FALSE(terms.contains("ab"));
  for (int i = 0; i < 1000; ++i) terms.add("term_" + std::to_string(i), static_cast<uint32_t>(i));
  ASSERT_EQ(terms.size(), 1003u);
  std::vector<std::string_view> order;
  for (const auto& [term, n] : terms) order.push_back(term);
  EXPECT_EQ(std::vector<std::string_view>(order.begin(), order.begin() + 4),
            (std::vector<std::string_view>{"abc", "zero", "set", "term_0"}));
  EXPECT_EQ(order.back(), "term_999");
  EXPECT_EQ(terms.find("term_777"), 777u);
  EXPECT_EQ(terms.find("abc"), 1u);
}

// A table read where its layout lies answers as the table written, keeps
// its bytes alive, takes new terms as its own; bytes that are no whole
// layout of distinct, rightly placed terms are no table.
TEST(TermTables, ReadWhereTheirLayoutLies) {
  TermTable written;
  for (int i = 0; i < 300; ++i) written.add("term_" + std::to_string(i % 200), 1);
  std::string layout = "head";
  written.append_layout(layout);
  const size_t end = layout.size();
  layout += "tail";
  size_t at = 4;
  std::optional<TermTable> read = TermTable::from_layout(std::make_shared<const std::string>(layout), at);
  ASSERT_TRUE(read);
  EXPECT_EQ(at, end);
  EXPECT_TRUE(std::ranges::equal(*read, written));
  for (int i = 0; i < 200; ++i) EXPECT_EQ(read->find("term_" + std::to_string(i)), i < 100 ? 2u : 1u) << i;
  EXPECT_FALSE(read->contains("term_200"));
  TermTable grown = *read;
  grown.add("term_0", 5);
  grown.add("new", 1);
  EXPECT_EQ(grown.find("term_0"), 7u);
  EXPECT_EQ(read->find("term_0"), 2u);
  EXPECT_EQ(grown.size(), 201u);

  size_t none_at = 0;
  std::string empty_layout;
  TermTable().append_layout(empty_layout);
  std::optional<TermTable> empty = TermTable::from_layout(std::make_shared<const std::string>(empty_layout), none_at);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The entries begin after three counts; an entry's hash is its fourth word.
  TermTable pair;
  pair.add("alpha", 1);
  pair.add("beta", 2);
  std::string base;
  pair.append_layout(base);
  const auto word_at = [](std::string bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
  };
  std::string renamed = base;
  renamed[renamed.size() - 1] = 'x';  // "beta" spelled "betx" under beta's hash
  std::string duplicate = base;
  duplicate.replace(28, 16, base.substr(12, 16));  // the second entry the first's again
  const std::vector<std::string> broken = {
      base.substr(0, base.size() - 1),
      word_at(base, 4, 3),                  // an index that is no power of two
      word_at(base, 0, 5),                  // more entries than half the slots
      word_at(base, 12, 1000),              // a term past the text
      word_at(base, 12 + 12, 0),            // a wrong hash
      renamed,
      duplicate,
  };
  for (size_t i = 0; i < broken.size(); ++i) {
    size_t from = 0;
    EXPECT_FALSE(TermTable::from_layout(std::make_shared<const std::string>(broken[i]), from)) << i;
    EXPECT_EQ(from, 0u) << i;
  }
  size_t from = 0;
  EXPECT_TRUE(TermTable::from_layout(std::make_shared<const std::string>(base), from));
}

// Terms of every length up to a few words, alike but for one byte, each
// kept apart from the others.
TEST(TermTables, TermsAlikeButForOneByteStayApart) {
  TermTable terms;
  std::vector<std::string> added;
  for (size_t length = 0; length <= 20; ++length) {
    for (size_t at = 0; at < std::max<size_t>(length, 1); ++at) {
      std::string term(length, 'a');
      if (length > 0) term[at] = 'b';
      added.push_back(term);
    }
  }
  for (size_t i = 0; i < added.size(); ++i) terms.add(added[i], static_cast<uint32_t>(i + 1));
  std::set<std::string> distinct(added.begin(), added.end());
  ASSERT_EQ(terms.size(), distinct.size());
  for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(terms.find(added[i]), i + 1) << added[i];
  EXPECT_FALSE(terms.contains(std::string(21, 'a')));
}

TEST(StoredDocs, SerialisedCompactlyWithSortedTerms) {
  EXPECT_EQ(serialized({{"foo_bar", 1}, {"abc", 2}}, 3), R"({"len":3,"terms":[["abc",2],["foo_bar",1]]})");
  EXPECT_EQ(serialized({}, 0), R"({"len":0,"terms":[]})");
  EXPECT_EQ(serialized({{"ab", 1}, {"a\xC3\xA9", 1}, {"abc", 1}}, 3),
            "{\"len\":3,\"terms\":[[\"ab\",1],[\"abc\",1],[\"a\xC3\xA9\",1]]}");
  EXPECT_EQ(serialized({{"a\"b", 4294967295u}, {"c\\d\x01", 1}}, 4294967295u),
            R"({"len":4294967295,"terms":[["a\"b",4294967295],["c\\d\u0001",1]]})");
  // Terms alike in their first eight bytes, or shorter than eight, order by all their bytes.
  EXPECT_EQ(serialized({{"abcdefghz", 1}, {"abcdefgh", 2}, {"abcdefgha", 3}, {"abcdefg", 4}, {"abcdefg\xC3\xA9", 5}}, 5),
            "{\"len\":5,\"terms\":[[\"abcdefg\",4],[\"abcdefgh\",2],[\"abcdefgha\",3],[\"abcdefghz\",1],"
            "[\"abcdefg\xC3\xA9\",5]]}");
}

TEST(CacheFiles, KeysAndPaths) {
  EXPECT_EQ(cache_file_path("/c", "0a1b2c"), "/c/0a/1b2c");
  EXPECT_EQ(cache_file_path("/c", "ABCdef"), "/c/AB/Cdef");
  EXPECT_EQ(cache_file_path("/c", "ab"), std::nullopt);
  EXPECT_EQ(cache_file_path("/c", "abg1"), std::nullopt);
  EXPECT_EQ(cache_file_path("/c", "../x"), std::nullopt);
}

TEST(CacheFiles, TheBoundFromTheEnvironment) {
  struct Case {
    const char* value;
    uint64_t bound;
  };
  const Case cases[] = {{" 100 ", 100}, {"+5", 5}, {"0", 0}, {"", kDefaultCacheMaxBytes},
                        {"abc", kDefaultCacheMaxBytes}, {"-1", kDefaultCacheMaxBytes},
                        {"18446744073709551616", kDefaultCacheMaxBytes}};
  for (const Case& c : cases) {
    ScopedEnv bound("TAVOLIN_TOKEN_CACHE_MAX_BYTES", c.value);
    EXPECT_EQ(cache_bound(), c.bound) << c.value;
  }
  EXPECT_EQ(cache_bound(), kDefaultCacheMaxBytes);
}

TEST(CacheFiles, RecordsWrittenAndReadBack) {
  TempDir dir;
  write_record(dir.path(), "abcdef", serialized({{"abc", 3}}, 3));
  EXPECT_EQ(read_file(dir / "ab/cdef"), R"({"len":3,"terms":[["abc",3]]})");
  std::optional<StoredDoc> doc = read_record(dir.path(), "abcdef");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->len, 3u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "ab"), fs::directory_iterator()), 1);  // no temporary left
  EXPECT_EQ(read_record(dir.path(), "ab"), std::nullopt);
  write_record(dir.path(), "zz", serialized({{"abc", 3}}, 3));  // no cache file: nothing written
  EXPECT_FALSE(fs::exists(dir / "zz"));
}

// One gate serves a whole build: a shard missing at read time is still
// created for the write, and a shard that is not private is never used.
TEST(CacheFiles, OneShardGateReadsMissesThenWritesAndRefusesForeignShards) {
  TempDir dir, elsewhere;
  const ShardDirs shards(dir.path());
  EXPECT_EQ(read_record(shards, "abcdef"), std::nullopt);
  write_record(shards, "abcdef", serialized({{"abc", 3}}, 3));
  write_record(shards, "ab0123", serialized({{"xyz", 1}}, 1));
  EXPECT_EQ(read_file(dir / "ab/cdef"), R"({"len":3,"terms":[["abc",3]]})");
  ASSERT_TRUE(read_record(shards, "ab0123"));
  EXPECT_EQ(read_record(shards, "ab0123")->len, 1u);

  write_record(shards, "ABcdef", serialized({{"abc", 3}}, 3));  // another directory than "ab"
  EXPECT_TRUE(fs::exists(dir / "AB/cdef"));

  fs::create_directory_symlink(elsewhere.path(), dir / "cd");
  write_record(shards, "cdef01", serialized({{"abc", 3}}, 3));
  EXPECT_EQ(read_record(shards, "cdef01"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// Records steer the scores: a link or a directory others can write to below
// the cache is never read through, written through or swept.
TEST(CacheFiles, ForeignEntriesAreNeitherFollowedNorUsed) {
  TempDir dir, elsewhere;
  elsewhere.write("cdef", R"({"len":9,"terms":[["zzz",9]]})");
  fs::create_directory_symlink(elsewhere.path(), dir / "ab");
  EXPECT_EQ(read_record(dir.path(), "abcdef"), std::nullopt);
  write_record(dir.path(), "abcdef", serialized({{"abc", 3}}, 3));
  sweep_shards(dir.path(), 1, 0xab);
  EXPECT_EQ(read_file(elsewhere / "cdef"), R"({"len":9,"terms":[["zzz",9]]})");
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);

  fs::remove(dir / "ab");
  fs::create_directory(dir / "ab");
  fs::create_symlink(elsewhere / "cdef", dir / "ab/cdef");
  EXPECT_EQ(read_record(dir.path(), "abcdef"), std::nullopt);
  write_record(dir.path(), "abcdef", serialized({{"abc", 3}}, 3));
  EXPECT_TRUE(fs::is_symlink(dir / "ab/cdef"));
  EXPECT_EQ(read_file(elsewhere / "cdef"), R"({"len":9,"terms":[["zzz",9]]})");

  fs::remove(dir / "ab/cdef");
  write_record(dir.path(), "abcdef", serialized({{"abc", 3}}, 3));
  ::chmod((dir / "ab").c_str(), 0777);
  EXPECT_EQ(read_record(dir.path(), "abcdef"), std::nullopt);
  ::chmod((dir / "ab").c_str(), 0700);
  EXPECT_TRUE(read_record(dir.path(), "abcdef"));

  ScopedEnv base("TAVOLIN_TOKEN_CACHE_DIR", dir.path().c_str());
  const std::string version_dir = dir / ("v" + std::to_string(kCacheFormatVersion) + "-l3");
  EXPECT_EQ(open_cache_dir(3), version_dir);
  fs::remove(version_dir);
  fs::create_directory_symlink(elsewhere.path(), version_dir);
  EXPECT_EQ(open_cache_dir(3), std::nullopt);
}

class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* shard : {"00", "01", "0f", "10"}) {
      dir.write(std::string(shard) + "/aaaa", std::string(60, 'r'));
      age(dir / (std::string(shard) + "/aaaa"), 3600);
    }
    dir.write("01/.bbbb.1.0.tmp", "fresh");
    age(dir / "01/.bbbb.1.0.tmp", 10);
    dir.write("01/.cccc.1.1.tmp", "stale");
    age(dir / "01/.cccc.1.1.tmp", 120);
  }
  TempDir dir;
};

TEST_F(Sweep, ABoundOfZeroDeletesNothing) {
  sweep_shards(dir.path(), 0, 0);
  for (const char* file : {"00/aaaa", "01/aaaa", "0f/aaaa", "10/aaaa", "01/.bbbb.1.0.tmp", "01/.cccc.1.1.tmp"}) {
    EXPECT_TRUE(fs::exists(dir / file)) << file;
  }
}

TEST_F(Sweep, ATinyBoundEmptiesTheVisitedShardsButSparesFreshTemporaries) {
  sweep_shards(dir.path(), 100, 0);  // shards 00..0f
  for (const char* file : {"00/aaaa", "01/aaaa", "0f/aaaa", "01/.cccc.1.1.tmp"}) EXPECT_FALSE(fs::exists(dir / file)) << file;
  EXPECT_TRUE(fs::exists(dir / "01/.bbbb.1.0.tmp"));
  EXPECT_TRUE(fs::exists(dir / "10/aaaa"));  // not visited
}

TEST_F(Sweep, TheVisitWrapsAroundAndOldestFilesGoFirst) {
  dir.write("ff/old", std::string(400, 'o'));
  age(dir / "ff/old", 300);
  dir.write("ff/mid", std::string(400, 'm'));
  age(dir / "ff/mid", 200);
  dir.write("ff/new", std::string(400, 'n'));
  age(dir / "ff/new", 100);
  sweep_shards(dir.path(), 256 * 1000, 0xf5);  // budget 1000, target 800; visits f5..ff, 00..04
  EXPECT_FALSE(fs::exists(dir / "ff/old"));
  EXPECT_TRUE(fs::exists(dir / "ff/mid"));
  EXPECT_TRUE(fs::exists(dir / "ff/new"));
  EXPECT_TRUE(fs::exists(dir / "00/aaaa"));  // under its budget
}

TEST_F(Sweep, AStopEndsItBetweenFiles) {
  // Asked before each shard and each deletion: once 00 is trimmed it says stop.
  sweep_shards(dir.path(), 100, 0, [&] { return !fs::exists(dir / "00/aaaa"); });
  EXPECT_FALSE(fs::exists(dir / "00/aaaa"));
  for (const char* file : {"01/aaaa", "0f/aaaa", "01/.cccc.1.1.tmp"}) EXPECT_TRUE(fs::exists(dir / file)) << file;
}

TEST_F(Sweep, TheListingSkipsDirectoriesLinksAndFreshTemporaries) {
  fs::create_directories(dir / "01/sub");
  fs::create_symlink(dir / "01/aaaa", dir / "01/link");
  std::optional<std::vector<CacheFile>> files = scan_cache_dir(dir / "01");
  ASSERT_TRUE(files);
  std::vector<std::string> names;
  for (const CacheFile& file : *files) names.push_back(file.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".cccc.1.1.tmp", "aaaa"}));
  EXPECT_EQ(scan_cache_dir(dir / "missing"), std::nullopt);
}

class Corpus : public ::testing::Test {
 protected:
  // Every test's cache lives in its own temporary folder, never in the user's cache.
  void SetUp() override {
    test_support::clear_tavolin_variables();
    setenv("TAVOLIN_TOKEN_CACHE_DIR", cache.path().c_str(), 1);
    repo.write("a.py", "abc abc abc ab ab\n");
    repo.write("empty.py", "");
    repo.write("edited.py", "old_name\n");
    repo.write("changed.py", "changed_term\n");
    repo.commit("one");
    repo.write("edited.py", "new_name new_name\n");
    repo.write("untracked.py", "fresh_term\n");
  }
  void TearDown() override { unsetenv("TAVOLIN_TOKEN_CACHE_DIR"); }

  CorpusInputs inputs() const {
    CorpusInputs in;
    in.root = repo.path();
    in.changed_files = {repo.path() + "//changed.py"};  // compared component by component
    for (const char* file : {"a.py", "empty.py", "edited.py", "changed.py", "untracked.py", "latin1.py"}) {
      in.candidate_files.push_back(repo / file);
    }
    return in;
  }

  std::string record_of(const std::string& oid) const { return cache.path() + "/v1-l3/" + oid.substr(0, 2) + "/" + oid.substr(2); }

  // The corpus snapshot's pieces: a build that must read the records it
  // was handed goes without them.
  std::vector<fs::path> snapshot_pieces() const {
    std::vector<fs::path> pieces;
    for (const auto& entry : fs::recursive_directory_iterator(cache.path()))
      if (entry.path().extension() == ".corpus") pieces.push_back(entry.path());
    return pieces;
  }
  void forget_snapshot() const {
    for (const fs::path& piece : snapshot_pieces()) fs::remove(piece);
  }

  GitRepo repo;
  TempDir cache;
};

TEST_F(Corpus, DocumentsAndTheirStoredRecords) {
  repo.write("latin1.py", "caf\xE9\n");
  TokenCorpus corpus = build_corpus(inputs());
  ASSERT_EQ(corpus.size(), 4u);  // no changed file, no latin1
  EXPECT_EQ(corpus[0].path, repo / "a.py");
  EXPECT_EQ(counts_of(corpus[0].terms), (TermCounts{{"abc", 3}}));
  EXPECT_EQ(corpus[0].len, 3u);
  EXPECT_EQ(read_file(record_of(blob_id(repo, "a.py"))), R"({"len":3,"terms":[["abc",3]]})");
  EXPECT_EQ(read_file(record_of(blob_id(repo, "empty.py"))), R"({"len":0,"terms":[]})");
  EXPECT_EQ(doc_of(corpus, repo / "empty.py")->len, 0u);
  // An edited file is read as it is now and its index object id is not used.
  EXPECT_EQ(counts_of(doc_of(corpus, repo / "edited.py")->terms), (TermCounts{{"new_name", 2}}));
  EXPECT_FALSE(fs::exists(record_of(blob_id(repo, "edited.py"))));
  EXPECT_EQ(counts_of(doc_of(corpus, repo / "untracked.py")->terms), (TermCounts{{"fresh_term", 1}}));
  EXPECT_EQ(doc_of(corpus, repo / "changed.py"), nullptr);
  EXPECT_FALSE(fs::exists(record_of(blob_id(repo, "changed.py"))));
}

TEST_F(Corpus, ASecondBuildReadsTheRecordsAndLeavesThemUntouched) {
  build_corpus(inputs());
  const std::string record = record_of(blob_id(repo, "a.py"));
  std::ofstream(record, std::ios::trunc) << R"({"len":7,"terms":[["abc",5],["zzz",2]]})";  // a marker record
  age(record, 1000);
  const auto written = fs::last_write_time(record);
  forget_snapshot();
  TokenCorpus corpus = build_corpus(inputs());
  EXPECT_EQ(counts_of(doc_of(corpus, repo / "a.py")->terms), (TermCounts{{"abc", 5}, {"zzz", 2}}));
  EXPECT_EQ(doc_of(corpus, repo / "a.py")->len, 7u);
  EXPECT_EQ(fs::last_write_time(record), written);
}

// Folded documents sum the counts of one word's spellings, whether the
// record is the writer's own, names a term twice (its last count holds), or
// the text is read; the records stay as written.
TEST_F(Corpus, FoldedTermsFromRecordsAndTexts) {
  build_corpus(inputs());
  const std::string record = record_of(blob_id(repo, "a.py"));
  struct Case {
    std::string record;
    TermCounts folded;
  };
  const Case cases[] = {
      {R"({"len":9,"terms":[["ABC",2],["Abc",3],["abc",4]]})", {{"abc", 9}}},
      {R"({"len":9,"terms":[["\u00c9t\u00e9",2],["x_Y",1],["x_y",1]]})", {{"\xC3\xA9t\xC3\xA9", 2}, {"x_y", 2}}},
      {R"({"len":9,"terms":[["abc",4],["ABC",2],["abc",1]]})", {{"abc", 3}}},
      {R"({"terms":[["Abc",1],["abc",1]],"len":2})", {{"abc", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    std::ofstream(record, std::ios::trunc) << c.record;
    forget_snapshot();
    CorpusInputs in = inputs();
    in.folded_terms = true;
    EXPECT_EQ(counts_of(doc_of(build_corpus(in), repo / "a.py")->terms), c.folded);
    EXPECT_EQ(read_file(record), c.record);
  }
  repo.write("untracked.py", "Fresh_Term fresh_term FRESH_TERM\n");
  CorpusInputs in = inputs();
  in.folded_terms = true;
  EXPECT_EQ(counts_of(doc_of(build_corpus(in), repo / "untracked.py")->terms), (TermCounts{{"fresh_term", 3}}));
}

TEST_F(Corpus, ATruncatedOrEmptyRecordIsRebuiltAndRewritten) {
  build_corpus(inputs());
  const std::string record = record_of(blob_id(repo, "a.py"));
  const std::string empty_record = record_of(blob_id(repo, "empty.py"));
  std::ofstream(record, std::ios::trunc) << R"({"len":3,"terms":[["ab)";
  std::ofstream(empty_record, std::ios::trunc);
  forget_snapshot();
  TokenCorpus corpus = build_corpus(inputs());
  EXPECT_EQ(counts_of(doc_of(corpus, repo / "a.py")->terms), (TermCounts{{"abc", 3}}));
  EXPECT_EQ(read_file(record), R"({"len":3,"terms":[["abc",3]]})");
  EXPECT_EQ(read_file(empty_record), R"({"len":0,"terms":[]})");
}

// A repeat build takes its documents from the snapshot (a marker record is
// not read), terms in the same order, and so does the next commit's build
// for the blobs it shares; a damaged piece sends it back to the records.
TEST_F(Corpus, ABuildTakesTheSnapshotsBlobsUnlessAPieceIsDamaged) {
  repo.write("latin1.py", "caf\xE9 latin_term\n");
  repo.commit("two");
  CorpusInputs in = inputs();
  in.folded_terms = true;
  in.reader = std::make_shared<source::SourceReader>(repo.path(), repo.head());
  const TokenCorpus first = build_corpus(in);
  ASSERT_FALSE(snapshot_pieces().empty());
  const std::string record = record_of(blob_id(repo, "a.py"));
  std::ofstream(record, std::ios::trunc) << R"({"len":7,"terms":[["abc",5],["zzz",2]]})";

  const TokenCorpus repeat = build_corpus(in);
  ASSERT_EQ(repeat.size(), first.size());
  for (size_t d = 0; d < first.size(); ++d) {
    EXPECT_EQ(repeat[d].path, first[d].path);
    EXPECT_EQ(repeat[d].len, first[d].len);
    EXPECT_TRUE(std::ranges::equal(repeat[d].terms, first[d].terms)) << first[d].path;
  }
  EXPECT_EQ(doc_of(repeat, repo / "latin1.py"), nullptr);

  repo.write("more.py", "more_term\n");
  repo.write("empty.py", "now_filled\n");
  repo.commit("three");
  in.reader = std::make_shared<source::SourceReader>(repo.path(), repo.head());
  in.candidate_files.push_back(repo / "more.py");
  const TokenCorpus next = build_corpus(in);
  EXPECT_EQ(counts_of(doc_of(next, repo / "a.py")->terms), (TermCounts{{"abc", 3}}));
  EXPECT_EQ(counts_of(doc_of(next, repo / "more.py")->terms), (TermCounts{{"more_term", 1}}));
  EXPECT_EQ(counts_of(doc_of(next, repo / "empty.py")->terms), (TermCounts{{"now_filled", 1}}));
  EXPECT_EQ(doc_of(next, repo / "latin1.py"), nullptr);

  const std::string a_piece = blob_id(repo, "a.py").substr(0, 2);
  for (const fs::path& piece : snapshot_pieces()) {
    if (piece.parent_path().filename() == a_piece) fs::resize_file(piece, fs::file_size(piece) - 1);
  }
  EXPECT_EQ(counts_of(doc_of(build_corpus(in), repo / "a.py")->terms), (TermCounts{{"abc", 5}, {"zzz", 2}}));
  // The damaged piece was made again, and the repeat takes it.
  EXPECT_EQ(counts_of(doc_of(build_corpus(in), repo / "a.py")->terms), (TermCounts{{"abc", 5}, {"zzz", 2}}));
}

// A piece reads back exactly the entries it was made of, and only whole, of
// its own form, number and version, every id its own.
TEST(SnapshotPieces, ReadBackWholeOrNotAtAll) {
  std::vector<CorpusDoc> made(4);
  for (size_t d = 0; d < made.size(); ++d) {
    made[d].len = static_cast<uint32_t>(d * 3);
    for (size_t t = 0; t < d + 1; ++t) made[d].terms.add("term" + std::to_string(t * 7 + d), static_cast<uint32_t>(t + 1));
  }
  const std::string ids[] = {"2a" + std::string(38, '0'), "2a" + std::string(38, '1'), "2a" + std::string(62, 'f'),
                             "2a" + std::string(38, '3')};
  const std::vector<SnapshotEntry> entries = {{ids[0], &made[0]}, {ids[1], nullptr}, {ids[2], &made[2]}, {ids[3], &made[3]}};
  const SnapshotForm form = snapshot_form("/r", 3, true);
  EXPECT_NE(snapshot_form("/r", 3, false).file_name, form.file_name);
  EXPECT_NE(snapshot_form("/r", 4, true).file_name, form.file_name);
  EXPECT_NE(snapshot_form("/r2", 3, true).file_name, form.file_name);
  EXPECT_EQ(piece_of(ids[0]), 0x2au);
  EXPECT_EQ(piece_of(std::string(39, 'a')), std::nullopt);
  EXPECT_EQ(piece_of("2A" + std::string(38, '0')), std::nullopt);

  const std::string bytes = encode_snapshot_piece(form, 0x2a, entries);
  const std::optional<std::vector<ReadEntry>> read = decode_snapshot_piece(bytes, form, 0x2a);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), entries.size());
  for (size_t e = 0; e < entries.size(); ++e) {
    EXPECT_EQ((*read)[e].oid, entries[e].oid);
    ASSERT_EQ((*read)[e].doc.has_value(), entries[e].doc != nullptr) << e;
    if (!entries[e].doc) continue;
    EXPECT_EQ((*read)[e].doc->len, entries[e].doc->len);
    EXPECT_TRUE(std::ranges::equal((*read)[e].doc->terms, entries[e].doc->terms)) << e;
  }
  EXPECT_FALSE(decode_snapshot_piece(bytes, form, 0x2b));
  EXPECT_FALSE(decode_snapshot_piece(bytes + "x", form, 0x2a));
  EXPECT_FALSE(decode_snapshot_piece(bytes, snapshot_form("/r", 3, false), 0x2a));
  for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(decode_snapshot_piece(bytes.substr(0, cut), form, 0x2a)) << cut;
  std::string other_version = bytes;
  other_version[4] = static_cast<char>(kSnapshotVersion + 1);
  EXPECT_FALSE(decode_snapshot_piece(other_version, form, 0x2a));
  // An id of another piece is no entry of this one.
  const std::string foreign = encode_snapshot_piece(form, 0x2a, {{"2b" + std::string(38, '0'), &made[0]}});
  EXPECT_FALSE(decode_snapshot_piece(foreign, form, 0x2a));
}

// The environment variables of the cache location, unset for the test and put back afterwards.
class LocationVariables {
 public:
  LocationVariables() {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~LocationVariables() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
  }
  LocationVariables(const LocationVariables&) = delete;
  LocationVariables& operator=(const LocationVariables&) = delete;

 private:
  static constexpr const char* kNames[] = {"TAVOLIN_TOKEN_CACHE_DIR", "LOCALAPPDATA", "XDG_CACHE_HOME", "HOME"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(Corpus, TheCacheLocationFallsBackToTheLocalApplicationDataDirectory) {
  LocationVariables variables;
  const std::string shard = blob_id(repo, "a.py").substr(0, 2);
  // Values: a folder below the test's cache folder, a relative text, "" or unset.
  struct Case {
    std::optional<std::string> token, local, xdg, home;
    std::string expected;  // below the cache folder; empty: no cache
  };
  const Case cases[] = {
      {std::nullopt, "L", "X", "H", "L/tavolin/token-cache"},
      {std::nullopt, "", "relative", "H", "H/.cache/tavolin/token-cache"},
      {std::nullopt, std::nullopt, "X", "H", "X/tavolin/token-cache"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"relative", "L", "X", "H", "L/tavolin/token-cache"},
  };
  // A relative value would be taken below the working directory: the cache folder.
  const fs::path working_directory = fs::current_path();
  fs::current_path(cache.path());
  for (const Case& c : cases) {
    for (const char* folder : {"L", "X", "H"}) fs::remove_all(cache / folder);
    auto set = [&](const char* name, const std::optional<std::string>& value) {
      if (!value) unsetenv(name);
      else setenv(name, value->size() == 1 ? (cache / *value).c_str() : value->c_str(), 1);
    };
    set("TAVOLIN_TOKEN_CACHE_DIR", c.token);
    set("LOCALAPPDATA", c.local);
    set("XDG_CACHE_HOME", c.xdg);
    set("HOME", c.home);
    TokenCorpus corpus = build_corpus(inputs());
    EXPECT_EQ(doc_of(corpus, repo / "a.py")->len, 3u);
    if (c.expected.empty()) EXPECT_TRUE(fs::is_empty(cache.path()));
    else EXPECT_TRUE(fs::exists(cache / c.expected + "/v1-l3/" + shard)) << c.expected;
    EXPECT_FALSE(fs::exists(cache / "relative"));
  }
  fs::current_path(working_directory);
}

// The records stored behind the answer are the ones a plain build stores,
// all in place once the writer is joined.
TEST_F(Corpus, RecordsStoredBehindTheAnswerMatchAPlainBuild) {
  CorpusBuild build = build_corpus_writing_behind(inputs());
  EXPECT_EQ(counts_of(doc_of(build.corpus, repo / "a.py")->terms), (TermCounts{{"abc", 3}}));
  build.records.join();
  EXPECT_EQ(read_file(record_of(blob_id(repo, "a.py"))), R"({"len":3,"terms":[["abc",3]]})");
  EXPECT_EQ(read_file(record_of(blob_id(repo, "empty.py"))), R"({"len":0,"terms":[]})");
  EXPECT_FALSE(fs::exists(record_of(blob_id(repo, "edited.py"))));
}

// A long text is counted in slices with polls between them: the counts are
// those of one pass, and a stopped run leaves it without a document.
TEST_F(Corpus, LongTextsCountWholeAndAStopLeavesThemOut) {
  std::string text;
  while (text.size() < 700000) text += "alpha_term beta\n";
  const uint32_t lines = static_cast<uint32_t>(text.size() / 16);
  repo.write("long.py", text);
  const KeyMap keys;
  const CorpusInputs in = inputs();
  const BuildSettings settings{keys, nullptr, min_term_len(), in};
  std::optional<CorpusDoc> doc = load_or_build_doc(settings, repo / "long.py");
  ASSERT_TRUE(doc);
  EXPECT_EQ(counts_of(doc->terms), (TermCounts{{"alpha_term", lines}, {"beta", lines}}));
  EXPECT_EQ(doc->len, 2 * lines);

  auto budget = resource::RunBudget::create(resource::ResourceLimits::from_env(300), 5);
  budget->cancel_flag()->store(true);
  resource::BudgetScope stopped(budget);
  EXPECT_FALSE(load_or_build_doc(settings, repo / "long.py"));
  EXPECT_TRUE(load_or_build_doc(settings, repo / "a.py"));
}

// Past the bound on held bytes a record is stored by the worker that made
// it: with no room at all, every record is in place before the writer runs.
TEST_F(Corpus, RecordsPastTheHeldBoundAreStoredAsTheyAreMade) {
  CorpusInputs in = inputs();
  in.held_record_bytes = 0;
  CorpusBuild build = build_corpus_writing_behind(in);
  EXPECT_EQ(read_file(record_of(blob_id(repo, "a.py"))), R"({"len":3,"terms":[["abc",3]]})");
  EXPECT_EQ(read_file(record_of(blob_id(repo, "empty.py"))), R"({"len":0,"terms":[]})");
  build.records.join();
}

// A stopped run stores none of its remaining records and leaves no
// temporary file.
TEST(CacheWriters, AStoppedRunLeavesItsRecordsUnwritten) {
  TempDir dir;
  auto budget = resource::RunBudget::create(resource::ResourceLimits::from_env(300), 5);
  budget->cancel_flag()->store(true);
  std::vector<RecordWriter::Record> records;
  for (const char* key : {"ab01", "ab02", "cd03"}) records.push_back({key, serialized({{"abc", 1}}, 1)});
  RecordWriter(std::make_unique<const ShardDirs>(dir.path()), std::move(records), budget).join();
  EXPECT_TRUE(fs::is_empty(dir.path()));
  std::vector<RecordWriter::Record> kept = {{"ab01", serialized({{"abc", 1}}, 1)}};
  {
    RecordWriter writer(std::make_unique<const ShardDirs>(dir.path()), std::move(kept), nullptr);
  }  // the destructor joins
  EXPECT_EQ(read_file(dir / "ab/01"), R"({"len":1,"terms":[["abc",1]]})");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "ab"), fs::directory_iterator()), 1);
}

// The writers share the records out: each stored once and whole, no temporary file left.
TEST(CacheWriters, EveryRecordIsStoredOnceByOneOfTheWriters) {
  TempDir dir;
  std::vector<RecordWriter::Record> records;
  for (int i = 0; i < 600; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "%02x%03x", i % 256, i);
    records.push_back({key, serialized({{"term" + std::to_string(i), 1}}, 1)});
  }
  RecordWriter(std::make_unique<const ShardDirs>(dir.path()), records, nullptr).join();
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, records.size());
  for (const RecordWriter::Record& record : records)
    EXPECT_EQ(read_file(dir / (record.key.substr(0, 2) + "/" + record.key.substr(2))), record.text) << record.key;
}

// Whatever shard a sweep would start from, a stopped run's writer deletes nothing.
TEST(CacheWriters, AStoppedRunLeavesTheSweepUndone) {
  TempDir dir;
  for (uint32_t shard = 0; shard < kShardCount; ++shard) {
    char name[8];
    std::snprintf(name, sizeof name, "%02x/aaaa", shard);
    dir.write(name, "old");
    age(dir / name, 3600);
  }
  ScopedEnv bound("TAVOLIN_TOKEN_CACHE_MAX_BYTES", "1");
  auto budget = resource::RunBudget::create(resource::ResourceLimits::from_env(300), 5);
  budget->cancel_flag()->store(true);
  std::vector<RecordWriter::Record> records = {{"ab01", serialized({{"abc", 1}}, 1)}};
  RecordWriter(std::make_unique<const ShardDirs>(dir.path()), std::move(records), budget).join();
  size_t left = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) left += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(left, kShardCount);
}

TEST_F(Corpus, AnAnalysedRevisionIsKeyedAndReadFromItsTree) {
  CorpusInputs in = inputs();
  in.reader = std::make_shared<source::SourceReader>(repo.path(), "HEAD");
  TokenCorpus corpus = build_corpus(in);
  EXPECT_EQ(counts_of(doc_of(corpus, repo / "edited.py")->terms), (TermCounts{{"old_name", 1}}));
  EXPECT_TRUE(fs::exists(record_of(blob_id(repo, "edited.py"))));
  EXPECT_EQ(doc_of(corpus, repo / "untracked.py"), nullptr);
}

TEST_F(Corpus, TheContentCacheIsReadBeforeTheFile) {
  ScopedEnv dir("TAVOLIN_TOKEN_CACHE_DIR", cache.path().c_str());
  const source::ContentCache texts({{repo / "a.py", "cached_text"}});
  CorpusInputs in = inputs();
  in.content_cache = &texts;
  TokenCorpus corpus = build_corpus(in);
  EXPECT_EQ(counts_of(doc_of(corpus, repo / "a.py")->terms), (TermCounts{{"cached_text", 1}}));
}

// With every record stored, the second build reads no text: a reader that
// fails every read changes nothing and records nothing.
TEST_F(Corpus, StoredRecordsSpareTheTextReads) {
  const std::vector<std::string> committed = {repo / "a.py", repo / "empty.py", repo / "edited.py"};
  CorpusInputs in = inputs();
  in.candidate_files = committed;
  in.reader = std::make_shared<source::SourceReader>(repo.path(), "HEAD");
  const source::ContentCache texts(repo.path(), in.reader, in.candidate_files);
  in.content_cache = &texts;
  const TokenCorpus first = build_corpus(in);

  resource::BudgetHandle budget = resource::RunBudget::from_timeout(300);
  CorpusInputs again = inputs();
  again.candidate_files = committed;
  again.reader = std::make_shared<source::SourceReader>(repo.path(), "HEAD");
  budget->set_blob_reader(again.reader);
  again.reader->poisoned = true;
  const source::ContentCache unread(repo.path(), again.reader, again.candidate_files);
  again.content_cache = &unread;
  const TokenCorpus second = build_corpus(again);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].path, first[i].path);
    EXPECT_EQ(counts_of(second[i].terms), counts_of(first[i].terms));
    EXPECT_EQ(second[i].len, first[i].len);
  }
  EXPECT_TRUE(budget->reasons().empty());
}

TEST_F(Corpus, AWorkingTreeReadNeverLeavesTheRoot) {
  ScopedEnv dir("TAVOLIN_TOKEN_CACHE_DIR", cache.path().c_str());
  TempDir outside;
  outside.write("secret.py", "outside_term\n");
  fs::create_symlink(outside / "secret.py", repo / "link.py");
  CorpusInputs in = inputs();
  in.candidate_files = {repo / "link.py", outside / "secret.py", repo / "a.py"};
  TokenCorpus corpus = build_corpus(in);
  ASSERT_EQ(corpus.size(), 1u);
  EXPECT_EQ(corpus[0].path, repo / "a.py");
}

// Several processes write the same records over and over while this one reads
// them: a record is always missing or whole.
TEST(CacheWriters, ConcurrentProcessesNeverLeaveAHalfWrittenRecord) {
  TempDir dir;
  TermCounts terms;
  for (int i = 0; i < 500; ++i) terms["term_number_" + std::to_string(i)] = static_cast<uint32_t>(i + 1);
  const std::vector<std::string> keys = {"aa11", "aa22", "bb33"};
  std::vector<pid_t> writers;
  for (int w = 0; w < 4; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int round = 0; round < 50; ++round) {
        for (const std::string& key : keys) write_record(dir.path(), key, serialized(terms, 7));
      }
      std::_Exit(0);
    }
    writers.push_back(pid);
  }
  size_t whole = 0, broken = 0;
  for (size_t running = writers.size(); running > 0;) {
    for (const std::string& key : keys) {
      auto bytes = platform::read_regular_file(*cache_file_path(dir.path(), key));
      if (bytes.ok()) (parse_stored_doc(bytes.value()) ? whole : broken) += 1;
    }
    for (pid_t& pid : writers) {
      int status = 0;
      if (pid == 0 || waitpid(pid, &status, WNOHANG) != pid) continue;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      pid = 0;
      --running;
    }
  }
  EXPECT_EQ(broken, 0u) << whole << " whole records read";
  for (const std::string& key : keys) {
    std::optional<StoredDoc> doc = read_record(dir.path(), key);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->terms.size(), terms.size());
  }
  for (const char* shard : {"aa", "bb"}) {
    for (const auto& entry : fs::directory_iterator(dir / shard)) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
}

}  // namespace
}  // namespace tavolin::token_corpus
