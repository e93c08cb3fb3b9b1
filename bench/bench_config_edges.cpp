// Configuration-to-code edges on a synthetic repository: 500 configuration
// files of five formats (20 keys each, a few keys shared by every file) and
// 20,000 code fragments of 2,000 files that mention keys among ordinary code.
// Prints the build time (best of the repeats) and what it produced, with a
// fingerprint of the pairs and of the order their ends were first named in.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "edges/config_edges/generic.hpp"

namespace {

using tavolin::types::Fragment;

// The sizes multiply: 500 * 20 gives 10,000 key entries, and 2,000 * 10 fragments of 30 lines give
// 600,000 lines of code.
constexpr int kConfigFiles = 500;
constexpr int kKeysPerFile = 20;
constexpr int kCodeFiles = 2000;
constexpr int kFragmentsPerFile = 10;
constexpr int kLinesPerFragment = 30;
constexpr int kRepeats = 3;

const char* const kWords[] = {"cache", "queue", "retry", "timeout", "worker", "pool",    "token", "session",
                              "bucket", "region", "replica", "shard", "batch", "window", "quota", "tenant",
                              "metric", "trace",  "backoff", "lease",  "ledger", "cursor", "signal", "stream"};
constexpr size_t kWordCount = std::size(kWords);

// Reduces a and b itself, so callers may pass raw random values, but n is used as given. With 24
// words, (25, 2, 7) gives queue_retry_7.
std::string key_name(size_t a, size_t b, size_t n) {
  return std::string(kWords[a % kWordCount]) + "_" + kWords[b % kWordCount] + "_" + std::to_string(n);
}

Fragment fragment(const std::string& path, uint32_t start, uint32_t end, std::string content) {
  Fragment f;
  f.id = tavolin::types::fragment_id(tavolin::make_shared_text(path), start, end);
  f.content = tavolin::make_shared_text(std::move(content));
  // Estimates one token per four bytes. It reads the stored text because `content` has been moved
  // from by now.
  f.token_count = static_cast<uint32_t>(f.content_view().size() / 4);
  return f;
}

// One configuration file in the format its number picks; every file also
// holds the shared keys that the commonness rules drop.
Fragment config_file(int i, std::mt19937_64& rng, std::vector<std::string>& keys) {
  static const char* const kFormats[] = {".yaml", ".json", ".toml", ".env", ".properties"};
  // Cycles through the formats, so 500 files make 100 of each.
  std::string extension = kFormats[i % 5];
  std::string text = extension == ".json" ? "{\n" : "";
  for (int k = 0; k < kKeysPerFile; ++k) {
    // The first two keys are the shared ones; the other 18 are drawn from 24 * 24 * 400 = 230,400
    // names, so they seldom repeat between files.
    std::string key = k < 2 ? (k == 0 ? "log_level" : "listen_port") : key_name(rng(), rng(), rng() % 400);
    // Stored before the format changes its case or adds a prefix, and with duplicates. Two of
    // every 20 entries are therefore shared keys, and code lines pick one of them about one time
    // in ten.
    keys.push_back(key);
    if (extension == ".yaml") text += key + ": value\n";
    else if (extension == ".json") text += "  \"" + key + "\": 1,\n";
    else if (extension == ".toml") text += key + " = 1\n";
    else if (extension == ".env") {
      std::string upper = key;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
      text += upper + "=1\n";
    } else text += "app." + key + "=1\n";
  }
  if (extension == ".json") text += "}\n";
  // The end line, 22, fits the JSON form with its two brace lines; the other formats are given the
  // same range.
  return fragment("/repo/config/c" + std::to_string(i) + extension, 1, kKeysPerFile + 2, std::move(text));
}

// About one line in six quotes a real configuration key. Another sixth calls a name of the same
// shape, but numbered up to 3999 instead of 399, so it rarely equals a key. The rest is filler.
std::string code_line(std::mt19937_64& rng, const std::vector<std::string>& keys) {
  switch (rng() % 6) {
    case 0: return "    value = settings[\"" + keys[rng() % keys.size()] + "\"]";
    case 1: return "    return " + key_name(rng(), rng(), rng() % 4000) + "(request, limit=10)";
    default: return "    local_" + std::to_string(rng() % 1000) + " = compute(" + kWords[rng() % kWordCount] + ", other)";
  }
}

std::vector<Fragment> request(std::mt19937_64& rng) {
  std::vector<Fragment> fs;
  std::vector<std::string> keys;
  // Configuration files come first because they fill `keys`; code_line takes a remainder by its
  // size, which must not be zero.
  for (int i = 0; i < kConfigFiles; ++i) fs.push_back(config_file(i, rng, keys));
  for (int file = 0; file < kCodeFiles; ++file) {
    // Fifty files share a package, which makes 40 packages.
    std::string path = "/repo/src/pkg" + std::to_string(file / 50) + "/module" + std::to_string(file) + ".py";
    for (int k = 0; k < kFragmentsPerFile; ++k) {
      std::string text = "def handler_" + std::to_string(k) + "(request):";
      // Starts at 1 because the def line is already the first, so a fragment has exactly 30 lines.
      for (int line = 1; line < kLinesPerFragment; ++line) text += "\n" + code_line(rng, keys);
      uint32_t start = static_cast<uint32_t>(k * kLinesPerFragment + 1);
      fs.push_back(fragment(path, start, start + kLinesPerFragment - 1, std::move(text)));
    }
  }
  return fs;
}

// The result depends on the order of the values as well as on the values; unsigned overflow simply
// wraps.
uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

// Hashes the identities in their stored order, then each pair with its weight in the order
// for_each visits them. The same edges in another order therefore give another fingerprint.
uint64_t fingerprint(const tavolin::edges::EdgeMap& map) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const tavolin::types::FragmentId& id : map.identities()) h = mix(h, id.hash);
  map.for_each([&](const tavolin::types::FragmentId& a, const tavolin::types::FragmentId& b, double weight) {
    // Takes the exact bits of the weight, so even a last-digit rounding difference shows.
    h = mix(mix(mix(h, a.hash), b.hash), std::bit_cast<uint64_t>(weight));
  });
  return h;
}

}  // namespace

int main() {
  // The fixed seed repeats the same input from run to run, so that fingerprints can be compared.
  std::mt19937_64 rng(20261217);
  std::vector<Fragment> fs = request(rng);
  size_t bytes = 0;
  for (const Fragment& f : fs) bytes += f.content_view().size();
  std::printf("configuration-to-code: %d configuration files, %d code fragments, %.1f MB of text\n", kConfigFiles,
              kCodeFiles * kFragmentsPerFile, static_cast<double>(bytes) / 1e6);

  tavolin::edges::config_edges::generic::ConfigToCodeEdgeBuilder builder;
  double best = 1e30;
  size_t edges = 0;
  uint64_t print = 0;
  for (int r = 0; r < kRepeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    tavolin::edges::EdgeMap map = builder.build(fs, std::string_view("/repo"));
    // The clock is read before the fingerprint is computed, which keeps the hashing out of the
    // build time.
    best = std::min(best, bench::seconds_since(t0));
    edges = map.size();
    print = fingerprint(map);
  }
  std::printf("  %-34s %9.1f ms  (%zu edges, fingerprint %016llx)\n", "build", best * 1000.0, edges,
              static_cast<unsigned long long>(print));
  return 0;
}
