// The Ansible builder: includes, role lists and same-role links, and the
// names its discover step follows.
#include <gtest/gtest.h>

#include "edges/semantic/ansible.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges::testing {
namespace {

using namespace semantic::ansible;
using semantic::NameSet;

// The path must be in the list, because the search result is dereferenced without a test for the
// end. The reference points into the vector, so it holds until the vector is changed.
const types::Fragment& at(const std::vector<types::Fragment>& all, std::string_view path) {
  return *std::find_if(all.begin(), all.end(), [&](auto& f) { return f.id.path_view() == path; });
}

// The first file carries the text and the others a stub. A listed file that is missing from
// targets must get no edge from the playbook, which is how a case states what is not linked.
struct ReferenceCase {
  const char* what;
  std::string text;
  std::vector<std::string> files;  // the first is the referring playbook
  std::vector<std::pair<std::string, double>> targets;
};

TEST(AnsibleEdges, IncludesAndRoleLists) {
  std::vector<std::string> nine_setups;
  for (int i = 0; i < 9; ++i) nine_setups.push_back("d" + std::to_string(i) + "/setup.yml");
  // A file reference weighs 0.6 and a role 0.55. File names match without regard to case, as
  // b/SETUP.YML shows. In the roles list the inline form in braces gives no role and the tasks key
  // ends the list, so db and other stay unlinked.
  const ReferenceCase cases[] = {
      {"include_tasks", "- name: prep\n  include_tasks: setup.yml\n", {"site.yml", "a/setup.yml", "b/SETUP.YML", "c/other.yml"},
       {{"a/setup.yml", 0.6}, {"b/SETUP.YML", 0.6}}},
      {"template src", "  src: templates/nginx.conf.j2\n  src: files/app.conf\n",
       {"site.yml", "x/templates/nginx.conf.j2", "files/app.conf"}, {{"x/templates/nginx.conf.j2", 0.6}}},
      {"quoted vars_files items", "vars_files:\n  - 'vars/common.yml'\n", {"site.yml", "vars/common.yml"},
       {{"vars/common.yml", 0.6}}},
      {"roles list", "roles:\n  - common\n  - role: web\n  - { role: db }\ntasks:\n  - other\n",
       {"site.yml", "roles/common/tasks/main.yml", "roles/web/handlers/x.yml", "roles/db/tasks/main.yml",
        "roles/other/tasks/main.yml"},
       {{"roles/common/tasks/main.yml", 0.55}, {"roles/web/handlers/x.yml", 0.55}}},
  };
  for (const ReferenceCase& c : cases) {
    std::vector<types::Fragment> all;
    for (const std::string& path : c.files) all.push_back(code(path, 1, 1, path == c.files[0] ? c.text : "x: 1"));
    const EdgeMap map = AnsibleEdgeBuilder().build(all, std::string_view("/r"));
    const auto& source = all[0];
    for (const types::Fragment& f : all) {
      if (f.id == source.id) continue;
      auto expected = std::find_if(c.targets.begin(), c.targets.end(), [&](auto& t) { return t.first == f.id.path_view(); });
      // A file without a target is expected at 0.0, and a missing edge is read as 0.0 too, so one
      // comparison covers linked and unlinked files.
      const double forward = expected == c.targets.end() ? 0.0 : expected->second;
      EXPECT_EQ(weight_of(map, source.id, f.id).value_or(0.0), forward) << c.what << " -> " << f.id.path_view();
      // The way back weighs 0.4 of the way out, 0.6 * 0.4 = 0.24 for a file reference. The
      // comparison is exact.
      if (forward > 0) { EXPECT_EQ(weight_of(map, f.id, source.id), forward * 0.4) << c.what; }
    }
  }

  // Two files named setup.yml were both linked above. Nine of that name are too many, and the
  // reference then gives no edge at all instead of the first few.
  std::vector<types::Fragment> crowded{code("site.yml", 1, 1, "include_tasks: setup.yml\n")};
  for (const std::string& path : nine_setups) crowded.push_back(code(path, 1, 1, "x: 1"));
  EXPECT_TRUE(AnsibleEdgeBuilder().build(crowded, std::string_view("/r")).empty());
  EXPECT_TRUE(AnsibleEdgeBuilder().build(std::vector<types::Fragment>{code("a.py", 1, 1, "x")}, "/r").empty());
}

TEST(AnsibleEdges, FilesOfOneRoleLinkPairwise) {
  std::vector<types::Fragment> all{code("roles/web/vars/main.yml", 1, 1, "a: 1"),
                                   code("roles/web/defaults/main.yml", 1, 1, "b: 1"),
                                   code("roles/web/handlers/main.yml", 1, 1, "c: 1")};
  const EdgeMap map = AnsibleEdgeBuilder().build(all, std::string_view("/r"));
  const auto& defaults = at(all, "roles/web/defaults/main.yml");
  const auto& handlers = at(all, "roles/web/handlers/main.yml");
  const auto& vars = at(all, "roles/web/vars/main.yml");
  const double same_role = 0.6 * 0.6;
  // Forward runs from the earlier path to the later one, although vars stands first in the list.
  // The weights are 0.6 * 0.6 = 0.36 forward and 0.36 * 0.4 = 0.144 back.
  for (auto [a, b] : {std::pair{&defaults, &handlers}, {&defaults, &vars}, {&handlers, &vars}}) {
    EXPECT_EQ(weight_of(map, a->id, b->id), same_role);
    EXPECT_EQ(weight_of(map, b->id, a->id), same_role * 0.4);
  }
  // Three pairs, stored in both directions.
  EXPECT_EQ(map.size(), 6u);

  // A role of 21 files would make 210 pairs; it is skipped as a whole.
  std::vector<types::Fragment> crowded;
  for (int i = 0; i < 21; ++i) crowded.push_back(code("roles/web/vars/v" + std::to_string(i) + ".yml", 1, 1, "a: 1"));
  EXPECT_TRUE(AnsibleEdgeBuilder().build(crowded, std::string_view("/r")).empty());
}

TEST(AnsibleEdges, TextHelpers) {
  EXPECT_TRUE(is_ansible_file("Site.YAML"));
  EXPECT_TRUE(is_ansible_file("t/x.jinja2"));
  EXPECT_FALSE(is_ansible_file(".yml"));
  EXPECT_EQ(role_from_path("deploy/roles/web/vars/main.yml"), "web");
  // The directory must be a whole path component spelled roles in lower case, with a role name
  // after it.
  EXPECT_EQ(role_from_path("Roles/web/x.yml"), std::nullopt);
  EXPECT_EQ(role_from_path("myroles/web/x.yml"), std::nullopt);
  EXPECT_EQ(role_from_path("roles"), std::nullopt);
  // The text names nothing, so these three come from the path alone: a tasks/main.yml stands for
  // its role's handlers, templates and files. The vars path below adds none.
  EXPECT_EQ(extract_references("x: 1\n", "roles/web/tasks/main.yml"),
            (NameSet{"roles/web/handlers/main.yml", "roles/web/templates/", "roles/web/files/"}));
  EXPECT_TRUE(extract_references("x: 1\n", "roles/web/vars/main.yml").empty());
  // The value is the next word after the key, even across a line break, hence the key name: and
  // not common.
  EXPECT_EQ(extract_references("include_role:\n  name: common\n", "site.yml"), (NameSet{"name:"}));
  EXPECT_EQ(extract_references("src: a.j2.bak\n", "site.yml"), (NameSet{"a.j2"}));
  EXPECT_EQ(extract_roles("roles: [a, b]\n"), NameSet{});
  // Carriage returns, comments, blank lines and a bare word do not end the list, but the next key
  // does, so c is left out. An item with a name key gives no role.
  EXPECT_EQ(extract_roles("roles:\r\n  # note\n\n  - a\n  - name: x\n  plain\n  - b\nvars:\n  - c\n"), (NameSet{"a", "b"}));
  EXPECT_EQ(AnsibleEdgeBuilder().category(), "semantic");
}

TEST(AnsibleDiscovery, ReferencesAndRoleNames) {
  // The changed file is also among the candidates and must not be found again. setup.yml comes
  // from the import text, while x.txt is named by no reference and shares only the directory name
  // web with the role.
  MapCache cache{{"/r/roles/web/tasks/main.yml", "  import_tasks: setup.yml\n"}};
  const auto found = AnsibleEdgeBuilder().discover(
      entries({"/r/roles/web/tasks/main.yml"}),
      entries({"/r/roles/db/tasks/main.yml", "/r/setup.yml", "/r/web/files/x.txt", "/r/play.yml", "/r/roles/web/tasks/main.yml"}),
      "/r", cache);
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"/r/roles/db/tasks/main.yml", "/r/setup.yml", "/r/web/files/x.txt"}));

  // Unreadable, but its path still names the role web.
  const auto unread = AnsibleEdgeBuilder().discover(entries({"/r/roles/web/vars/gone.yml"}),
                                                    entries({"/r/roles/web/handlers/main.yml", "/r/b.yml"}), "/r", cache);
  EXPECT_EQ(paths_of(unread), (std::vector<std::string>{"/r/roles/web/handlers/main.yml"}));
  EXPECT_TRUE(AnsibleEdgeBuilder().discover(entries({"/r/a.py"}), entries({"/r/b.yml"}), "/r", cache).empty());
}

}  // namespace
}  // namespace tavolin::edges::testing
