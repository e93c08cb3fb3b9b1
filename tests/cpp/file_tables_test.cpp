// The parse stage's file tables: generated-file names, binary extensions and
// the sniffing limits.
#include <gtest/gtest.h>

#include "fragmentation/file_tables.hpp"
#include "graph/pathutil.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::fragmentation {
namespace {

bool has_generated_dir(std::string_view path) {
  for (const pathutil::Component& part : pathutil::components(path)) {
    if (GENERATED_DIRS->contains(util::unicode_lower(part.text))) return true;
  }
  return false;
}

TEST(FileTables, HaveTheirSizes) {
  EXPECT_EQ(GENERATED_DIRS->size(), 9u);
  EXPECT_EQ(GENERATED_SUFFIXES->size(), 10u);
  EXPECT_EQ(BINARY_EXTENSIONS->size(), 51u);
  EXPECT_EQ(SNIFF_LIMITS.nul_bytes, 8192u);
  EXPECT_EQ(SNIFF_LIMITS.header_lines, 10u);
}

TEST(FileTables, GeneratedNames) {
  EXPECT_TRUE(has_generated_dir("x/Generated/y.py"));
  EXPECT_TRUE(has_generated_dir("src/__GENERATED__/a.ts"));
  EXPECT_TRUE(has_generated_dir("tools/codegen"));  // the file name is a component too
  EXPECT_FALSE(has_generated_dir("src/generator/a.py"));
  EXPECT_TRUE(has_generated_suffix("foo.pb.go"));
  EXPECT_TRUE(has_generated_suffix("app.min.js"));
  EXPECT_TRUE(has_generated_suffix("service_pb2_grpc.py"));
  EXPECT_FALSE(has_generated_suffix("foo.PB.GO"));  // case-sensitive
  EXPECT_FALSE(has_generated_suffix("foo.go"));
}

TEST(FileTables, BinaryExtensions) {
  EXPECT_TRUE(has_binary_extension("assets/image.PNG"));
  EXPECT_TRUE(has_binary_extension("a/b/archive.tar.GZ"));
  EXPECT_TRUE(has_binary_extension("fonts/x.woff2"));
  EXPECT_FALSE(has_binary_extension("assets/.png"));  // a leading dot is no extension
  EXPECT_FALSE(has_binary_extension("Makefile"));
  EXPECT_FALSE(has_binary_extension("dir.png/readme"));
  EXPECT_FALSE(has_binary_extension("a/.."));
  EXPECT_FALSE(has_binary_extension("main.rs"));
}

}  // namespace
}  // namespace tavolin::fragmentation
