// Ansible edges: playbooks, role files and templates to the files they
// include, import, template or list and to the task, handler and template
// directories of the roles they apply; the files of one role with each other;
// and the discover step that proposes such files. Every YAML and Jinja file
// takes part: nothing tests that a file really is Ansible.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edges/builder.hpp"
#include "edges/semantic/bazel.hpp"
#include "edges/semantic/name_links.hpp"

namespace tavolin::edges::semantic::ansible {

// ".yml", ".yaml", ".j2", ".jinja2" or ".jinja", in any letter case.
bool is_ansible_file(std::string_view path);
// The files a text includes, imports, templates or lists; a role's task file
// also names its handlers, templates and files.
NameSet extract_references(std::string_view text, std::string_view path);
// The role names listed under a roles: key.
NameSet extract_roles(std::string_view text);
// The component after the first "roles" component of the path (the builder
// passes the path below the repository root).
std::optional<std::string> role_from_path(std::string_view path);

class AnsibleEdgeBuilder : public EdgeBuilder {
 public:
  EdgeMap build(std::span<const types::Fragment> fragments, Root root) const override;
  std::vector<CandidateEntry> discover(std::span<const CandidateEntry> changed,
                                       std::span<const CandidateEntry> candidates, Root root,
                                       ContentCache& cache) const override;
  std::optional<std::string_view> category() const override { return bazel::semantic_category(); }
  std::string name() const override { return "ansible"; }
};

}  // namespace tavolin::edges::semantic::ansible
