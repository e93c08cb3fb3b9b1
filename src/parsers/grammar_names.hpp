// Every tree-sitter name the engine's code compares against, per grammar: the
// definition kinds of the language table, the other node types, the anonymous
// tokens and the field names that the definition walk, parse health and
// masking, the definition outline, embedded blocks, the Go and Kotlin facts and
// the Scala declaration facts rely on. The grammar test checks each name
// against its grammar, so a grammar update that drops one is caught.
#pragma once

#include <span>
#include <string_view>

namespace tavolin::parsers::grammar_names {

using Names = std::span<const std::string_view>;

// Rows of GRAMMAR_NAMES fill this aggregate by position, so reordering members would silently move
// lists of the same type into the wrong slot. New members belong at the end with a default, as the
// last three have, so that shorter rows still compile. The spans own nothing; they view the inline
// constexpr arrays below, which live as long as the program.
struct GrammarNames {
  std::string_view language;  // the GrammarRegistry key
  Names definition_kinds;     // the language table's definition node kinds
  Names kinds;                // other named node types
  // Keywords and punctuation, which tree-sitter leaves out when named children are asked for. The
  // kotlin row is the one that fills this list.
  Names tokens;               // anonymous node types
  // Field names label the link from a parent to a child and are no node types, so they are looked
  // up in a different table of the grammar.
  Names fields;
  // Named node types whose error-free subtrees can hold no definition kind
  // (by the grammar's own node types): the definition walk steps over them.
  Names barren_kinds = {};
  // Named node types whose error-free subtrees hold a definition kind only
  // where their text holds the gate word.
  Names gated_kinds = {};
  // Belongs with gated_kinds: a row that sets one needs the other. A word that turns up without a
  // definition costs a needless walk, but a definition that can occur without the word would be
  // missed.
  std::string_view gate_word = {};
};

namespace python {
// A decorated_definition wraps the function or class it decorates, so one decorated function holds
// two nested nodes from this list. Dropping the wrapper would leave the decorator lines outside
// the definition's range.
inline constexpr std::string_view definition_kinds[] = {"function_definition", "class_definition", "decorated_definition"};
// An interpolation is the braced part of an f-string, such as {x} in f"{x}", where code sits
// inside a string.
inline constexpr std::string_view kinds[] = {"identifier", "block", "interpolation", "async_function_definition"};
// The decorated_definition wrapper has neither field itself; they sit on the function or class
// inside it.
inline constexpr std::string_view fields[] = {"name", "body"};
// Expressions, simple statements, patterns, parameters and decorators.
inline constexpr std::string_view barren_kinds[] = {
    "aliased_import", "argument_list", "as_pattern", "assert_statement", "assignment", "attribute",
    "augmented_assignment", "await", "binary_operator", "boolean_operator", "call", "case_pattern", "chevron",
    "class_pattern", "comparison_operator", "complex_pattern", "concatenated_string", "conditional_expression",
    "constrained_type", "decorator", "default_parameter", "delete_statement", "dict_pattern", "dictionary",
    "dictionary_comprehension", "dictionary_splat", "dictionary_splat_pattern", "dotted_name", "exec_statement",
    "expression_list", "expression_statement", "for_in_clause", "format_expression", "format_specifier",
    "future_import_statement", "generator_expression", "generic_type", "global_statement", "if_clause",
    "import_from_statement", "import_statement", "interpolation", "keyword_argument", "keyword_pattern", "lambda",
    "lambda_parameters", "list", "list_comprehension", "list_pattern", "list_splat", "list_splat_pattern",
    "member_type", "named_expression", "nonlocal_statement", "not_operator", "pair", "parameters",
    "parenthesized_expression", "parenthesized_list_splat", "pattern_list", "print_statement", "raise_statement",
    "relative_import", "return_statement", "set", "set_comprehension", "slice", "splat_pattern", "splat_type", "string",
    "string_content", "subscript", "tuple", "tuple_pattern", "type", "type_alias_statement", "type_parameter",
    "typed_default_parameter", "typed_parameter", "unary_operator", "union_pattern", "union_type", "with_clause",
    "with_item", "yield"};
}  // namespace python

namespace javascript {
// In "const f = () => 1" the variable_declarator carries the name and the arrow_function is its
// value, so both kinds match, one inside the other.
inline constexpr std::string_view definition_kinds[] = {
    "function_declaration", "generator_function_declaration", "class_declaration", "method_definition",
    "arrow_function", "variable_declarator"};
// This list may overlap definition_kinds: arrow_function and variable_declarator stand in both,
// because code also compares against them by name. A template_substitution is the ${...} part of a
// template string.
inline constexpr std::string_view kinds[] = {
    "export_statement", "function", "function_expression", "generator_function", "arrow_function", "pair",
    "identifier", "statement_block", "template_substitution", "variable_declarator"};
// An object literal's pair labels its left side "key" where declarations use "name", so a function
// stored under a property is named through "key".
inline constexpr std::string_view fields[] = {"name", "key", "body"};
}  // namespace javascript

namespace typescript {
// The JavaScript kinds plus interfaces, type aliases and enums. The typescript and tsx rows share
// this list, so a name added here has to exist in both grammars.
inline constexpr std::string_view definition_kinds[] = {
    "function_declaration", "generator_function_declaration", "class_declaration", "method_definition",
    "arrow_function", "interface_declaration", "type_alias_declaration", "enum_declaration", "variable_declarator"};
// The same ten names as javascript::kinds, kept as a separate list because the grammars are
// checked separately; a rename in one of them need not happen in the other.
inline constexpr std::string_view kinds[] = {
    "export_statement", "function", "function_expression", "generator_function", "arrow_function", "pair",
    "identifier", "statement_block", "template_substitution", "variable_declarator"};
// As in JavaScript, "key" serves the pairs of object literals.
inline constexpr std::string_view fields[] = {"name", "key", "body"};
}  // namespace typescript

namespace go {
// A parenthesised group is one declaration node: "const ( A = 1; B = 2 )" is a single
// const_declaration, and the names A and B sit on the const_spec nodes inside it.
inline constexpr std::string_view definition_kinds[] = {
    "function_declaration", "method_declaration", "type_declaration", "const_declaration", "var_declaration"};
// The spec kinds give the names inside grouped declarations, and func_literal is a function
// without a name of its own. function_declaration and method_declaration are also definition
// kinds.
inline constexpr std::string_view kinds[] = {
    "source_file", "package_clause", "import_spec", "function_declaration", "method_declaration", "func_literal",
    "type_spec", "type_alias", "interface_type", "method_elem", "var_spec", "const_spec", "identifier",
    "type_identifier", "qualified_type", "selector_expression", "call_expression", "labeled_statement",
    "parameter_declaration", "variadic_parameter_declaration", "literal_element", "keyed_element",
    "parameter_list", "short_var_declaration", "range_clause", "composite_literal", "unary_expression",
    "pointer_type", "parenthesized_type", "generic_type", "block"};
// The fields belong to different nodes: "receiver" to a method_declaration, "path" to an
// import_spec, "package" to a qualified_type, "left" and "right" to assignments and range clauses.
// In the selector s.Name, s is the "operand" and Name the "field".
inline constexpr std::string_view fields[] = {
    "name", "body", "path", "receiver", "type", "package", "field", "operand", "function", "left", "right",
    "value", "operator"};
// Expressions, simple statements, clauses, specs and types: none holds a
// block but through a function literal.
inline constexpr std::string_view gated_kinds[] = {
    "argument_list", "array_type", "assignment_statement", "binary_expression", "call_expression", "channel_type",
    "composite_literal", "const_spec", "dec_statement", "defer_statement", "expression_list", "expression_statement",
    "field_declaration", "field_declaration_list", "for_clause", "function_type", "generic_type", "go_statement",
    "implicit_length_array_type", "import_declaration", "import_spec", "import_spec_list", "inc_statement",
    "index_expression", "interface_type", "interpreted_string_literal", "keyed_element", "literal_element",
    "literal_value", "map_type", "method_elem", "package_clause", "parameter_declaration", "parameter_list",
    "parenthesized_expression", "parenthesized_type", "pointer_type", "qualified_type", "range_clause",
    "raw_string_literal", "return_statement", "selector_expression", "send_statement", "short_var_declaration",
    "slice_expression", "slice_type", "struct_type", "type_alias", "type_arguments", "type_assertion_expression",
    "type_conversion_expression", "type_parameter_declaration", "type_parameter_list", "type_spec",
    "unary_expression", "var_spec", "variadic_parameter_declaration"};
// A function literal cannot be written without this keyword, which is what makes the gate sound.
// "x := 1 + 2" lacks it and can hold no definition, while "f := func() { var n int }" has it and
// holds a var_declaration. A plain function type also contains the word, so its presence proves
// nothing.
inline constexpr std::string_view gate_word = "func";
}  // namespace go

namespace rust {
// An impl_item has no name field; its type and trait are separate fields. Functions inside an
// impl, trait or mod are nodes of their own, so matches nest.
inline constexpr std::string_view definition_kinds[] = {
    "function_item", "impl_item", "struct_item", "enum_item", "trait_item", "mod_item", "const_item",
    "static_item", "macro_definition", "type_item"};
// A function_item's body is a block, while the bodies of impl, trait and mod items are lists with
// other node types.
inline constexpr std::string_view kinds[] = {"identifier", "block"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace rust

namespace java {
// Constructors have a kind of their own next to methods. A method_declaration need not have a
// body, as with "void f();" in an interface.
inline constexpr std::string_view definition_kinds[] = {
    "method_declaration", "class_declaration", "interface_declaration", "enum_declaration", "constructor_declaration"};
// A constructor's body is a constructor_body node and not a block, so a test for "block" does not
// cover it.
inline constexpr std::string_view kinds[] = {"identifier", "block", "string_interpolation"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace java

// The declarator chain that the walk unwraps to a definition's name.
namespace c {
// A prototype such as "int f(void);" is a declaration, just like a variable. A struct_specifier
// also appears where a struct is merely used, as in "struct s x;", and then has no body.
inline constexpr std::string_view definition_kinds[] = {
    "function_definition", "struct_specifier", "enum_specifier", "declaration", "type_definition"};
// For "int *a[3] = {0}" the chain runs init_declarator, pointer_declarator, array_declarator,
// identifier. For a function returning a pointer, the function_declarator sits under the
// pointer_declarator, so the outermost wrapper does not tell what is being declared.
inline constexpr std::string_view kinds[] = {
    "init_declarator", "array_declarator", "pointer_declarator", "function_declarator",
    "parenthesized_declarator", "identifier", "compound_statement"};
// Structs and enums carry "name" directly, but functions and variables are reached through
// "declarator" step by step. A parenthesized_declarator labels no field, so its inner declarator
// has to be found by node type.
inline constexpr std::string_view fields[] = {"name", "declarator", "type", "body"};
}  // namespace c

namespace cpp {
// Beyond the C kinds this has classes and both forms of using: "using std::swap;" is a
// using_declaration and "using T = int;" an alias_declaration.
inline constexpr std::string_view definition_kinds[] = {
    "function_definition", "class_specifier", "struct_specifier", "enum_specifier", "declaration",
    "type_definition", "using_declaration", "alias_declaration"};
// C's seven names plus reference_declarator, which wraps the rest of the chain in "T& at(int i)".
// Like a parenthesized_declarator it labels no field for its child.
inline constexpr std::string_view kinds[] = {
    "init_declarator", "array_declarator", "pointer_declarator", "function_declarator", "reference_declarator",
    "parenthesized_declarator", "identifier", "compound_statement"};
// The same four fields as in C, since the C++ grammar extends the C one.
inline constexpr std::string_view fields[] = {"name", "declarator", "type", "body"};
}  // namespace cpp

namespace ruby {
// "def self.x" is a singleton_method and "def x" a method. The keywords class and module give
// anonymous tokens with the same type strings as the named nodes, so comparing the string alone
// does not tell a definition from its keyword.
inline constexpr std::string_view definition_kinds[] = {"method", "class", "module", "singleton_method"};
// An interpolation is the #{...} part of a string and can hold any Ruby code.
inline constexpr std::string_view kinds[] = {"identifier", "interpolation"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace ruby

namespace c_sharp {
// Properties count as definitions beside methods, so a class may contain matches that are not
// functions.
inline constexpr std::string_view definition_kinds[] = {
    "method_declaration", "class_declaration", "interface_declaration", "struct_declaration", "enum_declaration",
    "record_declaration", "property_declaration", "constructor_declaration"};
// Interpolation covers the braced parts of a $"..." string.
inline constexpr std::string_view kinds[] = {"identifier", "block", "interpolation"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace c_sharp

namespace php {
// Free functions are function_definition and those in a class, interface or trait are
// method_declaration, so both names are needed to cover functions.
inline constexpr std::string_view definition_kinds[] = {
    "function_definition", "method_declaration", "class_declaration", "interface_declaration",
    "trait_declaration", "enum_declaration"};
// The braces of a function or method body; abstract and interface methods have none.
inline constexpr std::string_view kinds[] = {"compound_statement"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace php

// The Scala declaration facts read imports, packages and extends clauses.
namespace scala {
// A def with a body is a function_definition and one without, such as an abstract member, a
// function_declaration.
inline constexpr std::string_view definition_kinds[] = {
    "class_definition", "object_definition", "trait_definition", "function_definition", "function_declaration"};
// Renamed imports come in two spellings with a node type each: {A => B} is an
// arrow_renamed_identifier and "A as B" an as_renamed_identifier. "A with B" in an extends clause
// is a compound_type, so its parents are found one level deeper.
inline constexpr std::string_view kinds[] = {
    "import_declaration", "package_clause", "identifier", "namespace_wildcard", "namespace_selectors",
    "as_renamed_identifier", "arrow_renamed_identifier", "extends_clause", "type_identifier",
    "stable_type_identifier", "infix_type", "generic_type", "compound_type", "block", "interpolation"};
// "type" is the field under which an extends_clause holds its parent type.
inline constexpr std::string_view fields[] = {"name", "body", "type"};
}  // namespace scala

namespace swift {
// The grammar uses class_declaration for structs, enums, actors and extensions too, so the node
// type alone does not say which was written. Requirements inside a protocol have their own
// function kind.
inline constexpr std::string_view definition_kinds[] = {
    "class_declaration", "protocol_declaration", "function_declaration", "protocol_function_declaration"};
// An interpolated_expression is the \(...) part of a string.
inline constexpr std::string_view kinds[] = {"function_body", "interpolated_expression"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace swift

// The Kotlin facts walk, its node operations and use-site rules.
namespace kotlin {
// Interfaces and enum classes are class_declaration nodes as well. A primary constructor is part
// of the class header, so constructors appear here just as secondary_constructor.
inline constexpr std::string_view definition_kinds[] = {
    "class_declaration", "object_declaration", "companion_object", "function_declaration",
    "secondary_constructor", "property_declaration", "type_alias"};
// Strings have two interpolation kinds: $x gives an interpolated_identifier and ${x.y} an
// interpolated_expression, so both must be handled to see every name used in a string. In x.y the
// navigation_expression keeps the part from the dot on in a navigation_suffix. The left side of an
// assignment is a directly_assignable_expression and not a plain expression.
inline constexpr std::string_view kinds[] = {
    "source_file", "package_header", "identifier", "import_header", "import_alias", "wildcard_import",
    "line_comment", "multiline_comment", "string_literal", "character_literal", "interpolated_expression",
    "interpolated_identifier", "statements", "function_body", "lambda_literal", "anonymous_initializer",
    "control_structure_body", "parameter", "catch_block", "for_statement", "lambda_parameters",
    "anonymous_function", "variable_declaration", "simple_identifier", "class_parameter",
    "binding_pattern_kind", "modifiers", "class_body", "enum_class_body", "function_value_parameters",
    "delegation_specifier", "getter", "setter", "type_identifier", "visibility_modifier", "user_type",
    "nullable_type", "annotation", "call_expression", "navigation_expression", "navigation_suffix",
    "property_delegate", "directly_assignable_expression", "this_expression", "callable_reference",
    "value_argument", "type_test", "assignment", "range_test", "when_subject", "as_expression",
    "if_expression", "when_condition", "jump_expression", "indexing_suffix", "elvis_expression",
    "infix_expression", "range_expression", "check_expression", "prefix_expression", "postfix_expression",
    "collection_literal", "additive_expression", "equality_expression", "indexing_expression",
    "explicit_delegation", "comparison_expression", "conjunction_expression", "disjunction_expression",
    "parenthesized_expression", "multiplicative_expression", "multi_variable_declaration"};
// The "interface" keyword is what separates an interface from a class, as both are
// class_declaration nodes. Being anonymous, these tokens are seen when all children are visited,
// not the named ones alone.
inline constexpr std::string_view tokens[] = {"=", "interface", "::"};
// No name or body field is listed; simple_identifier and function_body stand among the kinds
// instead.
inline constexpr std::string_view fields[] = {"receiver"};
}  // namespace kotlin

namespace bash {
// Both spellings, "f() { ...; }" and "function f { ...; }", give this node.
inline constexpr std::string_view definition_kinds[] = {"function_definition"};
// The usual braced body; a function may also have a subshell in parentheses as its body, which is
// another node type.
inline constexpr std::string_view kinds[] = {"compound_statement"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace bash

namespace css {
// Style blocks of markup files are walked with the .css row's kinds too, so a change here also
// affects their fragments. A rule_set inside a media_statement is a nested match.
inline constexpr std::string_view definition_kinds[] = {"rule_set", "media_statement", "keyframes_statement", "import_statement"};
}  // namespace css

namespace haskell {
// These strings are compared with the grammar's own, so type_synomym has to stay spelled as it is.
// A signature such as "f :: Int -> Int" is a node apart from the equations of f.
inline constexpr std::string_view definition_kinds[] = {
    "function", "type_synomym", "newtype", "data_type", "class", "instance", "signature"};
inline constexpr std::string_view fields[] = {"name"};
}  // namespace haskell

namespace elixir {
// Elixir's def and defmodule are ordinary macro calls, so this kind matches any call: "def f(x)"
// and "IO.puts(x)" have the same node type and differ in the called name.
inline constexpr std::string_view definition_kinds[] = {"call"};
inline constexpr std::string_view kinds[] = {"interpolation"};
}  // namespace elixir

namespace lua {
// A named "function f() end" is a function_declaration, while a function used as a value, as in "f
// = function() end", is a function_definition.
inline constexpr std::string_view definition_kinds[] = {"function_declaration", "function_definition"};
inline constexpr std::string_view kinds[] = {"block"};
// A function_definition has no name field; its name, if any, is on the assignment around it.
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace lua

namespace r {
// Functions are values in R: in "f <- function(x) x" the variable f stands outside this node, to
// the left of the arrow.
inline constexpr std::string_view definition_kinds[] = {"function_definition"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace r

namespace ocaml {
// A value_definition wraps its let_binding nodes: "let a = 1 and b = 2" is one of the former with
// two of the latter, so matches nest.
inline constexpr std::string_view definition_kinds[] = {
    "let_binding", "type_definition", "module_definition", "module_type_definition", "value_definition"};
// No name is listed because a let_binding binds a pattern, which may be more than a single
// identifier.
inline constexpr std::string_view fields[] = {"body"};
}  // namespace ocaml

namespace erlang {
// A function's clauses are separate nodes: "f(0) -> 1; f(N) -> N." gives two function_clause nodes
// for one function.
inline constexpr std::string_view definition_kinds[] = {"function_clause", "type_spec", "attribute"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace erlang

namespace julia {
// The one-line form "f(x) = x + 1" has its own kind, apart from the function ... end form.
inline constexpr std::string_view definition_kinds[] = {
    "function_definition", "short_function_definition", "macro_definition", "struct_definition",
    "abstract_definition", "module_definition"};
// Both $x and $(x + 1) inside a string count as string_interpolation.
inline constexpr std::string_view kinds[] = {"string_interpolation"};
inline constexpr std::string_view fields[] = {"name"};
}  // namespace julia

namespace zig {
// Containers are values in Zig: "const P = struct { ... };" is a variable_declaration, which has
// the name, around a struct_declaration, which has the members.
inline constexpr std::string_view definition_kinds[] = {
    "function_declaration", "test_declaration", "variable_declaration", "struct_declaration",
    "enum_declaration", "union_declaration"};
inline constexpr std::string_view kinds[] = {"block"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace zig

namespace clojure {
// Any parenthesised form is a list_lit, so "(defn f [x] x)" and the call "(f 1)" match alike; the
// first symbol in the list tells them apart.
inline constexpr std::string_view definition_kinds[] = {"list_lit"};
}  // namespace clojure

namespace nix {
// An inherit statement can bring in several names at once, as in "inherit a b;", while a binding
// has one attribute path.
inline constexpr std::string_view definition_kinds[] = {"binding", "inherit"};
inline constexpr std::string_view kinds[] = {"interpolation"};
}  // namespace nix

namespace groovy {
// A closure has no name of its own and may sit inside a method, so matches can be nameless and
// nested.
inline constexpr std::string_view definition_kinds[] = {"method_declaration", "class_declaration", "closure"};
inline constexpr std::string_view kinds[] = {"block", "string_interpolation"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace groovy

namespace objc {
// Declaration and implementation are separate kinds, so a class with both in one file matches
// twice under the same name.
inline constexpr std::string_view definition_kinds[] = {
    "class_interface", "class_implementation", "method_declaration", "protocol_declaration",
    "category_interface", "category_implementation"};
// The same declarator chain as in C, whose grammar this one extends.
inline constexpr std::string_view kinds[] = {
    "init_declarator", "array_declarator", "pointer_declarator", "function_declarator",
    "parenthesized_declarator", "identifier", "compound_statement"};
// C's fields without "type".
inline constexpr std::string_view fields[] = {"name", "declarator", "body"};
}  // namespace objc

namespace dart {
// A signature node ends before the body, which follows it as a sibling, so its line range alone
// does not cover the function. A method_signature wraps a function_signature, so methods match
// twice, nested.
inline constexpr std::string_view definition_kinds[] = {
    "class_declaration", "function_signature", "method_signature", "enum_declaration", "extension_declaration",
    "mixin_declaration"};
// A function_body covers the arrow form too; the braced form has a block inside it.
inline constexpr std::string_view kinds[] = {"function_body", "block", "template_substitution"};
inline constexpr std::string_view fields[] = {"name", "body"};
}  // namespace dart

namespace graphql {
// Type definitions of a schema; operations and fragments have other node types and do not match.
inline constexpr std::string_view definition_kinds[] = {
    "object_type_definition", "interface_type_definition", "enum_type_definition", "input_object_type_definition",
    "union_type_definition", "scalar_type_definition"};
}  // namespace graphql

namespace prisma {
// Prisma's top-level blocks, including the generator and datasource settings as well as the data
// models.
inline constexpr std::string_view definition_kinds[] = {
    "model_declaration", "enum_declaration", "type_declaration", "generator_declaration", "datasource_declaration"};
}  // namespace prisma

// HTML and Svelte: the elements whose raw text is parsed again as script or style.
namespace markup {
// The seven node types that embedded_blocks.cpp compares against; renaming one there or here has
// to be done in both. A quoted_attribute_value includes its quotes, which is why the value is
// unquoted after reading.
inline constexpr std::string_view kinds[] = {
    "script_element", "style_element", "raw_text", "attribute", "attribute_name", "attribute_value",
    "quoted_attribute_value"};
}  // namespace markup

namespace svelte {
// Script and style are node types apart from element, so listing element alone would miss them.
inline constexpr std::string_view definition_kinds[] = {"script_element", "style_element", "element"};
}  // namespace svelte

namespace html {
// The same three names as for Svelte. Elements nest, so a p inside a div is a match within a
// match.
inline constexpr std::string_view definition_kinds[] = {"element", "script_element", "style_element"};
}  // namespace html

namespace hcl {
// Blocks may hold further blocks, which match as well; plain "name = value" attributes do not.
inline constexpr std::string_view definition_kinds[] = {"block"};
}  // namespace hcl

namespace json {
// In {"a": {"b": 1}} the pair for b lies inside the pair for a, so matches nest with the objects.
// Bare array elements are no pairs.
inline constexpr std::string_view definition_kinds[] = {"pair"};
}  // namespace json

namespace yaml {
// Covers keys in indented style; a pair in flow style, as in {a: 1}, has another node type.
inline constexpr std::string_view definition_kinds[] = {"block_mapping_pair"};
}  // namespace yaml

namespace cmake {
// Top-level control flow counts as a definition here, so if and foreach blocks match beside
// functions and macros, and may contain them.
inline constexpr std::string_view definition_kinds[] = {"function_def", "macro_def", "if_condition", "foreach_loop"};
}  // namespace cmake

namespace make {
// Targets with their recipes match; variable assignments are other nodes.
inline constexpr std::string_view definition_kinds[] = {"rule"};
}  // namespace make

// One row per grammar (39: "jsx" parses with the JavaScript grammar).
inline constexpr GrammarNames GRAMMAR_NAMES[] = {
    {"python", python::definition_kinds, python::kinds, {}, python::fields, python::barren_kinds},
    {"javascript", javascript::definition_kinds, javascript::kinds, {}, javascript::fields},
    {"typescript", typescript::definition_kinds, typescript::kinds, {}, typescript::fields},
    {"tsx", typescript::definition_kinds, typescript::kinds, {}, typescript::fields},
    {"go", go::definition_kinds, go::kinds, {}, go::fields, {}, go::gated_kinds, go::gate_word},
    {"rust", rust::definition_kinds, rust::kinds, {}, rust::fields},
    {"java", java::definition_kinds, java::kinds, {}, java::fields},
    {"c", c::definition_kinds, c::kinds, {}, c::fields},
    {"cpp", cpp::definition_kinds, cpp::kinds, {}, cpp::fields},
    {"ruby", ruby::definition_kinds, ruby::kinds, {}, ruby::fields},
    {"c_sharp", c_sharp::definition_kinds, c_sharp::kinds, {}, c_sharp::fields},
    {"php", php::definition_kinds, php::kinds, {}, php::fields},
    {"scala", scala::definition_kinds, scala::kinds, {}, scala::fields},
    {"swift", swift::definition_kinds, swift::kinds, {}, swift::fields},
    {"kotlin", kotlin::definition_kinds, kotlin::kinds, kotlin::tokens, kotlin::fields},
    {"bash", bash::definition_kinds, bash::kinds, {}, bash::fields},
    {"css", css::definition_kinds, {}, {}, {}},
    {"haskell", haskell::definition_kinds, {}, {}, haskell::fields},
    {"elixir", elixir::definition_kinds, elixir::kinds, {}, {}},
    {"lua", lua::definition_kinds, lua::kinds, {}, lua::fields},
    {"r", r::definition_kinds, {}, {}, r::fields},
    {"ocaml", ocaml::definition_kinds, {}, {}, ocaml::fields},
    {"erlang", erlang::definition_kinds, {}, {}, erlang::fields},
    {"julia", julia::definition_kinds, julia::kinds, {}, julia::fields},
    {"zig", zig::definition_kinds, zig::kinds, {}, zig::fields},
    {"clojure", clojure::definition_kinds, {}, {}, {}},
    {"nix", nix::definition_kinds, nix::kinds, {}, {}},
    {"groovy", groovy::definition_kinds, groovy::kinds, {}, groovy::fields},
    {"objc", objc::definition_kinds, objc::kinds, {}, objc::fields},
    {"dart", dart::definition_kinds, dart::kinds, {}, dart::fields},
    {"graphql", graphql::definition_kinds, {}, {}, {}},
    {"prisma", prisma::definition_kinds, {}, {}, {}},
    {"svelte", svelte::definition_kinds, markup::kinds, {}, {}},
    {"hcl", hcl::definition_kinds, {}, {}, {}},
    {"html", html::definition_kinds, markup::kinds, {}, {}},
    {"json", json::definition_kinds, {}, {}, {}},
    {"yaml", yaml::definition_kinds, {}, {}, {}},
    {"cmake", cmake::definition_kinds, {}, {}, {}},
    {"make", make::definition_kinds, {}, {}, {}},
};

}  // namespace tavolin::parsers::grammar_names
