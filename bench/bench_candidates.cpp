// Candidate listing with the ignore check on a repository of 50,000 files,
// reported per stage: the index listing, admission, the ignore check, the
// secret filter and the whole listing; and the directory walk (which stops
// at 10,000 files) with its scratch-repository ignore check before the tree
// is put under git. Builds its tree in a temporary folder.
#include <tbb/parallel_for.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_util.hpp"
#include "candidate_files/listing.hpp"
#include "git/ignore.hpp"
#include "git/runner.hpp"
#include "pathutil/pathutil.hpp"
#include "sanitize/secret_paths.hpp"

namespace {

using bench::seconds_since;
using Clock = std::chrono::steady_clock;

// Parent folders are made first because ofstream does not create them. The temporary stream closes
// at the end of its statement, so the file is complete on return.
void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// `count` files in 500 directories, a tenth of them under ignored directories,
// with ".gitignore" and ".tavolin/ignore" rules at several levels.
void make_tree(const std::string& root, int count) {
  // Neither pattern has a leading slash, so both apply at every depth, including the build folders
  // inside the modules.
  write_file(std::filesystem::path(root) / ".gitignore", "*.log\nbuild/\n");
  for (int d = 0; d < 500; ++d) {
    const std::string dir = "pkg" + std::to_string(d % 50) + "/mod" + std::to_string(d);
    // True for d = 0, 50, ... 450: ten modules, all in pkg0, get rules of their own.
    if (d % 50 == 0) write_file(std::filesystem::path(root) / dir / ".tavolin/ignore", "gen/\n*.tmp.py\n");
    // Starting at d and stepping by 500 gives each index below `count` to exactly one directory: d
    // = 3 takes 3, 503, 1003 and so on.
    for (int i = d; i < count; i += 500) {
      // As 500 is a multiple of 10, i % 10 equals d % 10, so a module's files are all of one kind:
      // module 20 has only gen files, module 21 only build files.
      std::string name = i % 10 == 0 ? "gen/f" : i % 10 == 1 ? "build/f" : "f";
      write_file(std::filesystem::path(root) / dir / (name + std::to_string(i) + ".py"), "x = " + std::to_string(i) + "\n");
    }
  }
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Reads the clock itself, so it has to be called straight after the stage it reports.
void report(const char* stage, Clock::time_point t0, size_t items) {
  std::printf("  %-34s %9.1f ms  (%zu)\n", stage, seconds_since(t0) * 1000.0, items);
}

// Has to run before main puts the tree under git; afterwards the same call would list a repository
// instead of a plain folder.
void bench_walk(const std::string& root) {
  std::printf("directory walk (outside git):\n");
  auto budget = tavolin::resource::RunBudget::unbounded();
  auto t0 = Clock::now();
  std::vector<std::string> listed = tavolin::candidate_files::list_repository_files(root, {}, {}, *budget);
  report("walk + scratch ignore check", t0, listed.size());
}

// Runs the stages one by one, each on the result of the last: listed paths are joined to the root,
// admitted ones go to `kept`, their relative forms to the ignore check, and its answers to the
// final filter.
void bench_index(const std::string& root) {
  namespace cf = tavolin::candidate_files;
  std::printf("index listing:\n");
  auto budget = tavolin::resource::RunBudget::unbounded();
  auto t0 = Clock::now();
  // With -z git ends each path with a NUL and leaves unusual names unquoted, so they can be used
  // as they are.
  auto listed = tavolin::git::run_nul_list(root, {"ls-files", "-z"});
  if (!listed.ok()) {
    std::fprintf(stderr, "ls-files failed: %s\n", listed.error().display().c_str());
    std::exit(1);
  }
  report("ls-files", t0, listed->size());

  t0 = Clock::now();
  std::vector<std::string> joined;
  for (const std::string& path : listed.value()) joined.push_back(tavolin::pathutil::to_backslashes(root, path));
  // One char per entry lets threads write neighbouring results without a data race; vector<bool>
  // packs entries into shared words and would not.
  std::vector<char> admitted(joined.size());
  const cf::ExcludedSet excluded;
  const cf::AdmissionRoot admission_root(root);
  tbb::parallel_for(size_t{0}, joined.size(),
                    [&](size_t i) { admitted[i] = cf::admit_entry(joined[i], admission_root, excluded, *budget); });
  std::vector<std::string> kept, relative;
  // Collecting serially by index keeps the listing order, however the parallel loop was scheduled.
  for (size_t i = 0; i < joined.size(); ++i) {
    if (admitted[i]) kept.push_back(joined[i]);
  }
  report("admission (parallel)", t0, kept.size());

  t0 = Clock::now();
  // Making the paths relative is counted in the ignore-check time.
  for (const std::string& path : kept) relative.push_back(cf::relative_path(root, path));
  std::unordered_set<std::string> ignored;
  // Only the path is kept from each answer; the rule that matched is dropped.
  for (const auto& [path, git_rule] : tavolin::git::check_ignored(root, relative, true)) ignored.insert(path);
  report("ignore check (check-ignore)", t0, ignored.size());

  t0 = Clock::now();
  size_t survivors = 0;
  // Counts the paths the filter does not flag, given the ignored set from the stage before.
  for (const std::string& path : kept) survivors += tavolin::sanitize::is_secret_rel_path(root, path, ignored) ? 0 : 1;
  report("secret and ignored filter", t0, survivors);

  t0 = Clock::now();
  // Starts again from the root and reuses nothing from above, so its time can be set against the
  // sum of the stages.
  std::vector<std::string> whole = cf::list_repository_files(root, {}, {}, *budget);
  report("whole listing", t0, whole.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  std::string root_template = (std::filesystem::temp_directory_path() / "tavolin-bench-XXXXXX").string();
  if (mkdtemp(root_template.data()) == nullptr) return 1;
  const std::string root = root_template;
  auto t0 = Clock::now();
  make_tree(root, files);
  std::printf("tree of %d files written in %.1f s\n", files, seconds_since(t0));
  bench_walk(root);

  t0 = Clock::now();
  const std::string quoted = "'" + root + "'";
  // -f adds files in spite of .gitignore; without it the build files would be missing from the
  // index and the ignore check would have none of them to find. The identity is given with -c so
  // that the commit works on a machine with no git user configured.
  if (!shell("git -C " + quoted + " init -q && git -C " + quoted + " add -A -f . && git -C " + quoted +
             " -c user.name=Bench -c user.email=bench@example.com commit -q -m bench")) {
    std::fprintf(stderr, "cannot build the benchmark repository\n");
    return 1;
  }
  std::printf("repository committed in %.1f s\n", seconds_since(t0));
  bench_index(root);
  std::filesystem::remove_all(root);
  return 0;
}
