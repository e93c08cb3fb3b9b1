// Every grammar the engine parses with: its ABI is one the runtime accepts,
// and every node type, token and field name the engine's code compares
// against exists in it, except for the gaps recorded here.
#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <set>
#include <string>

#include "languages/registry.hpp"
#include "parsers/grammar_names.hpp"
#include "parsers/parser_service.hpp"
#include "parsers/tree_sitter_languages.hpp"

namespace tavolin::parsers {
namespace {

using grammar_names::GRAMMAR_NAMES;

// Names that no registry release of the grammar has. The code keeps looking
// them up; for these languages the lookup finds nothing and the fallback the
// code describes applies.
struct Gap {
  std::string_view language;
  std::string_view name;
  std::string_view why;
};
// An entry holds for one language only, which is why function is listed three times. Each entry is
// checked both ways below: the grammar must lack the name, and the names table must still use it.
constexpr Gap kGaps[] = {
    {"python", "async_function_definition", "async functions parse as function_definition"},
    {"javascript", "function", "renamed function_expression, which the code also names"},
    {"typescript", "function", "renamed function_expression, which the code also names"},
    {"tsx", "function", "renamed function_expression, which the code also names"},
    {"kotlin", "receiver", "the Kotlin grammar has no fields: extension receivers are not read"},
    {"julia", "short_function_definition", "short forms parse as assignment"},
    {"objc", "category_interface", "categories parse as class_interface with a category field"},
    {"objc", "category_implementation", "categories parse as class_implementation with a category field"},
    {"dart", "class_declaration", "Dart classes are class_definition: they give no class fragment"},
    {"erlang", "type_spec", "the only registry Erlang grammar calls type specs `spec`"},
    {"erlang", "attribute", "the only registry Erlang grammar has one node type per attribute kind"},
};

// Both parts must match exactly, so a name excused for one language is still required in another.
bool is_gap(std::string_view language, std::string_view name) {
  for (const Gap& gap : kGaps) {
    if (gap.language == language && gap.name == name) return true;
  }
  return false;
}

// Named symbols are node types such as function_definition; unnamed ones are literal tokens such
// as keywords and punctuation. The length is passed because a string_view need not end in a null
// byte. Symbol 0 means the name was not found.
bool has_symbol(const TSLanguage* grammar, std::string_view name, bool named) {
  return ts_language_symbol_for_name(grammar, name.data(), static_cast<uint32_t>(name.size()), named) != 0;
}

// Field ids start at 1, so 0 means the grammar has no such field.
bool has_field(const TSLanguage* grammar, std::string_view name) {
  return ts_language_field_id_for_name(grammar, name.data(), static_cast<uint32_t>(name.size())) != 0;
}

const TSLanguage* grammar_of(std::string_view language) { return languages::GRAMMAR_REGISTRY->find(language); }

TEST(GrammarNames, EveryGrammarOfTheRegistryHasOneRow) {
  std::set<std::string_view> rows;
  // The insert reports false for a repeated language, which catches duplicate rows that the set
  // comparison below would hide.
  for (const auto& names : GRAMMAR_NAMES) EXPECT_TRUE(rows.insert(names.language).second) << names.language;
  std::set<std::string_view> grammars;
  for (const auto& entry : languages::GRAMMAR_REGISTRY->entries()) {
    // jsx has no row of its own: it uses the javascript one, as the language table test below also
    // assumes.
    if (entry.language != "jsx") grammars.insert(entry.language);
  }
  EXPECT_EQ(rows, grammars);
}

// Both ends of the range are inclusive. A null grammar stops the test before its version is read.
TEST(GrammarNames, EveryGrammarHasAnAcceptedAbi) {
  for (const auto& names : GRAMMAR_NAMES) {
    const TSLanguage* grammar = grammar_of(names.language);
    ASSERT_NE(grammar, nullptr) << names.language;
    uint32_t abi = ts_language_abi_version(grammar);
    EXPECT_GE(abi, tree_sitter_strategy::kMinGrammarAbi) << names.language;
    EXPECT_LE(abi, tree_sitter_strategy::kMaxGrammarAbi) << names.language;
  }
}

// The names table and the language table agree on the definition kinds.
TEST(GrammarNames, LanguageTableDrawsItsKindsFromTheNames) {
  for (const auto& spec : tree_sitter_strategy::LANGUAGE_SPECS) {
    std::string_view grammar = spec.name == "jsx" ? "javascript" : spec.name;
    const grammar_names::GrammarNames* row = nullptr;
    for (const auto& names : GRAMMAR_NAMES) {
      if (names.language == grammar) row = &names;
    }
    ASSERT_NE(row, nullptr) << spec.name;
    // The addresses are compared, not the contents, so the language table must point at the very
    // arrays of the names table. An equal copy would fail, since it could later drift apart from
    // the original.
    EXPECT_EQ(spec.definition_kinds.data(), row->definition_kinds.data()) << spec.name;
    EXPECT_EQ(spec.barren_kinds.data(), row->barren_kinds.data()) << spec.name;
    EXPECT_EQ(spec.gated_kinds.data(), row->gated_kinds.data()) << spec.name;
    EXPECT_EQ(spec.gate_word, row->gate_word) << spec.name;
  }
}

TEST(GrammarNames, EveryNameTheCodeUsesExists) {
  for (const auto& names : GRAMMAR_NAMES) {
    const TSLanguage* grammar = grammar_of(names.language);
    ASSERT_NE(grammar, nullptr);
    auto check = [&](grammar_names::Names list, auto exists, const char* what) {
      for (std::string_view name : list) {
        bool found = exists(name);
        // A recorded gap reverses the check. If a grammar update brings async_function_definition
        // to Python, this fails and the entry in kGaps has to go.
        if (is_gap(names.language, name)) {
          EXPECT_FALSE(found) << names.language << ": recorded gap " << name << " exists now";
        } else {
          EXPECT_TRUE(found) << names.language << ": no " << what << " " << name;
        }
      }
    };
    check(names.definition_kinds, [&](std::string_view n) { return has_symbol(grammar, n, true); }, "node type");
    check(names.kinds, [&](std::string_view n) { return has_symbol(grammar, n, true); }, "node type");
    // Tokens are looked up as unnamed symbols; the same text looked up as a named node type could
    // be missing or be a different symbol.
    check(names.tokens, [&](std::string_view n) { return has_symbol(grammar, n, false); }, "token");
    check(names.fields, [&](std::string_view n) { return has_field(grammar, n); }, "field");
    check(names.barren_kinds, [&](std::string_view n) { return has_symbol(grammar, n, true); }, "node type");
    check(names.gated_kinds, [&](std::string_view n) { return has_symbol(grammar, n, true); }, "node type");
    // Gated kinds and the gate word belong together: a row has both or neither.
    EXPECT_EQ(names.gated_kinds.empty(), names.gate_word.empty()) << names.language;
  }
}

// A gap that names nothing the code uses is stale.
TEST(GrammarNames, EveryGapIsAUsedName) {
  for (const Gap& gap : kGaps) {
    bool used = false;
    for (const auto& names : GRAMMAR_NAMES) {
      if (names.language != gap.language) continue;
      // A gap counts as used when its name is in one of these four lists in the row of its own
      // language; the same name in another language's row does not help.
      for (auto list : {names.definition_kinds, names.kinds, names.tokens, names.fields}) {
        for (std::string_view name : list) used = used || name == gap.name;
      }
    }
    EXPECT_TRUE(used) << gap.language << " " << gap.name;
  }
}

}  // namespace
}  // namespace tavolin::parsers
