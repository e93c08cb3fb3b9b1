// The Terraform builder and its discover step.
#include <gtest/gtest.h>

#include "edges/semantic/terraform.hpp"
#include "git_fixture.hpp"
#include "platform/canonical_path.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using semantic::NameSet;
using semantic::terraform::TerraformEdgeBuilder;
using testing::code;
using testing::weight_of;

// The root defaults to /r, which the made-up paths share; the test that works on a real directory
// passes its own.
EdgeMap build(const std::vector<types::Fragment>& fragments, Root root = std::string_view("/r")) {
  return TerraformEdgeBuilder().build(fragments, root);
}

TEST(TerraformEdges, FileTestLocalsAndDefinitions) {
  using namespace semantic::terraform;
  for (const char* path : {"main.tf", "MAIN.TF", "x.tfvars", "CONFIG.HCL"}) EXPECT_TRUE(is_terraform_file(path)) << path;
  // The last extension decides, so x.tf.json is out, and a file named just tf has no extension at
  // all.
  for (const char* path : {"x.tf.json", "x.tfstate", "tf"}) EXPECT_FALSE(is_terraform_file(path)) << path;
  // Names are taken at any depth inside the block, so Name from the nested map counts as well.
  // Collecting ends at the block's own closing brace, which keeps out after.
  EXPECT_EQ(collect_locals("locals {\n  env = \"prod\"\n  tags = {\n    Name = \"x\"\n  }\n}\n  after = 1\n"),
            (NameSet{"env", "tags", "Name"}));
  // A block opened and closed on one line gives no names, and it must not leave the collector open
  // for the b below it. An indented header is not taken as a block either.
  EXPECT_TRUE(collect_locals("locals { a = 1 }\n  b = 2\n").empty());
  EXPECT_TRUE(collect_locals("  locals {\n  c = 3\n}\n").empty());
  // Blocks with two labels are stored as type.name and those with one as the bare name. The header
  // must start its line, so the indented variable is left out.
  EXPECT_EQ(collect_definitions("variable \"subnet\" {}\nresource \"aws_instance\" \"web\" {}\n"
                                "data \"aws_ami\" \"ubuntu\" {}\nmodule \"vpc\" {}\n  variable \"indented\" {}"),
            (NameSet{"subnet", "aws_instance.web", "aws_ami.ubuntu", "vpc"}));
  EXPECT_TRUE(COMMON_ATTRIBUTES->contains("region"));
  // The size is pinned, so adding or removing a common word means changing this number too.
  EXPECT_EQ(COMMON_ATTRIBUTES->size(), 19u);
  // A var reference to a common word is ignored even when that very name is asked for, since
  // region turns up in unrelated files too often to tie them together.
  EXPECT_FALSE(references_any("x = var.region", NameSet{"region"}));
  EXPECT_TRUE(references_any("x = var.subnet", NameSet{"subnet"}));
  EXPECT_TRUE(references_any("x = module.tags.id", NameSet{"tags"}));  // no common-word test for modules
  // The resource type is not compared when the set holds a bare name: web is found behind an
  // unknown type.
  EXPECT_TRUE(references_any("x = other.web.id", NameSet{"web"}));
  EXPECT_FALSE(references_any("x = path.web.id", NameSet{"web"}));  // a reserved first word
}

TEST(TerraformEdges, ReferencesLinkToDefinitions) {
  auto vars = code("/r/vars.tf", 1, 1, "variable \"region\" {\n}\nvariable \"tags\" {}");
  auto main = code("/r/main.tf", 1, 1, "provider \"aws\" { region = var.region }\ntags = var.tags");
  EdgeMap map = build({main, vars});
  // main refers to two variables of vars, yet the edge weighs 0.6 once; several references to one
  // fragment do not add up.
  EXPECT_DOUBLE_EQ(*weight_of(map, main.id, vars.id), 0.6);
  EXPECT_DOUBLE_EQ(*weight_of(map, vars.id, main.id), 0.6 * 0.4);

  auto self = code("/r/x.tf", 1, 2, "variable \"x\" {}\ny = var.x");
  auto overlap = code("/r/x.tf", 1, 1, "variable \"x\" {}");
  EdgeMap own = build({self, overlap});
  EXPECT_FALSE(weight_of(own, self.id, self.id));
  // The overlapping fragment holds the same definition of x and is linked, although self defines x
  // too. Only the edge to itself is withheld.
  EXPECT_DOUBLE_EQ(*weight_of(own, self.id, overlap.id), 0.6);

  auto blocks = code("/r/blocks.tf", 1, 4,
                     "resource \"aws_instance\" \"web\" {}\ndata \"aws_ami\" \"ubuntu\" {}\nmodule \"vpc\" {}\n"
                     "locals {\n  Name = \"x\"\n}\n");
  const struct {
    const char* text;
    bool linked;
  } cases[] = {
      {"a = aws_instance.web.id", true}, {"a = something.web.arn", true}, {"a = aws_instance.web", false},
      {"a = data.aws_ami.ubuntu.id", true}, {"a = module.vpc.vpc_id", true}, {"a = local.Name", true},
      {"a = local.name", false},
  };
  for (const auto& c : cases) {
    auto user = code("/r/use.tf", 1, 1, c.text);
    // A resource reference needs something after the name, so aws_instance.web alone is no match.
    // The name can match under another type, as something.web.arn does. Names keep their case, so
    // local.name misses the local called Name.
    EXPECT_EQ(weight_of(build({user, blocks}), user.id, blocks.id).has_value(), c.linked) << c.text;
  }
  // The variable is defined in vars, but a .tf.json fragment is not read as Terraform.
  EXPECT_TRUE(build({code("/r/x.tf.json", 1, 1, "var.region"), vars}).empty());
  EXPECT_TRUE(build({}).empty());
}

