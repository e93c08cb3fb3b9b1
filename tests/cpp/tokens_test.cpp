/*
 * Checks token counting against a stored reference, on one thread and on many while the tables are
 * still being built. Blobs put together by hand then show which message the encoder's loader gives
 * for each kind of broken table. The last tests cover the arithmetic on top of the counts: scaling
 * by a factor, and filling in the cost of fragments that have none yet.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tbb/parallel_for.h>

#include <fstream>
#include <string>
#include <vector>

#include "tokens/bpe.hpp"
#include "tokens/tokens.hpp"
#include "types/fragment.hpp"

namespace tavolin::tokens {
namespace {

TEST(CountTokens, MatchesReferenceFixture) {
  std::ifstream in(std::string(TAVOLIN_TEST_DATA) + "/token_counts.json");
  ASSERT_TRUE(in) << "missing token fixture";
  auto fixture = nlohmann::json::parse(in);
  size_t cases = 0;
  for (const auto& c : fixture["cases"]) {
    std::string text = c["text"];
    auto counted = count_tokens(text);
    ASSERT_TRUE(counted.ok());
    EXPECT_EQ(counted.value(), c["count"].get<uint32_t>()) << "text: " << text;
    ++cases;
  }
  // Without this floor an empty case list would run the loop zero times and pass.
  EXPECT_GE(cases, 200u);
}

// Counts taken on many threads while the tables are still being built in the
// background wait for them, and match the reference.
TEST(CountTokens, CountsWhileTablesAreBuiltInBackground) {
  std::ifstream in(std::string(TAVOLIN_TEST_DATA) + "/token_counts.json");
  ASSERT_TRUE(in) << "missing token fixture";
  const auto cases = nlohmann::json::parse(in)["cases"];
  // A failed count leaves UINT32_MAX in its slot, so it shows up as a mismatch in the loop after
  // the parallel part. Each task writes only its own slot, so no lock is needed.
  std::vector<uint32_t> counted(cases.size(), UINT32_MAX);
  prepare_in_background();
  tbb::parallel_for(size_t{0}, cases.size(), [&](size_t i) {
    auto n = count_tokens(cases[i]["text"].get<std::string>());
    if (n.ok()) counted[i] = n.value();
  });
  prepare_in_background();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(counted[i], cases[i]["count"].get<uint32_t>()) << i;
}

TEST(CountTokens, SpecialTokenTextIsOrdinary) {
  EXPECT_GT(count_tokens("<|endoftext|>").value(), 1u);
  EXPECT_EQ(count_tokens("").value(), 0u);
}

TEST(CountTokens, InvalidUtf8StillCounts) {
  std::string bad = "ab\xff\xfe cd \xc3";
  auto counted = count_tokens(bad);
  ASSERT_TRUE(counted.ok());
  EXPECT_GT(counted.value(), 0u);
}

TEST(BpeEncoder, RejectsBrokenTables) {
  struct Case {
    std::string blob;
    std::string error;
  };
  // The explicit length 4 keeps the zero bytes, which a plain C string would lose from the first
  // one on. The result is a full header announcing two tokens with nothing behind it.
  std::string tiny_header = std::string("O2K1") + std::string("\x02\x00\x00\x00", 4);
  const std::vector<Case> cases = {
      {"", "bad rank table header"},
      {"XXXX\x01\x00\x00\x00", "bad rank table header"},
      {tiny_header, "truncated rank table"},
  };
  for (const auto& c : cases) {
    auto built = BpeEncoder::from_blob(c.blob);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), c.error);
  }
}

TEST(BpeEncoder, RejectsTableWithoutEveryByte) {
  // 256 one-byte tokens but one byte repeated: the table repeats a token.
  std::string blob = "O2K1";
  auto put = [&](uint32_t v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
  put(256);
  // 257 offsets for 256 tokens: token i spans offsets i to i + 1, and the last offset closes the
  // final token.
  for (uint32_t i = 0; i <= 256; ++i) put(i);
  for (int i = 0; i < 256; ++i) blob.push_back(static_cast<char>(i == 255 ? 0 : i));
  auto built = BpeEncoder::from_blob(blob);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error(), "rank table repeats a token");
}

TEST(ScaledCount, AppliesFactorWithCeilingAndSaturation) {
  struct Case {
    uint32_t n;
    double factor;
    uint32_t expected;
  };
  // 3 x 1.5 = 4.5 goes up to 5 and 12.5 up to 13, while 8000000000 does not fit 32 bits and stops
  // at UINT32_MAX.
  for (const Case& c : std::vector<Case>{{3, 1.0, 3}, {3, 1.5, 5}, {0, 1.5, 0}, {10, 1.25, 13},
                                         {4000000000u, 2.0, UINT32_MAX}, {UINT32_MAX, 1.0, UINT32_MAX}}) {
    EXPECT_EQ(scaled_count(c.n, c.factor), c.expected) << c.n << " x " << c.factor;
  }
}

// The fragments share one id, so the test tells them apart by their place in the vector.
types::Fragment fragment_with(std::string content, uint32_t count) {
  types::Fragment f;
  f.id = types::fragment_id(make_shared_text("a.py"), 1, 1);
  f.content = make_shared_text(content);
  f.token_count = count;
  return f;
}

TEST(FillTokenCounts, CountsOnlyUncountedFragmentsAndIsIdempotent) {
  std::vector<types::Fragment> fragments;
  fragments.push_back(fragment_with("", 0));
  fragments.push_back(fragment_with("hello world", 0));
  fragments.push_back(fragment_with("hello world", 7));  // already counted: kept as is
  for (int i = 0; i < 1000; ++i) fragments.push_back(fragment_with("x = " + std::to_string(i), 0));
  fill_token_counts(fragments);
  // Empty content still costs 40, so its filled count is not mistaken for the 0 of an uncounted
  // fragment.
  EXPECT_EQ(fragments[0].token_count, 40u);
  EXPECT_EQ(fragments[1].token_count, 42u);
  EXPECT_EQ(fragments[2].token_count, 7u);
  for (size_t i = 3; i < fragments.size(); ++i)
    EXPECT_EQ(fragments[i].token_count, fragment_token_cost(fragments[i].content_view()));
  auto before = fragments;
  fill_token_counts(fragments);
  for (size_t i = 0; i < fragments.size(); ++i) EXPECT_EQ(fragments[i].token_count, before[i].token_count);
}

}  // namespace
}  // namespace tavolin::tokens
