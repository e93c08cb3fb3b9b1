/*
 * Checks how a diff, a list of fragments and a set of core fragment ids turn into weighted needs.
 * Most cases wrap added lines in a small diff with diff_of, pass it to extract_needs, and read the
 * result through find_need, which picks one need by kind and name, or through non_background,
 * which flattens the stronger needs to sorted text. Several cases pass fragments with an empty
 * diff instead, so that the fragments alone can raise a need. Expected names are in lower case
 * even where the source has capitals.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "resource/run_budget.hpp"
#include "selection_test_support.hpp"
#include "utility/needs.hpp"

namespace tavolin::utility::needs {
namespace {

TEST(CommonWords, ExactMembership) {
  EXPECT_EQ(COMMON_WORDS.size(), 821u);
  for (const char* word : {"__enter__", "zone", "init", "__init__", "cidr_blocks", "size_t", "security_group", "cidr"})
    EXPECT_TRUE(COMMON_WORDS.contains(word)) << word;
  // The lookup neither folds case nor splits on spaces: "zone" is a member while "ZONE" is not,
  // and "cidr" is while "cidr blocks" is not.
  for (const char* word : {"Init", "ZONE", "cidr blocks", "", "parser"}) EXPECT_FALSE(COMMON_WORDS.contains(word)) << word;
}

TEST(DefinitionNeeds, OnePerNameWithFixedWeight) {
  EXPECT_TRUE(definition_needs({}).empty());
  auto needs = definition_needs({"alpha", "beta", "gamma"});
  ASSERT_EQ(needs.size(), 3u);
  for (const Need& n : needs) {
    EXPECT_EQ(n.kind, "definition");
    EXPECT_EQ(n.weight, 0.5);
    // These needs are made from bare names, so there is no file for them to point to.
    EXPECT_EQ(n.path, nullptr);
  }
}

using test_support::make_fragment;

std::string diff_of(std::initializer_list<std::string> added) {
  // The hunk header stays the same however many lines are added. Extraction goes by the prefix of
  // each line, not by these counts: the Terraform case adds four lines and still gets a need from
  // its second.
  std::string diff = "diff --git a/src/a.py b/src/a.py\n--- a/src/a.py\n+++ b/src/a.py\n@@ -1,1 +1,2 @@\n ctx\n";
  for (const std::string& line : added) diff += "+" + line + "\n";
  return diff;
}

// Gives the first match, as a pointer into `needs`, so the vector must outlive it. With a
// temporary vector the result is good only for a comparison with nullptr in the same expression.
const Need* find_need(const std::vector<Need>& needs, std::string_view kind, std::string_view name) {
  auto it = std::find_if(needs.begin(), needs.end(), [&](const Need& n) { return n.kind == kind && n.name == name; });
  return it == needs.end() ? nullptr : &*it;
}

std::vector<std::string> non_background(const std::vector<Need>& needs) {
  std::vector<std::string> out;
  for (const Need& n : needs) {
    // std::to_string writes six decimals, so 0.9 becomes "0.900000" and is cut to "0.90". The cut
    // drops digits without rounding and suits weights below 10.
    if (n.kind != "background") out.push_back(n.kind + ":" + n.name + "@" + std::to_string(n.weight).substr(0, 4));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BuiltinCalls, HasTheWholeTable) {
  EXPECT_EQ(BUILTIN_CALLS->size(), 126u);
  for (const char* name : {"range", "array.from", "usestate", "assert", "afterall"}) EXPECT_TRUE(BUILTIN_CALLS->contains(name));
}

// Each row: one added line, what it must raise besides "background" needs.
TEST(ExtractNeeds, ChangedLineTable) {
  struct Row {
    std::string line;
    std::vector<std::string> expected;
  };
  // Expected strings are in text order, as non_background sorts them, so definitions precede
  // signatures whatever their weights. `total` is missing from the first row because it becomes a
  // background need, and an aliased import is known by its original name, customer, not cust.
  const std::vector<Row> rows = {
      {"total = compute_total(items)", {"definition:compute_total@1.00"}},
      {"print(x)", {}},
      // Comment lines raise no call; only the fallback of the changed lines' names.
      {"    # compute_total()", {"definition:compute_total@0.50"}},
      {"// compute_total()", {"definition:compute_total@0.50"}},
      {"from .models import Invoice, Customer as Cust",
       {"definition:customer@0.90", "definition:invoice@0.90", "signature:customer@0.70"}},
      {"import { formatPrice } from './money'", {"definition:formatprice@0.90"}},
      {"import Widget from '@/ui'", {"definition:widget@0.90"}},
      {"def f(x: Config) -> Result:", {"signature:config@0.70", "signature:result@0.70"}},
      {"m: Map<String, T>", {"signature:map@0.70", "signature:string@0.70", "signature:t@0.70"}},
      {"assert(total_count > 0)", {"invariant:total_count@0.85"}},
      {"Require(isValid)", {"invariant:isvalid@0.85"}},
  };
  for (const Row& row : rows) {
    // No fragments and no core ids are given, so whatever comes back was read from the one added
    // line.
    const std::vector<Need> needs = extract_needs({}, {}, diff_of({row.line}));
    EXPECT_EQ(non_background(needs), row.expected) << row.line;
  }
}

TEST(ExtractNeeds, OtherNamesBecomeBackgroundAtPointThree) {
  const std::vector<Need> needs = extract_needs({}, {}, diff_of({"total = compute_total(items)"}));
  // This must be an ASSERT: the next line dereferences the pointer.
  ASSERT_NE(find_need(needs, "background", "total"), nullptr);
  EXPECT_EQ(find_need(needs, "background", "total")->weight, 0.3);
  // A name that already has a definition need is not listed a second time as background.
  EXPECT_EQ(find_need(needs, "background", "compute_total"), nullptr);
  EXPECT_EQ(find_need(needs, "background", "items"), nullptr);  // a common word
}

TEST(ExtractNeeds, ExternalImportsSilenceLaterCalls) {
  const auto needs =
      extract_needs({}, {}, diff_of({"import { parseDate } from 'date-lib'", "parseDate(s)", "helper_fn(s)"}));
  // 'date-lib' is a bare package name, unlike './money' or '@/ui' in the table above, so calling
  // what it imports asks for no definition. The name still shows up as background.
  EXPECT_EQ(find_need(needs, "definition", "parsedate"), nullptr);
  EXPECT_NE(find_need(needs, "background", "parsedate"), nullptr);
}

TEST(ExtractNeeds, CallBeatsLocalImportWeight) {
  const auto needs = extract_needs({}, {}, diff_of({"from .util import helper_fn", "helper_fn(x)"}));
  ASSERT_NE(find_need(needs, "definition", "helper_fn"), nullptr);
  // The import alone would give 0.9, as in the table above, and the call gives 1.0. Needs are
  // sorted by falling weight, so find_need meets the strongest one first.
  EXPECT_EQ(find_need(needs, "definition", "helper_fn")->weight, 1.0);
}

TEST(ExtractNeeds, FileHeadersAreNotChangedLines) {
  EXPECT_TRUE(extract_needs({}, {}, "+++ b/src/a.rs\n--- a/src/a.rs\n").empty());
  EXPECT_TRUE(extract_needs({}, {}, "").empty());
  // Added and removed lines both count, while the header and the context line " c" do not. The CR
  // before a line end is dropped, a lone "+" gives an empty line, and the last line needs no line
  // end.
  const DiffLines lines = changed_lines("+++ b/x\n+a\r\n-b\n c\n+\n+last");
  EXPECT_EQ(std::vector<std::string_view>(lines.begin(), lines.end()),
            (std::vector<std::string_view>{"a", "b", "", "last"}));
}

TEST(ExtractNeeds, ImpactFromSymbolsAndKotlinStems) {
  const types::Fragment a = make_fragment({.path = "src/Invoice.kt", .start = 1, .end = 5});
  const types::Fragment b = make_fragment({.path = "src/Invoice.kt", .start = 6, .end = 9});
  const types::Fragment c = make_fragment({.path = "a/Ab.kt", .start = 1, .end = 2});
  const types::Fragment d = make_fragment({.path = "src/x.py", .start = 1, .end = 2, .symbol = "ParseHeader"});
  const types::FragmentIdSet core{a.id, b.id, c.id, d.id};
  const auto needs = extract_needs({a, b, c, d}, core, "");
  // Four core fragments give two needs: both parts of Invoice.kt share one stem, Ab.kt raises
  // nothing, and the Python fragment is named by its symbol.
  ASSERT_EQ(needs.size(), 2u);
  const Need* invoice = find_need(needs, "impact", "invoice");
  ASSERT_NE(invoice, nullptr);
  EXPECT_EQ(invoice->weight, 0.8);
  // The path keeps the capitals of the file name, while the need's own name is folded.
  EXPECT_EQ(*invoice->path, "src/Invoice.kt");
  EXPECT_NE(find_need(needs, "impact", "parseheader"), nullptr);
}

// Among many fragments the core's are found wherever they lie, and the first
// in list order names the need's file.
TEST(ExtractNeeds, ImpactPathFromTheFirstCoreFragmentOfALargeList) {
  std::vector<types::Fragment> fragments;
  for (uint32_t i = 0; i < 20000; ++i)
    fragments.push_back(make_fragment({.path = "src/f" + std::to_string(i) + ".py", .start = 1, .end = 2}));
  // The slots are filled out of order and the core set lists them out of order too, so only the
  // place in the list can make early.py at 9000 win over late.py at 13000.
  fragments[13000] = make_fragment({.path = "src/late.py", .start = 1, .end = 2, .symbol = "Reconcile"});
  fragments[9000] = make_fragment({.path = "src/early.py", .start = 1, .end = 2, .symbol = "Reconcile"});
  fragments[17000] = make_fragment({.path = "src/other.tf", .start = 1, .end = 2});
  const types::FragmentIdSet core{fragments[17000].id, fragments[13000].id, fragments[9000].id};
  const auto needs = extract_needs(fragments, core, diff_of({"subnet = aws_subnet.main.id"}));
  const Need* impact = find_need(needs, "impact", "reconcile");
  ASSERT_NE(impact, nullptr);
  EXPECT_EQ(*impact->path, "src/early.py");
  EXPECT_NE(find_need(needs, "definition", "aws_subnet.main"), nullptr) << "a Terraform core fragment lies among them";
}

TEST(ExtractNeeds, TestNeedsForImpactOrDefinitionNames) {
  const types::Fragment core = make_fragment({.path = "src/p.py", .start = 1, .end = 3, .symbol = "parse_header"});
  const types::Fragment test = make_fragment({.path = "src/q.py", .start = 1, .end = 3, .symbol = "test_parse_header"});
  const types::Fragment other = make_fragment({.path = "src/q.py", .start = 5, .end = 6, .symbol = "test_unrelated"});
  // Only the first fragment is core. Its symbol raises the impact need, and test_parse_header
  // matches that name once its prefix is taken off; test_unrelated matches no need.
  const auto needs = extract_needs({core, test, other}, {core.id}, "");
  ASSERT_NE(find_need(needs, "test", "parse_header"), nullptr);
  EXPECT_EQ(find_need(needs, "test", "parse_header")->weight, 0.6);
  EXPECT_EQ(find_need(needs, "test", "unrelated"), nullptr);
}

TEST(ExtractNeeds, AStoppedRunLooksForNoTestNeed) {
  auto budget = resource::RunBudget::from_timeout(300);
  // Setting the flag before the extraction starts keeps the result free of timing. The same pair
  // of fragments does give a test need in the case above, so its absence here comes from the stop.
  budget->cancel_flag()->store(true);
  // extract_needs takes no budget argument; the scope is what puts this one in force for the call
  // below.
  resource::BudgetScope scope(budget);
  const types::Fragment core = make_fragment({.path = "src/p.py", .start = 1, .end = 3, .symbol = "parse_header"});
  const types::Fragment test = make_fragment({.path = "src/q.py", .start = 1, .end = 3, .symbol = "test_parse_header"});
  EXPECT_EQ(find_need(extract_needs({core, test}, {core.id}, ""), "test", "parse_header"), nullptr);
}

TEST(ExtractNeeds, TestNamesOfAnyCaseOrUnderATestPath) {
  const types::Fragment core = make_fragment({.path = "src/p.py", .start = 1, .end = 3, .symbol = "parse_header"});
  struct Case {
    const char* path;
    const char* symbol;
    bool test_need;
  };
  // Either a "test" prefix in any ASCII case or a test path is enough. Without both, a symbol of
  // the same name does not count; an accented letter breaks the prefix, and "test" alone leaves no
  // name to match.
  for (const Case& c : {Case{"src/q.py", "TEST_Parse_Header", true}, Case{"src/q.py", "Test_parse_HEADER", true},
                        Case{"tests/q.py", "Parse_Header", true}, Case{"src/q.py", "Parse_Header", false},
                        Case{"src/q.py", "T\u00e9st_parse_header", false}, Case{"src/q.py", "test", false}}) {
    const types::Fragment other = make_fragment({.path = c.path, .start = 1, .end = 3, .symbol = c.symbol});
    const auto needs = extract_needs({core, other}, {core.id}, "");
    EXPECT_EQ(find_need(needs, "test", "parse_header") != nullptr, c.test_need) << c.path << " " << c.symbol;
  }
}

TEST(ExtractNeeds, TerraformReferencesWithATerraformCore) {
  const types::Fragment tf = make_fragment({.path = "infra/main.tf", .start = 1, .end = 9});
  const auto needs = extract_needs({tf}, {tf.id},
                                   diff_of({"ami = var.instance_type", "subnet = aws_subnet.main.id",
                                            "x = data.aws_ami.base.id", "y = local.tags.name"}));
  ASSERT_NE(find_need(needs, "definition", "instance_type"), nullptr);
  EXPECT_EQ(find_need(needs, "definition", "instance_type")->weight, 1.0);
  ASSERT_NE(find_need(needs, "definition", "aws_subnet.main"), nullptr);
  // A resource chain is named by its first two parts, so aws_subnet.main.id gives aws_subnet.main.
  // A var reference is named by what follows the dot, and chains that start with data or local are
  // not cut after two parts this way.
  EXPECT_EQ(find_need(needs, "definition", "aws_subnet.main")->weight, 0.9);
  EXPECT_EQ(find_need(needs, "definition", "data.aws_ami"), nullptr);
  EXPECT_EQ(find_need(needs, "definition", "local.tags"), nullptr);
  // Without a Terraform core fragment the chain says nothing.
  EXPECT_EQ(find_need(extract_needs({}, {}, diff_of({"subnet = aws_subnet.main.id"})), "definition", "aws_subnet.main"),
            nullptr);
}

TEST(ExtractNeeds, ConfigurationCoreGivesBackgroundIdentifiers) {
  const types::Fragment yml =
      make_fragment({.path = "deploy/app.yaml", .start = 1, .end = 4, .identifiers = {"replicaCount", "port", "image"}});
  const auto needs = extract_needs({yml}, {yml.id}, "");
  ASSERT_NE(find_need(needs, "background", "replicacount"), nullptr);
  // Weaker than the 0.3 of a name seen on a changed line.
  EXPECT_EQ(find_need(needs, "background", "replicacount")->weight, 0.2);
  EXPECT_EQ(find_need(needs, "background", "port"), nullptr);  // shorter than five bytes
}

TEST(ExtractNeeds, FallbackDefinitionsWhenNothingElse) {
  const auto needs = extract_needs({}, {}, diff_of({"retry_count = max_delay + items"}));
  ASSERT_EQ(non_background(needs), (std::vector<std::string>{"definition:max_delay@0.50", "definition:retry_count@0.50"}));
  // With no call, import or type on the line, its names become definitions at 0.5. The count of
  // two shows that they are not repeated as background and that the common word `items` raises
  // nothing.
  EXPECT_EQ(needs.size(), 2u);
}

TEST(ExtractNeeds, SortedByWeightThenKindThenName) {
  const auto needs = extract_needs({}, {}, diff_of({"zeta_fn(a: Beta) + alpha_fn(other_name)"}));
  for (size_t i = 1; i < needs.size(); ++i) {
    const Need& a = needs[i - 1];
    const Need& b = needs[i];
    // The comparison is strict, so it also fails on two needs equal in weight, kind and name.
    EXPECT_TRUE(a.weight > b.weight || (a.weight == b.weight && (a.kind < b.kind || (a.kind == b.kind && a.name < b.name))));
  }
  // alpha_fn stands after zeta_fn in the added line, so its first place cannot come from source
  // order.
  EXPECT_EQ(needs.front().name, "alpha_fn");
}

TEST(SplitImportNames, TrimsAndDropsAliases) {
  EXPECT_EQ(split_import_names("a, b as c"), (std::unordered_set<std::string>{"a", "b"}));
  // Parentheses are not trimmed and stay part of the names, so a caller with a parenthesised list
  // has to remove them first.
  EXPECT_EQ(split_import_names("(Foo, Bar)"), (std::unordered_set<std::string>{"(foo", "bar)"}));
  EXPECT_TRUE(split_import_names(" , ").empty());
}

}  // namespace
}  // namespace tavolin::utility::needs
