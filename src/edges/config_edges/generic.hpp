// Configuration-to-code edges: the keys of general configuration files (YAML,
// JSON, TOML, INI, CFG, CONF, XML, properties, env files) become search terms,
// and every code fragment that mentions a term as a whole word is linked to
// the configuration fragments that define it. Terms too short, too generic or
// found in too many files link nothing; the discover step names the code
// files that mention a changed configuration file's keys.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "edges/builder.hpp"
#include "util/lazy.hpp"

namespace tavolin::edges::config_edges::generic {

// The lower-case dotted extensions of the configuration files read here.
extern const util::Lazy<std::unordered_set<std::string_view>> CONFIG_EXTENSIONS;
// Terms that are never searched (compared exactly; terms are lower case).
extern const util::Lazy<std::unordered_set<std::string_view>> KEY_STOP_WORDS;

// Term -> whether it was a whole key in at least one match.
using KeyTerms = std::map<std::string, bool>;

bool is_config_file(std::string_view path);
bool is_code_file(std::string_view path);
// The terms of every key the extension's pattern finds in the content; empty
// for an extension without a pattern.
KeyTerms extract_config_keys(std::string_view extension, std::string_view content);

class ConfigToCodeEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::optional<std::string_view> category() const override { return "config_generic"; }
  std::string name() const override { return "configtocode"; }
};

}  // namespace tavolin::edges::config_edges::generic