TEST(TerraformEdges, LocalModuleSourcesReachTheirDirectories) {
  auto main = code("/r/infra/main.tf", 1, 2, "module \"vpc\" {\n  source = \"./modules/vpc\"\n}\n"
                                             "module \"x\" {\n  source = \"../modules/x\"\n}\n"
                                             "module \"r\" {\n  source = \"terraform-aws-modules/vpc/aws\"\n}\n");
  auto vpc = code("/r/infra/modules/vpc/main.tf", 1, 1, "a = 1");
  auto vpc_doc = code("/r/infra/modules/vpc/README.md", 1, 1, "docs");
  auto x = code("/r/modules/x/main.tf", 1, 1, "b = 2");
  auto vpc2 = code("/r/infra/modules/vpc2/main.tf", 1, 1, "c = 3");
  auto registry = code("/r/terraform-aws-modules/vpc/aws/main.tf", 1, 1, "d = 4");
  EdgeMap map = build({main, vpc, vpc_doc, x, vpc2, registry});
  // Sources are resolved from the directory of the file that names them: ./modules/vpc becomes
  // /r/infra/modules/vpc and ../modules/x becomes /r/modules/x. Every kind of file there is
  // linked, the README included.
  for (const auto* target : {&vpc, &vpc_doc, &x}) {
    EXPECT_DOUBLE_EQ(*weight_of(map, main.id, target->id), 0.48) << target->id.path_view();
    EXPECT_DOUBLE_EQ(*weight_of(map, target->id, main.id), 0.48 * 0.4);
  }
  // vpc2 only begins with the same letters as vpc; whole directory names must match.
  EXPECT_FALSE(weight_of(map, main.id, vpc2.id));
  // A source without a leading ./ or ../ is not taken as a path, so it gets no edge even though a
  // directory of that name exists below the root.
  EXPECT_FALSE(weight_of(map, main.id, registry.id));

  // Relative fragment paths are taken below the root.
  auto rel_main = code("infra/main.tf", 1, 1, "source = \"../modules/x\"");
  auto rel_x = code("modules/x/main.tf", 1, 1, "b = 2");
  EXPECT_DOUBLE_EQ(*weight_of(build({rel_main, rel_x}), rel_main.id, rel_x.id), 0.48);

  auto here = code("/r/infra/a.tf", 1, 1, "provisioner {\n  source = \"./\"\n}");
  auto sibling = code("/r/infra/b.sh", 1, 1, "echo");
  // "./" stands for the file's own directory, which makes the shell script beside it a target. The
  // source line here is in a provisioner and not in a module block, so the kind of block does not
  // matter.
  EXPECT_DOUBLE_EQ(*weight_of(build({here, sibling}), here.id, sibling.id), 0.48);
}

TEST(TerraformEdges, ModuleSourcesOnDiskAreResolved) {
  tavolin::testing::TempDir dir;
  dir.write("infra/modules/vpc/main.tf", "");
  dir.write("infra/modules/vpc/scripts/setup.sh", "");
  // A temp directory may lie behind a symlink. Making the root canonical first gives the fragments
  // the same spelling as paths resolved on disk, and dropping the verbatim prefix does the same
  // for Windows paths.
  const std::string root = *platform::canonicalize_without_verbatim_prefix(dir.path());
  auto main = code(root + "/infra/main.tf", 1, 1, "source = \"./modules/vpc\"\n  source = \"./modules/vpc/scripts/setup.sh\"");
  auto vpc = code(root + "/infra/modules/vpc/main.tf", 1, 1, "a = 1");
  auto script = code(root + "/infra/modules/vpc/scripts/setup.sh", 1, 1, "echo");
  EdgeMap map = build({main, vpc, script}, std::string_view(root));
  EXPECT_DOUBLE_EQ(*weight_of(map, main.id, vpc.id), 0.48);
  // The second source names a file and not a directory, and that file itself becomes the target.
  EXPECT_DOUBLE_EQ(*weight_of(map, main.id, script.id), 0.48);
}

