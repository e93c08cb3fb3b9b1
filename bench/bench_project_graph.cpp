// The whole-repository graph build, stage by stage: candidate listing, parse,
// token counts, builder jobs, damping (fallback filter, damping, merge, cap)
// and graph construction, with the peak memory at the end.
//
//   bench_project_graph ROOT              the real stages on a source tree
//   bench_project_graph --synthetic N     N fragments over N/10 files with
//                                         synthetic builders of every list
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "edges/base.hpp"
#include "edges/registry.hpp"
#include "edges/repository_graph.hpp"
#include "edges/run.hpp"
#include "platform/canonical_path.hpp"
#include "platform/clock.hpp"
#include "platform/memory.hpp"
#include "tokens/tokens.hpp"

namespace {

using namespace tavolin;

template <class Stage>
auto timed(const char* name, Stage&& stage) {
  platform::Instant t0 = platform::now();
  auto value = stage();
  std::printf("%-8s %8.3f s\n", name, platform::elapsed_ms(t0) / 1000.0);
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

}  // namespace

int main(int argc, char** argv) {
  bool synthetic = argc == 3 && std::string_view(argv[1]) == "--synthetic";
  if (argc != 2 && !synthetic) {
    std::fprintf(stderr, "usage: %s ROOT | --synthetic N\n", argv[0]);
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
  timed("tokens", [&] { tokens::fill_token_counts(fragments); return 0; });

  auto budget = resource::RunBudget::unbounded();
  bool skip_heavy = fragments.size() > edges::HEAVY_REQUEST_FRAGMENTS;
  std::vector<edges::RegisteredBuilder> run_list =
      synthetic ? synthetic_run_list() : edges::assemble_run_list(edges::registration_lists(), skip_heavy);
  edges::BuilderJobs jobs = timed("edges", [&] { return edges::run_builder_jobs(std::move(run_list), fragments, root, budget); });
  graph::EdgeBuildResult result = timed("damping", [&] { return edges::shape_edges(std::move(jobs), fragments, budget); });
  std::printf("edges    %8zu\n", result.edges.size());
  graph::ProjectGraph graph = timed("graph", [&] { return graph::build_graph(fragments, std::move(result)); });
  std::printf("nodes    %8zu\npeak_rss %8.1f MiB\n", graph.node_count(), platform::peak_rss_bytes() / 1048576.0);
  return 0;
}
