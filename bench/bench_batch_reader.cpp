// Blob reading at one revision: the batch object reader over 10,000 blobs,
// against one "git show" per blob on a sample of them. Builds its repository
// with git fast-import in a temporary folder and prints blobs per second.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "git/batch_reader.hpp"
#include "git/queries.hpp"
#include "git/watched_command.hpp"

namespace {

// Uses the steady clock, which adjustments of the system time do not move.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Spreads the files over 100 directories: 1234 becomes src/d34/file1234.txt. The writer and both
// readers rely on this one mapping, so a change here stays consistent.
std::string blob_path(int i) { return "src/d" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt"; }

// One commit holding `count` small blobs, written through fast-import.
bool make_repository(const std::string& root, int count) {
  if (std::system(("git init -q " + root).c_str()) != 0) return false;
  FILE* import = popen(("git -C " + root + " fast-import --quiet").c_str(), "w");
  if (import == nullptr) return false;
  // "data 5" is the exact byte length of "bench"; a different message needs a different count, or
  // fast-import misreads what follows.
  std::fprintf(import, "commit refs/heads/main\ncommitter Bench <bench@example.com> 1700000000 +0000\ndata 5\nbench\n");
  for (int i = 0; i < count; ++i) {
    std::string content = "line one of file " + std::to_string(i) + "\nsecond line\n";
    // The length must match the content byte for byte. For i = 7 it is 31: 19 for the first line
    // and 12 for the second, newlines included. The newline after the content is a separator, not
    // part of the blob.
    std::fprintf(import, "M 100644 inline %s\ndata %zu\n%s\n", blob_path(i).c_str(), content.size(), content.c_str());
  }
  // pclose waits for fast-import to exit, so the commit is complete before anything reads it.
  return pclose(import) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int blobs = argc > 1 ? std::atoi(argv[1]) : 10000;
  // Must not exceed the blob count: a higher index names a path the commit lacks, and the run ends
  // with status 1.
  const int shown = argc > 2 ? std::atoi(argv[2]) : 500;
  // mkdtemp replaces the X characters in place, so it needs a writable string, and the name is
  // final only after the call.
  std::string root_template = (std::filesystem::temp_directory_path() / "tavolin-bench-XXXXXX").string();
  if (mkdtemp(root_template.data()) == nullptr) return 1;
  const std::string root = root_template;
  if (!make_repository(root, blobs)) {
    std::fprintf(stderr, "cannot build the benchmark repository\n");
    return 1;
  }

  size_t bytes = 0;
  auto t0 = std::chrono::steady_clock::now();
  {
    // The handle lives in its own scope, so its setup and teardown both fall within the batch
    // time.
    tavolin::git::WatchedCommand handle(root);
    for (int i = 0; i < blobs; ++i) {
      auto read = tavolin::git::read_blobs_batch(handle, "main", blob_path(i));
      if (!read.ok()) {
        std::fprintf(stderr, "batch read failed: %s\n", read.error().display().c_str());
        return 1;
      }
      bytes += read->size();
    }
  }
  const double batch_seconds = seconds_since(t0);

  t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < shown; ++i) {
    if (!tavolin::git::show_bytes(root, "main", blob_path(i)).ok()) return 1;
  }
  const double show_seconds = seconds_since(t0);

  // Per-second rates make the unequal counts comparable: 10,000 blobs in 0.5 s against 500 in 1 s
  // is 20,000 against 500, a speed-up of 40.
  const double batch_rate = blobs / batch_seconds, show_rate = shown / show_seconds;
  std::printf("batch reader: %d blobs (%zu bytes) in %.3f s, %.0f blobs/s\n", blobs, bytes, batch_seconds, batch_rate);
  std::printf("git show:     %d blobs in %.3f s, %.0f blobs/s\n", shown, show_seconds, show_rate);
  std::printf("speed-up:     %.1fx\n", batch_rate / show_rate);
  std::filesystem::remove_all(root);
  return 0;
}