std::vector<std::string> discover(std::vector<std::string> changed, std::vector<std::string> candidates,
                                  testing::MapCache& cache) {
  return testing::paths_of(TerraformEdgeBuilder().discover(testing::entries(changed), testing::entries(candidates),
                                                           std::string_view("/r"), cache));
}

TEST(TerraformDiscover, SameDirectoryReferences) {
  testing::MapCache cache({
      {"/r/infra/main.tf", "variable \"region\" {}\nsubnet_id = var.subnet\nresource \"aws_instance\" \"web\" {}"},
      {"/r/infra/vars.tf", "variable \"subnet\" {}"},
      {"/r/infra/outputs.tf", "value = var.region\nname = var.name"},
      {"/r/infra/uses_web.tf", "x = aws_instance.web.id"},
      {"/r/infra/other_web.tf", "x = other.web.id"},
      {"/r/infra/other/vars.tf", "variable \"subnet\" {}"},
      {"/r/infra/notes.md", "var.subnet"},
  });
  // vars.tf defines the subnet that main.tf uses, and uses_web.tf uses the instance that main.tf
  // defines, so both directions count. outputs.tf shares only the common word region, other_web.tf
  // names another resource type, other/vars.tf lies in another directory, and unreadable.tf has no
  // text in the cache. The result is sorted and free of duplicates: vars.tf is listed twice and
  // first, but comes out once and last.
  EXPECT_EQ(discover({"/r/infra/main.tf"},
                     {"/r/infra/vars.tf", "/r/infra/outputs.tf", "/r/infra/uses_web.tf", "/r/infra/other_web.tf",
                      "/r/infra/other/vars.tf", "/r/infra/notes.md", "/r/infra/vars.tf", "/r/infra/main.tf",
                      "/r/infra/unreadable.tf"},
                     cache),
            (std::vector<std::string>{"/r/infra/uses_web.tf", "/r/infra/vars.tf"}));
  // A changed file that is not Terraform leads to nothing, even though its text holds var.subnet.
  EXPECT_TRUE(discover({"/r/infra/notes.md"}, {"/r/infra/vars.tf"}, cache).empty());
}

TEST(TerraformDiscover, ModuleDirectoriesSortedByComponents) {
  testing::MapCache cache({{"/r/infra/main.tf", "source = \"./modules/vpc\"\nsource = \"../m\"\nsource = \"../m-x\"\n"
                                                "source = \"hashicorp/consul/aws\""}});
  // Paths are ordered part by part, so m comes before m-x; as plain strings /r/m-x would come
  // first, because "-" sorts before "/". Unlike the edges, this step leaves out the README in the
  // module directory. /r/modules/vpc is accepted for ./modules/vpc beside the one under infra.
  EXPECT_EQ(discover({"/r/infra/main.tf"},
                     {"/r/m-x/b.tf", "/r/infra/modules/vpc/a.tf", "/r/modules/vpc/b.tf", "/r/infra/modules/vpc/README.md",
                      "/r/m/a.tf", "/r/hashicorp/consul/aws/main.tf"},
                     cache),
            (std::vector<std::string>{"/r/infra/modules/vpc/a.tf", "/r/m/a.tf", "/r/m-x/b.tf", "/r/modules/vpc/b.tf"}));
}

TEST(TerraformDiscover, SourcesResolveBelowEveryChangedDirectory) {
  // infra/main.tf has no text, yet its directory takes the other file's source.
  testing::MapCache cache({{"/r/other/main.tf", "source = \"./mods\""}});
  // unread.tf lies in a changed directory but has no text and is under no module source, so it is
  // not chosen.
  EXPECT_EQ(discover({"/r/infra/main.tf", "/r/other/main.tf"},
                     {"/r/infra/mods/x.tf", "/r/other/mods/y.tf", "/r/infra/unread.tf"}, cache),
            (std::vector<std::string>{"/r/infra/mods/x.tf", "/r/other/mods/y.tf"}));
  // With only a Python file changed there is no Terraform directory to start from.
  EXPECT_TRUE(discover({"/r/main.py"}, {"/r/infra/mods/x.tf"}, cache).empty());
}

}  // namespace
}  // namespace tavolin::edges
