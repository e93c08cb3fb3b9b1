#include "util/text_fingerprint.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavolin::util {
namespace {

// A cache keyed by the fingerprint must tell apart texts that differ in one
// byte anywhere (either side of every 16-byte step and in the padded tail)
// or only by trailing zero bytes, which the padding would otherwise hide.
TEST(TextFingerprint, NearTextsDiffer) {
  std::set<uint64_t> seen;
  size_t texts = 0;
  for (size_t size = 0; size <= 40; ++size) {
    std::string base(size, 'a');
    for (size_t at = 0; at < size; ++at) {
      std::string changed = base;
      changed[at] = 'b';
      seen.insert(text_fingerprint(changed));
      ++texts;
    }
    seen.insert(text_fingerprint(base));
    seen.insert(text_fingerprint(std::string(size, '\0')));
    texts += 2;
  }
  EXPECT_EQ(seen.size(), texts - 1);  // the empty text comes twice
}

TEST(TextFingerprint, SeedAndLanguageSeparateEqualTexts) {
  const std::string text = "int main() { return 0; }\n";
  EXPECT_EQ(text_fingerprint(text), text_fingerprint(std::string(text)));
  EXPECT_EQ(text_fingerprint(std::string_view()), text_fingerprint(""));  // a view without data
  EXPECT_NE(text_fingerprint(text, text_fingerprint("c")), text_fingerprint(text, text_fingerprint("cpp")));
}

}  // namespace
}  // namespace tavolin::util
