// The whole-repository graph build, stage by stage: candidate listing, parse,
// token counts, builder jobs, damping (fallback filter, damping, merge, cap)
// and graph construction, with each stage's peak memory and the process's.
//
//   bench_project_graph ROOT [--all-lists] the real stages on a source tree;
//                                         --all-lists runs the similarity and
//                                         history lists at any size; the run
//                                         list is printed, one builder a line
//   bench_project_graph --synthetic N     N fragments over N/10 files with
//                                         synthetic builders of every list
//   bench_project_graph --against-parse ROOT THREADS [ROUNDS]
//                                         the whole graph against a bare
//                                         tree-sitter parse of the same files,
//                                         interleaved rounds on THREADS threads,
//                                         best of each, with a digest of the
//                                         graph that any change must keep
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bare_parse.hpp"
#include "bench_util.hpp"
#include "edges/base.hpp"
#include "edges/registry.hpp"
#include "edges/repository_graph.hpp"
#include "edges/run.hpp"
#include "platform/canonical_path.hpp"
#include "platform/clock.hpp"
#include "languages/detection.hpp"
#include "languages/registry.hpp"
#include "parsers/tree_sitter_languages.hpp"
#include "platform/memory.hpp"
#include "tokens/tokens.hpp"
#include "util/fnv1a.hpp"

namespace {

using namespace tavolin;

// Wall time and, for a loaded machine, the CPU time of all threads.
template <class Stage>
auto timed(const char* name, Stage&& stage) {
  platform::Instant t0 = platform::now();
  std::clock_t cpu0 = std::clock();
  auto value = stage();
  std::printf("%-8s %8.3f s  (cpu %.3f s)\n", name, platform::elapsed_ms(t0) / 1000.0,
              static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC);
  return value;
}

// Links every fragment to a few others drawn from a skewed distribution.
class SyntheticBuilder : public edges::EdgeBuilder {
 public:
  explicit SyntheticBuilder(unsigned seed) : seed_(seed) {}
  edges::EdgeMap build(std::span<const types::Fragment> fragments, edges::Root) const override {
    edges::EdgeMap map;
    if (fragments.size() < 2) return map;
    std::mt19937_64 rng(seed_);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    edges::base::ContributionPoll poll(256);
    for (size_t i = 0; i < fragments.size(); ++i) {
      if (!poll.keep_going(i, map)) break;
      for (int k = 0; k < 4; ++k) {
        size_t t = static_cast<size_t>(unit(rng) * unit(rng) * static_cast<double>(fragments.size() - 1));
        if (t != i) edges::base::add_edge(map, fragments[i].id, fragments[t].id, 0.1 + 0.8 * unit(rng), 0.5);
      }
    }
    return map;
  }
  std::string name() const override { return "synthetic" + std::to_string(seed_); }

 private:
  unsigned seed_;
};

std::vector<edges::RegisteredBuilder> synthetic_run_list() {
  std::vector<edges::RegisteredBuilder> list;
  const char* lists[] = {"semantic", "semantic", "semantic", "structural", "config", "document", "similarity", "history"};
  unsigned seed = 1;
  for (const char* category : lists) list.push_back({category, std::make_unique<SyntheticBuilder>(seed++)});
  return list;
}

std::vector<types::Fragment> synthetic_fragments(size_t count) {
  std::vector<types::Fragment> out;
  for (size_t i = 0; i < count; ++i) {
    auto path = make_shared_text("/bench/src/pkg" + std::to_string(i / 100) + "/file" + std::to_string(i / 10) + ".py");
    types::Fragment f;
    f.id = types::fragment_id(path, static_cast<uint32_t>(i % 10) * 20 + 1, static_cast<uint32_t>(i % 10) * 20 + 20);
    f.content = make_shared_text("def f():\n    return 1\n");
    f.kind = types::FragmentKind::Function;
    out.push_back(std::move(f));
  }
  return out;
}

using bench::bare_parse;
using bench::grammar_files;
using bench::ParseInput;

// A fingerprint of everything the graph holds: fragments in order with their
// identifier sets, the category index, both adjacencies and the counters.
class Digest {
 public:
  void add(std::string_view bytes) {
    add_number(bytes.size());
    for (char c : bytes) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * util::kFnv1a64Prime;
  }
  void add_number(uint64_t n) { add_raw(&n, sizeof n); }
  void add_double(double d) { add_number(std::bit_cast<uint64_t>(d)); }
  uint64_t value() const { return hash_; }

