// The OpenAPI builder: the document test, the schema-name scan, internal and
// external references.
#include <gtest/gtest.h>

#include "edges/semantic/openapi.hpp"
#include "semantic_test_support.hpp"

namespace tavolin::edges {
namespace {

using namespace semantic::openapi;
using semantic::NameSet;
using testing::discovered;
using testing::fragment;
using testing::weight;

const Root kRoot = std::string_view("/r");

// The document both declares Pet and refers to it, which lets one text serve the name scan and the
// test for self links.
const char* const kPetDocument =
    "openapi: 3.1.0\ninfo:\n  title: Pets\ncomponents:\n  schemas:\n    Pet:\n      type: object\n"
    "paths:\n  /pets:\n    get:\n      $ref: #/components/schemas/Pet\n";

TEST(OpenapiEdges, DocumentTest) {
  EXPECT_TRUE(is_openapi_path("api/Spec.YAML"));
  EXPECT_TRUE(is_openapi_path("a.yml"));
  EXPECT_TRUE(is_openapi_path("a.json"));
  EXPECT_FALSE(is_openapi_path("a.toml"));
  // The key is looked for in the first five lines, and here it sits on the fifth. Both "swagger"
  // and "openapi" are accepted.
  EXPECT_TRUE(is_openapi_document("# x\n\n\n\nswagger: \"2.0\"\n"));
  EXPECT_FALSE(is_openapi_document("# x\n\n\n\n\nopenapi: 3.0.0\n"));  // the sixth line
  // A JSON document has the key indented and in quotes, which does not match, even though
  // is_openapi_path accepts the .json extension.
  EXPECT_FALSE(is_openapi_document("{\n  \"openapi\": \"3.0.0\"\n}\n"));
  EXPECT_TRUE(is_openapi_document("openapi: 3.0.0"));
  EXPECT_FALSE(is_openapi_document(""));
}

TEST(OpenapiEdges, SchemaNameScan) {
  struct Case {
    const char* text;
    NameSet names;
  };
  // The scan goes by indentation: components at column zero, schemas at two spaces, names at four.
  // A name line must end right after its colon, so Pet with a comment and Cat with a trailing
  // space are skipped while Dog is kept. A carriage return at the end does no harm. A new
  // top-level key such as paths closes the section.
  const Case cases[] = {
      {kPetDocument, {"Pet"}},
      {"components:\n    schemas:\n        Pet:\n", {}},  // four spaces per level
      {"components:\n  schemas:\n    Pet: # the animal\n    Cat: \n    Dog:\n", {"Dog"}},
      {"components:\n  schemas:\n  \n    Pet:\n", {"Pet"}},  // a two-space line keeps the section
      {"components:\n  schemas:\n  x:\n    Pet:\n", {}},       // a short key closes it
      {"components:\n  responses:\n    NotFound:\n", {}},
      {"components:\n  schemas:\npaths:\n    Pet:\n", {}},
      {"components:\r\n  schemas:\r\n    Pet:\r\n", {"Pet"}},
      {"components:\n  schemas:\n    :\n", {}},
      {"components:\n  schemasx\n    Pet:\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(declared_schema_names(c.text), c.names) << c.text;
}

TEST(OpenapiEdges, ExternalReferences) {
  // The file part is what stands before the # sign, and the pointer after it is dropped. Double
  // quotes around a reference are not part of the name either.
  EXPECT_EQ(extract_external_refs("$ref: common.yaml#/components/schemas/Error\n"), NameSet{"common.yaml"});
  EXPECT_EQ(extract_external_refs("$ref: './pet.yaml'\n"), NameSet{});
  EXPECT_EQ(extract_external_refs("$ref: \"other.yaml#/x\"\n"), NameSet{"other.yaml"});
}

TEST(OpenapiEdges, InternalAndExternalLinks) {
  auto single = fragment("/r/one.yaml", kPetDocument);
  std::vector<types::Fragment> alone{single};
  EXPECT_TRUE(OpenapiEdgeBuilder().build(alone, kRoot).empty());  // the only declarer is the referrer

  auto declares = fragment("/r/pets.yaml", "openapi: 3.1.0\ncomponents:\n  schemas:\n    Pet:\n      type: object\n");
  // The second reference writes pet in lower case and names the responses section, so it can reach
  // the schema Pet only if case and section are both ignored.
  auto refers = fragment("/r/api.yaml",
                         "openapi: 3.1.0\npaths:\n  /a:\n    $ref: '#/components/schemas/Pet'\n"
                         "  /b:\n    $ref: \"#/components/responses/pet\"\n  /c:\n    $ref: common.yaml#/x\n"
                         "  /d:\n    $ref: ./common.yaml#/y\n");
  // This file has no openapi key and could not be a source of links, but it can still be a target.
  // It also lies in another directory than the reference suggests, so the file name makes the
  // match.
  auto common = fragment("/r/shared/common.yaml", "Error:\n  type: object\n");
  // The reference would reach Pet, but the text fails the document test, so the fragment sends out
  // no edges.
  auto json = fragment("/r/api.json", "{\n  \"openapi\": \"3.0.0\",\n  \"$ref\": \"#/components/schemas/Pet\"\n}\n");
  auto late = fragment("/r/late.yaml", "a: 1\nb: 2\nc: 3\nd: 4\ne: 5\nopenapi: 3.0.0\n$ref: #/components/schemas/Pet\n");
  std::vector<types::Fragment> all{declares, refers, common, json, late};
  EdgeMap map = OpenapiEdgeBuilder().build(all, kRoot);
  EXPECT_DOUBLE_EQ(weight(map, refers, declares), 0.65);  // both sections reach the schema name
  EXPECT_DOUBLE_EQ(weight(map, declares, refers), 0.65 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, refers, common), 0.6);
  EXPECT_DOUBLE_EQ(weight(map, common, refers), 0.6 * 0.4);
  EXPECT_DOUBLE_EQ(weight(map, json, declares), 0.0);
  EXPECT_DOUBLE_EQ(weight(map, late, declares), 0.0);
  // Two links with their reverses, refers with declares and refers with common, make four entries.
  // The count rules out stray edges that the weights above do not ask about.
  EXPECT_EQ(map.size(), 4u);
}

TEST(OpenapiEdges, DiscoverExternalReferences) {
  EXPECT_EQ(discovered(OpenapiEdgeBuilder(), {"api/openapi.yaml", "notes.yaml"},
                       {"api/schemas/pet.yaml", "other/pet.yaml", "schemas.md", "x.yaml"},
                       {{"api/openapi.yaml", "openapi: 3.0.0\n$ref: schemas/pet.yaml#/Pet\n"},
                        {"notes.yaml", "title: x\n$ref: x.yaml#/a\n"}}),
            (std::vector<std::string>{"api/schemas/pet.yaml", "other/pet.yaml"}));
}

}  // namespace
}  // namespace tavolin::edges
