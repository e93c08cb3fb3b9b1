/*
 * Feeds short Python sources to python_imports and compares the bindings it returns with expected
 * tables. Most checks go through names_of and compare the whole table, so a binding too many fails
 * as surely as a missing one.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bindings/import_tables.hpp"

namespace tavolin::bindings {
namespace {

using Names = std::map<std::string, ImportBinding>;

// Copies the names into an ordered map for comparison and drops wildcard_modules, so wildcard
// checks need the table itself.
Names names_of(std::string_view text) {
  ImportBindings table = python_imports(text);
  return {table.names.begin(), table.names.end()};
}

TEST(PythonImports, ParenthesisedListsSpanLines) {
  Names expected = {{"User", Member{".models", "User"}}, {"G", Member{".models", "Group"}}};
  EXPECT_EQ(names_of("from .models import (User, Group as G)"), expected);
  EXPECT_EQ(names_of("from .models import (User,\n    Group as G)\nx = 1\n"), expected);
  EXPECT_EQ(names_of("from .models import (\n  User,  # the user\n  Group as G,\n)\n"), expected);
}

TEST(PythonImports, ContinuationBackslashesAndComments) {
  Names expected = {{"a", Member{"pkg", "a"}}, {"b", Member{"pkg", "b"}}};
  EXPECT_EQ(names_of("from pkg import a, \\\n    b\n"), expected);
  EXPECT_EQ(names_of("from m import x  # note\n"), (Names{{"x", Member{"m", "x"}}}));
  EXPECT_TRUE(names_of("# from m import x\n").empty());
  // A blank line inside the parentheses does not end the statement.
  EXPECT_EQ(names_of("from m import (a,\n\nb)\n"), (Names{{"a", Member{"m", "a"}}, {"b", Member{"m", "b"}}}));
}

TEST(PythonImports, PlainImportsBindNamespaces) {
  // A plain dotted import binds its first part, "os", whereas an alias stands for the full path:
  // "c" is "a.b". The first line also ends in "\r\n".
  EXPECT_EQ(names_of("import os.path\r\nimport numpy as np\nimport a.b as c, d\n"),
            (Names{{"os", Namespace{"os"}}, {"np", Namespace{"numpy"}}, {"c", Namespace{"a.b"}}, {"d", Namespace{"d"}}}));
  EXPECT_EQ(module_of(Member{"m", "x"}), "m");
  EXPECT_EQ(module_of(Namespace{"n"}), "n");
}

TEST(PythonImports, WildcardsDotsAndMalformedItems) {
  ImportBindings table = python_imports("from m import *\nfrom . import x\nfrom m import *\n");
  // Repeated wildcards are kept and add nothing to the names.
  EXPECT_EQ(table.wildcard_modules, (std::vector<std::string>{"m", "m"}));
  EXPECT_EQ((Names{table.names.begin(), table.names.end()}), (Names{{"x", Member{".", "x"}}}));
  // The last two lines only begin with the letters of a keyword.
  EXPECT_TRUE(names_of("from m import x y\nimport a as\nimport\nfromage = 1\n    importer = 2\n").empty());
  // A malformed item is skipped alone; "c" after it is still bound.
  EXPECT_EQ(names_of("from m import a b, c\n"), (Names{{"c", Member{"m", "c"}}}));
}

TEST(PythonImports, LaterStatementsReplaceEarlierBindings) {
  EXPECT_EQ(names_of("from a import x\nfrom b import y as x\n"), (Names{{"x", Member{"b", "y"}}}));
  EXPECT_EQ(names_of("from m import (a,\n"), (Names{{"a", Member{"m", "a"}}}));  // completed at the end
}

}  // namespace
}  // namespace tavolin::bindings