 private:
  void add_raw(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * util::kFnv1a64Prime;
  }
  uint64_t hash_ = util::kFnv1a64Offset;
};

void add_adjacency(Digest& d, const graph::CsrAdjacency& adj) {
  for (uint32_t offset : adj.row_offsets) d.add_number(offset);
  for (uint32_t column : adj.columns) d.add_number(column);
  for (double weight : adj.weights) d.add_double(weight);
  for (double sum : adj.row_sums) d.add_double(sum);
}

uint64_t graph_digest(std::span<const types::Fragment> fragments, const graph::ProjectGraph& g) {
  Digest d;
  for (const types::Fragment& f : fragments) {
    d.add(f.id.path_view());
    d.add_number(f.id.hash);
    d.add_number((uint64_t{f.id.start} << 32) | f.id.end);
    d.add(f.symbol.value_or("\xff"));
    d.add(f.content_view());
    d.add_number(f.token_count);
    d.add_number(static_cast<uint64_t>(f.kind));
    std::vector<std::string_view> words(f.identifiers.begin(), f.identifiers.end());
    std::sort(words.begin(), words.end());
    for (std::string_view word : words) d.add(word);
  }
  for (const types::FragmentId& id : *g.nodes) d.add_number(id.hash);
  for (const graph::CategoryTriple& t : g.category_index)
    d.add_number((uint64_t{t.source} << 40) | (uint64_t{t.target} << 8) | static_cast<uint8_t>(t.category));
  add_adjacency(d, g.forward);
  add_adjacency(d, g.reverse);
  const graph::BuildStats& s = g.build_stats;
  for (const graph::CategoryEdgeStats& c : s.category_stats) {
    d.add_number(static_cast<uint64_t>(c.category));
    d.add_number(c.edges);
    d.add_number(c.unique);
  }
  for (const types::FragmentId& id : s.capped_nodes) d.add_number(id.hash);
  for (uint64_t n : {s.edges_before_cap, s.final_edges, s.edges_dropped_by_cap, s.nodes_capped, s.max_edges_per_node})
    d.add_number(n);
  return d.value();
}

// The peak memory of one stage above the memory held when it began, where
// the peak can be reset, and the process peak over all stages.
class StagePeak {
 public:
  StagePeak() { restart(); }
  void restart() {
    process_ = std::max(process_, platform::peak_rss_bytes());
    resident_ = platform::resident_bytes();
    resettable_ = platform::reset_peak_rss();
  }
  void print(const char* stage) {
    process_ = std::max(process_, platform::peak_rss_bytes());
    if (!resettable_) return;
    std::printf("%s_peak %8.1f MiB above the %.1f MiB before it\n", stage,
                (static_cast<double>(platform::peak_rss_bytes()) - static_cast<double>(resident_)) / 1048576.0,
                resident_ / 1048576.0);
  }
  uint64_t process() const { return process_; }

 private:
  uint64_t process_ = 0;
  uint64_t resident_ = 0;
  bool resettable_ = false;
};

double load_average() {
  double load = 0.0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0.0;
    std::fclose(f);
  }
  return load;
}

// The best wall time of a stage over the rounds, with the CPU time of that round.
struct Best {
  double wall = 1e30;
  double cpu = 0.0;

  template <class Stage>
  void time(Stage&& stage) {
    platform::Instant t0 = platform::now();
    std::clock_t cpu0 = std::clock();
    stage();
    double seconds = platform::elapsed_ms(t0) / 1000.0;
    if (seconds < wall) wall = seconds, cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  }
};

