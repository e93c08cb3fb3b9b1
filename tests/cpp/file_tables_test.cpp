// The parse stage's file tables: generated-file names, binary extensions and
// the sniffing limits, read by the rules that use them.
#include <gtest/gtest.h>

#include "fragmentation/file_tables.hpp"
#include "pathutil/pathutil.hpp"
#include "util/unicode_case.hpp"

namespace tavolin::fragmentation {
namespace {

bool has_generated_dir(std::string_view path) {
  for (const pathutil::Component& part : pathutil::components(path)) {
    if (GENERATED_DIRS->contains(util::unicode_lower(part.text))) return true;
  }
  return false;
}

bool has_generated_suffix(std::string_view name) {
  for (std::string_view suffix : *GENERATED_SUFFIXES) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

// The extension after the name's last dot (a leading dot does not count).
bool has_binary_extension(std::string_view path) {
  std::optional<std::string_view> name = pathutil::file_name(path);
  std::optional<std::string_view> extension = name ? pathutil::file_extension(*name) : std::nullopt;
  return extension && BINARY_EXTENSIONS->contains("." + util::unicode_lower(*extension));
}

TEST(FileTables, HaveTheirSizes) {
  EXPECT_EQ(GENERATED_DIRS->size(), 9u);
  EXPECT_EQ(GENERATED_SUFFIXES->size(), 10u);
  EXPECT_EQ(BINARY_EXTENSIONS->size(), 51u);
  EXPECT_EQ(SNIFF_LIMITS, (std::pair<size_t, size_t>{8192, 10}));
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
  EXPECT_FALSE(has_binary_extension("main.rs"));
}

}  // namespace
}  // namespace tavolin::fragmentation
