// The language registry, the path tables, language_for_path and the content
// sniffer detect_language.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "languages/detection.hpp"
#include "languages/registry.hpp"

namespace tavolin::languages {
namespace {

using Answer = std::optional<std::string_view>;

// The names are compared as a list, so a grammar that is added, dropped or moved fails here. Each
// entry must also have a grammar that is not null.
TEST(GrammarRegistry, HoldsTheFortyNamesInOrder) {
  const std::vector<std::string_view> expected = {
      "python", "javascript", "jsx",    "typescript", "tsx",    "go",     "rust",   "java",  "c",      "cpp",
      "ruby",   "c_sharp",    "php",    "scala",      "swift",  "kotlin", "html",   "bash",  "css",    "haskell",
      "elixir", "lua",        "r",      "ocaml",      "erlang", "julia",  "zig",    "clojure", "nix",  "groovy",
      "objc",   "cmake",      "make",   "hcl",        "graphql", "dart",  "prisma", "svelte", "json",  "yaml"};
  std::vector<std::string_view> names;
  for (const auto& entry : GRAMMAR_REGISTRY->entries()) {
    names.push_back(entry.language);
    EXPECT_NE(entry.grammar, nullptr) << entry.language;
  }
  EXPECT_EQ(names, expected);
}

TEST(GrammarRegistry, JsxSharesTheJavascriptGrammarAndLookupsAreExact) {
  // Both lookups returning null would pass this line too; the test above rules that out by
  // checking each entry's grammar.
  EXPECT_EQ(GRAMMAR_REGISTRY->find("jsx"), GRAMMAR_REGISTRY->find("javascript"));
  EXPECT_NE(GRAMMAR_REGISTRY->find("tsx"), GRAMMAR_REGISTRY->find("typescript"));
  EXPECT_NE(GRAMMAR_REGISTRY->find("kotlin"), nullptr);
  // A lookup neither folds case nor knows other spellings: "c_sharp" is found but "csharp" is not.
  // "makefile" is a language name the path lookup can return, yet the registry has just "make".
  for (std::string_view name : {"Python", "csharp", "objectivec", "makefile", "dockerfile", "", "markdown"}) {
    EXPECT_EQ(GRAMMAR_REGISTRY->find(name), nullptr) << name;
  }
}

// Pins the table sizes, so an entry added or lost by accident is noticed. Several extensions can
// share one language: 144 extensions lead to 81 distinct names, and the set does that count. A new
// extension changes the first number, and the second one only if its language is new.
TEST(LanguageMaps, HaveTheirSizes) {
  EXPECT_EQ(FILE_NAME_LANGUAGE_MAP->size(), 44u);
  EXPECT_EQ(EXTENSION_LANGUAGE_MAP->size(), 144u);
  std::set<std::string_view> languages;
  for (const auto& [ext, language] : EXTENSION_LANGUAGE_MAP->entries()) {
    languages.insert(language);
    EXPECT_TRUE(ext.starts_with('.')) << ext;
  }
  EXPECT_EQ(languages.size(), 81u);
}

// The rows fix the order of the rules as well as the answers. A known file name wins over its
// extension: CMakeLists.txt is cmake, while notes.txt is text. Extensions ignore case, but BUILD
// and build differ. Just the last extension counts, so a.tar.gz is looked up as .gz and gets no
// answer. A trailing slash is dropped, and a backslash separates directories too.
TEST(LanguageForPath, AnswersFromThePathAlone) {
  const std::vector<std::pair<std::string_view, Answer>> cases = {
      {"src/app/Main.PY", "python"},
      {"x.H", "c"},
      {"x.hpp", "cpp"},
      {"BUILD", "bazel"},
      {"pkg/WORKSPACE", "bazel"},
      {"BUILD.bazel", "bazel"},
      {"build", std::nullopt},
      {"Makefile", "makefile"},
      {"GNUmakefile", "makefile"},
      {"rules.mk", "make"},
      {"CMakeLists.txt", "cmake"},
      {"Jenkinsfile", "groovy"},
      {".env", "dotenv"},
      {".ENV", "dotenv"},
      {".env.production", "dotenv"},
      {"config.env", "dotenv"},
      {"Dockerfile", "dockerfile"},
      {"Dockerfile.prod", "dockerfile"},
      {"dockerfile-ci", "dockerfile"},
      {"app.dockerfile", "dockerfile"},
      {"docker", std::nullopt},
      {"project/.tavolinignore", "gitignore"},
      {".dockerignore", "gitignore"},
      {"README", std::nullopt},
      {"notes.txt", "text"},
      {"requirements.txt", "text"},
      {"icon.svg", "xml"},
      {"a/..", std::nullopt},
      {"src/lib.rs/", "rust"},
      {"src\\main.rs", "rust"},
      {"a.tar.gz", std::nullopt},
      {"name.", std::nullopt},
      {"package.json", "json"},
      {"App.vue", "vue"},
      {"Gemfile", "ruby"},
      {".zshrc", "zsh"},
      {"ΑΡΧΕΙΟ.PY", "python"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(language_for_path(path), expected) << path;
}

TEST(DetectLanguage, HeadersAndMFilesAreDecidedByTheirFirstBytes) {
  // The 5000 newlines push the keyword past the part of the text that is looked at, so the same
  // line that decides the first case decides nothing here.
  std::string late_namespace = std::string(5000, '\n') + "namespace foo {\n";
  const std::vector<std::tuple<std::string_view, std::string, Answer>> cases = {
      {"x.h", "namespace foo {\n", "cpp"},
      {"x.h", "int a;\n    namespace foo {\n", "cpp"},
      {"x.H", "template <typename T>\n", "cpp"},
      {"x.h", "int f(void);\n", std::nullopt},
      {"x.h", late_namespace, std::nullopt},
      {"x.m", "#import <Foundation/Foundation.h>\n", std::nullopt},
      {"x.m", "function y = f(x)\n", "matlab"},
      {"x.m", "% a comment\n@interface Foo\n", std::nullopt},
      {"x.py", "#!/bin/sh\n", std::nullopt},
      {"name.", "#!/bin/sh\n", std::nullopt},
  };
  for (const auto& [path, text, expected] : cases) EXPECT_EQ(detect_language(path, text), expected) << path << text;
}

// A .ts file may be TypeScript or a Qt translation file. Byte order marks, even two in a row, and
// white space before the first tag are skipped. Ordinary code and an empty text get no answer.
TEST(DetectLanguage, TsTranslationFilesAreXml) {
  const std::vector<std::pair<std::string, Answer>> cases = {
      {"\xEF\xBB\xBF\n<?xml version=\"1.0\"?>\n", "xml"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF <TS version=\"2.1\">", "xml"},
      {"<TS language=\"de\">", "xml"},
      {"<!DOCTYPE TS>", "xml"},
      {"\xE2\x80\x83<?xml?>", "xml"},  // an em space is white space too
      {"import { x } from './x';\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(detect_language("strings.ts", text), expected) << text;
}

// The interpreter's base name decides, without its version: python3.12 becomes python, while
// /opt/3.12 leaves no name at all. Options after env are skipped, but a full path given to env is
// not reduced to its base name. The long row has 140 bytes before its newline and gets no answer.
// A path with a known name, such as Makefile, is not decided by its first line, while "dir/..",
// which has no file name, is.
TEST(DetectLanguage, InterpreterLines) {
  const std::vector<std::tuple<std::string_view, std::string, Answer>> cases = {
      {"run", "#!/usr/bin/env -S python3 -u\nprint(1)\n", "python"},
      {"run", "#!/bin/sh\n", "bash"},
      {"run", "#!/bin/dash", "bash"},
      {"run", "#! /usr/bin/node\n", "javascript"},
      {"run", "#!/usr/bin/python3.12\r\n", "python"},
      {"run", "#!/usr/bin/ruby -w\n", "ruby"},
      {"run", "#!/usr/bin/perl\n", "perl"},
      {"run", "#!/usr/bin/env /usr/bin/python\n", std::nullopt},
      {"run", "#!/usr/bin/env\n", std::nullopt},
      {"run", "#!/usr/bin/env -i\n", std::nullopt},
      {"run", "#!/opt/3.12\n", std::nullopt},
      {"run", "#!\n", std::nullopt},
      {"run", "#", std::nullopt},
      {"run", "echo hi\n", std::nullopt},
      {"run", "#!/usr/bin/tclsh\n", std::nullopt},
      {"run", "#!/" + std::string(130, 'a') + "/python\n", std::nullopt},
      {"Makefile", "#!/bin/bash\n", std::nullopt},
      {"script", "#!/bin/bash\n", "bash"},
      {"dir/..", "#!/bin/bash\n", "bash"},
  };
  for (const auto& [path, text, expected] : cases) EXPECT_EQ(detect_language(path, text), expected) << path << text;
}

TEST(LanguageTables, FirstUseOnManyThreadsBuildsOnce) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never moves and each thread writes its own slot
  // without a lock.
  std::vector<Answer> answers(8);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value, because the loop changes i while the threads are running.
    threads.emplace_back([&, i] { answers[i] = detect_language("x.h", "class A {\n"); });
  }
  // The answers may be read only after the joins, and a thread that is still joinable when
  // destroyed would end the program.
  for (auto& t : threads) t.join();
  for (const Answer& a : answers) EXPECT_EQ(a, "cpp");
}

}  // namespace
}  // namespace tavolin::languages
