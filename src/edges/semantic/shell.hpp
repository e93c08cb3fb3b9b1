// Shell edges: a script to the scripts it sources or runs, and a function
// call to the definition of that function in the caller's own file or in a
// file the caller's file sources.
#pragma once

#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/name_links.hpp"
#include "util/lazy.hpp"
#include "util/regex.hpp"

namespace tavolin::edges::semantic::shell {

extern const util::Lazy<util::Regex> SOURCE_RE;
extern const util::Lazy<util::Regex> INTERPRETER_RE;
extern const util::Lazy<util::Regex> DOT_SLASH_RE;

// An extensionless script whose "#!" line names a Bourne-style shell.
bool is_shell_by_content(std::string_view path, std::string_view text);
// The first word of every command segment of the text's lines.
NameSet command_words(std::string_view text);

class ShellEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::string name() const override { return "shell"; }
};

}  // namespace tavolin::edges::semantic::shell