// Prints "threads files bytes parse_s graph_s ratio load digest parse_cpu_s graph_cpu_s".
int against_parse(const char* root_arg, int threads, int rounds) {
  auto canonical = platform::canonicalize_without_verbatim_prefix(root_arg);
  if (!canonical) {
    std::fprintf(stderr, "cannot resolve %s\n", root_arg);
    return 1;
  }
  const std::string root = *canonical;
  std::vector<ParseInput> inputs = grammar_files(edges::list_candidate_files(root));
  uint64_t bytes = 0;
  for (const ParseInput& input : inputs) bytes += input.text.size();
  tbb::task_arena arena(threads);
  Best parse, whole;
  uint64_t digest = 0;
  for (int round = 0; round < rounds; ++round) {
    parse.time([&] { arena.execute([&] { bare_parse(inputs); }); });
    std::optional<graph::RepositoryGraph> built;
    bool failed = false;
    whole.time([&] {
      auto result = arena.execute([&] { return edges::build_repository_graph(root); });
      if (result) built = std::move(*result);
      failed = !result;
    });
    if (failed) {
      std::fprintf(stderr, "graph build failed\n");
      return 1;
    }
    digest = graph_digest(built->fragments, built->graph);
  }
  std::printf("%d %zu %llu %.6f %.6f %.3f %.2f %016llx %.6f %.6f\n", threads, inputs.size(),
              static_cast<unsigned long long>(bytes), parse.wall, whole.wall, whole.wall / parse.wall, load_average(),
              static_cast<unsigned long long>(digest), parse.cpu, whole.cpu);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--against-parse")
    return against_parse(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 3);
  bool synthetic = argc == 3 && std::string_view(argv[1]) == "--synthetic";
  bool all_lists = argc == 3 && std::string_view(argv[2]) == "--all-lists";
  if (argc != 2 && !synthetic && !all_lists) {
    std::fprintf(stderr, "usage: %s ROOT [--all-lists] | --synthetic N | --against-parse ROOT THREADS [ROUNDS]\n",
                 argv[0]);
    return 2;
  }
  std::string root = "/bench";
  std::vector<types::Fragment> fragments;
  if (synthetic) {
    fragments = synthetic_fragments(std::strtoull(argv[2], nullptr, 10));
  } else {
    auto canonical = platform::canonicalize_without_verbatim_prefix(argv[1]);
    if (!canonical) {
      std::fprintf(stderr, "cannot resolve %s\n", argv[1]);
      return 1;
    }
    root = *canonical;
    std::vector<std::string> files = timed("list", [&] { return edges::list_candidate_files(root); });
    fragments = timed("parse", [&] { return edges::parse_candidate_files(files, root); });
    std::printf("files    %8zu\n", files.size());
  }
  std::printf("fragments %7zu\n", fragments.size());
  uint64_t text_bytes = 0;
  for (const types::Fragment& f : fragments) text_bytes += f.content_view().size();
  std::printf("text     %8.1f MB\n", static_cast<double>(text_bytes) / 1e6);
  // A real tree is counted inside the parse stage already; synthetic fragments are counted here.
  timed("tokens", [&] { tokens::fill_token_counts(fragments); return 0; });

  auto budget = resource::RunBudget::unbounded();
  bool skip_heavy = !all_lists && fragments.size() > edges::HEAVY_REQUEST_FRAGMENTS;
  std::vector<edges::RegisteredBuilder> run_list =
      synthetic ? synthetic_run_list() : edges::assemble_run_list(edges::registration_lists(), skip_heavy);
  // The positions the builder trace names.
  for (size_t i = 0; i < run_list.size(); ++i)
    std::printf("run_list %zu %.*s %s\n", i, static_cast<int>(run_list[i].list_category.size()),
                run_list[i].list_category.data(), run_list[i].builder->name().c_str());
  StagePeak peak;
  edges::BuilderJobs jobs = timed("edges", [&] { return edges::run_builder_jobs(std::move(run_list), fragments, root, budget); });
  peak.print("edges");
  size_t raw_edges = 0;
  for (const edges::BuilderRun& run : jobs.runs) raw_edges += run.edges.edges.size();
  std::printf("raw_edges %7zu\n", raw_edges);
  peak.restart();
  graph::EdgeBuildResult result = timed("damping", [&] { return edges::shape_edges(std::move(jobs), fragments, budget); });
  std::printf("edges    %8zu\n", result.edges.size());
  peak.print("damping");
  peak.restart();
  graph::ProjectGraph graph = timed("graph", [&] { return graph::build_graph(std::move(result)); });
  peak.print("graph");
  std::printf("nodes    %8zu\npeak_rss %8.1f MiB\n", graph.node_count(), peak.process() / 1048576.0);
  std::printf("digest   %016llx\n", static_cast<unsigned long long>(graph_digest(fragments, graph)));
  return 0;
}
