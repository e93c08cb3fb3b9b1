// The import facts: a piece reads back only whole and under its own header;
// a repeat takes every unchanged blob's facts from the table, equal to the
// texts' own, and reads only what changed; a stopped run records nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "edges/import_facts.hpp"
#include "edges/semantic/go/discovery.hpp"
#include "edges/semantic/python/scanners.hpp"
#include "git_fixture.hpp"
#include "resource/run_budget.hpp"
#include "scoped_env.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using testing::MapCache;
using tavolin::testing::GitRepo;
using tavolin::testing::TempDir;

const std::string kOidA = "ab" + std::string(38, '1');
const std::string kOidB = "ab" + std::string(62, 'f');

TEST(ImportFacts, PiecesReadBackOnlyWholeAndUnderTheirHeader) {
  const std::string header = facts_header({"kind", 1}, "/r");
  const std::vector<FactsEntry> entries = {{kOidA, {"ios", "f.x", ""}}, {kOidB, {}}};
  const std::string piece = encode_facts_piece(header, 0xab, entries);
  EXPECT_EQ(decode_facts_piece(piece, header, 0xab), entries);
  EXPECT_EQ(decode_facts_piece(encode_facts_piece(header, 7, {}), header, 7), std::vector<FactsEntry>{});

  EXPECT_FALSE(decode_facts_piece(piece, header, 0xac));
  EXPECT_FALSE(decode_facts_piece(piece, facts_header({"kind", 2}, "/r"), 0xab));
  EXPECT_FALSE(decode_facts_piece(piece, facts_header({"other", 1}, "/r"), 0xab));
  EXPECT_FALSE(decode_facts_piece(piece, facts_header({"kind", 1}, "/r2"), 0xab));
  EXPECT_FALSE(decode_facts_piece(piece + "x", header, 0xab));
  for (size_t cut = 0; cut < piece.size(); ++cut) EXPECT_FALSE(decode_facts_piece(piece.substr(0, cut), header, 0xab));
  // An id of another piece, or no id at all.
  for (const std::string& oid : {"cd" + kOidA.substr(2), std::string("ab")}) {
    const std::vector<FactsEntry> foreign = {{oid, {}}};
    EXPECT_FALSE(decode_facts_piece(encode_facts_piece(header, 0xab, foreign), header, 0xab)) << oid;
  }
}

// The files of the table, and how each kind reads them.
const std::map<std::string, std::string> kFiles = {
    {"pkg/__init__.py", ""},
    {"pkg/a.py", "import os.path\nfrom .util import f\nfrom . import g\n"},
    {"pkg/b.py", "from ..top import x\nimport numpy as np\n"},
    {"pkg/same.py", ""},
    {"pkg/c.py", "def f():\n    from pkg.a import z\n"},
    {"m/x.go", "package X\nimport (\n\t\"m/Store\"\n\t\"fmt\"\n)\n"},
    {"m/y.go", "// no package clause\n"},
};

FileFacts go_facts(std::string_view text) { return semantic::go::recorded_facts(text); }

struct Repo {
  TempDir cache;
  test_support::ScopedEnv cache_dir{"TAVOLIN_TOKEN_CACHE_DIR", cache.path().c_str()};
  GitRepo repo;
  std::vector<std::string> paths;

  Repo() {
    for (const auto& [path, text] : kFiles) {
      repo.write(path, text);
      paths.push_back(repo / path);
    }
    repo.commit("base");
  }

  // The facts of every file, and how many texts the call asked for.
  std::pair<std::vector<std::optional<FileFacts>>, size_t> facts(const FactsKind& kind, ReadFacts read) const {
    MapCache texts;
    std::vector<std::optional<FileFacts>> out = file_facts(kind, paths, std::string_view(repo.path()), texts, read);
    return {out, texts.lookups};
  }

  // What `read` gives from each file's text as it lies now.
  std::vector<std::optional<FileFacts>> plain(ReadFacts read) const {
    std::vector<std::optional<FileFacts>> out;
    for (const std::string& path : paths) {
      std::ifstream in(path);
      out.emplace_back(read(std::string(std::istreambuf_iterator<char>(in), {})));
    }
    return out;
  }
};

const FactsKind kPython{"python test", 1};
const FactsKind kGo{"go test", 1};

TEST(ImportFacts, ARepeatReadsOnlyTheTextsThatChangedAndGivesTheirFacts) {
  Repo r;
  const auto read = semantic::python::import_module_texts;
  EXPECT_EQ(r.facts(kPython, read), std::pair(r.plain(read), kFiles.size()));
  EXPECT_EQ(r.facts(kPython, read), std::pair(r.plain(read), size_t{0}));
  // Another kind keeps a table of its own.
  EXPECT_EQ(r.facts(kGo, go_facts), std::pair(r.plain(go_facts), kFiles.size()));
  EXPECT_EQ(r.facts(kGo, go_facts), std::pair(r.plain(go_facts), size_t{0}));

  // A working-tree file that differs from the index has no id: it is read.
  r.repo.write("pkg/b.py", "import changed\n");
  EXPECT_EQ(r.facts(kPython, read), std::pair(r.plain(read), size_t{1}));
  // Committed, its new blob is read once, then kept with the others.
  r.repo.commit("next", 1700000100);
  EXPECT_EQ(r.facts(kPython, read), std::pair(r.plain(read), size_t{1}));
  EXPECT_EQ(r.facts(kPython, read), std::pair(r.plain(read), size_t{0}));
}

// The cache of a run that stops at its first ask: an empty stand-in for every text.
class StoppingCache : public ContentCache {
 public:
  explicit StoppingCache(resource::BudgetHandle budget) : budget_(std::move(budget)) {}
  SharedText text(std::string_view) override {
    budget_->cancel_flag()->store(true);
    return make_shared_text("");
  }

 private:
  resource::BudgetHandle budget_;
};

TEST(ImportFacts, AStoppedRunRecordsNothing) {
  Repo r;
  const auto read = semantic::python::import_module_texts;
  {
    auto budget = resource::RunBudget::from_timeout(300);
    resource::BudgetScope scope(budget);
    StoppingCache stand_ins(budget);
    (void)file_facts(kPython, r.paths, std::string_view(r.repo.path()), stand_ins, read);
  }
  EXPECT_EQ(r.facts(kPython, read), std::pair(r.plain(read), kFiles.size()));
}

}  // namespace
}  // namespace tavolin::edges
