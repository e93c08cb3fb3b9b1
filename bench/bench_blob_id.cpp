// Throughput of the blob-id hash: MB/s over one large buffer and over many
// source-sized ones (the content cache checks files of a few KiB each), by
// the engine chosen at run time and by each engine directly.
//
//   bench_blob_id [MEBIBYTES] [REPEATS]     best of REPEATS, one thread
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "bench_util.hpp"
#include "git/blob_id.hpp"

namespace {

std::string random_bytes(size_t size) {
  std::mt19937_64 random(55);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Best MB/s of hashing `content` cut into pieces of `piece` bytes, each its own blob.
template <class Hash>
double megabytes_per_second(std::string_view content, size_t piece, int repeats, Hash hash) {
  double best = 1e9;
  size_t checksum = 0;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at < content.size(); at += piece) checksum += hash(content.substr(at, piece))[0];
    best = std::min(best, bench::seconds_since(t0));
  }
  if (checksum == 0) std::printf("(checksum 0)\n");
  return static_cast<double>(content.size()) / 1e6 / best;
}

void report(const char* engine, std::string_view content, int repeats, auto hash) {
  for (const size_t piece : {content.size(), size_t{4096}, size_t{300}}) {
    std::printf("%-8s piece %8zu  %8.1f MB/s\n", engine, piece, megabytes_per_second(content, piece, repeats, hash));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string content = random_bytes(mebibytes << 20);
  report("chosen", content, repeats, [](std::string_view c) { return tavolin::git::blob_object_id(c); });
  using tavolin::git::detail::Sha1Engine;
  const auto engine_hash = [](Sha1Engine engine) {
    return [engine](std::string_view c) {
      const std::string_view pieces[] = {c};
      return tavolin::git::detail::blob_object_id_of_pieces(pieces, engine);
    };
  };
  report("portable", content, repeats, engine_hash(Sha1Engine::portable));
  if (tavolin::git::detail::hardware_sha1_supported()) {
    report("hardware", content, repeats, engine_hash(Sha1Engine::hardware));
  }
  return 0;
}
