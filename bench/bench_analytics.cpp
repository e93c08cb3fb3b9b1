// Every graph-analytics function on the whole-repository graph of one source
// tree: quotient graphs at the three levels, the Mermaid text, coupling
// metrics, hotspots, graph summaries and the file and directory exports.
//
//   bench_analytics ROOT
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analytics/coupling.hpp"
#include "analytics/graph_summary.hpp"
#include "analytics/hotspots.hpp"
#include "analytics/mermaid.hpp"
#include "analytics/quotient_graph.hpp"
#include "edges/repository_graph.hpp"
#include "graph/export/export_view.hpp"
#include "graph/export/graph_json.hpp"
#include "graph/export/graphml.hpp"
#include "platform/clock.hpp"
#include "platform/memory.hpp"

namespace {

using namespace tavolin;

// More rounds make the minimum steadier at the cost of run time, since each row repeats its full
// work this many times.
constexpr int kRounds = 3;

// The best of a few rounds, with one figure of the result to show it ran.
template <class Work>
void timed(const char* name, Work&& work) {
  // Starts far above a real duration so that the first round replaces it.
  double best = 1e300;
  size_t size = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The closure is timed whole: temporaries it creates, such as a quotient graph whose node
    // count it returns, are also destroyed before the second clock reading.
    platform::Instant t0 = platform::now();
    size = work();
    best = std::min(best, platform::elapsed_ms(t0));
  }
  std::printf("%-28s %10.2f ms  (%zu)\n", name, best, size);
}

// Takes graph, fragments and root from one RepositoryGraph, so the three levels are timed on
// identical input.
analytics::QuotientGraph quotient(const graph::RepositoryGraph& g, analytics::QuotientLevel level) {
  return analytics::quotient_graph(g.graph, g.fragments, level, analytics::root_text(g.root_dir), {});
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 marks wrong usage, 1 a graph that could not be built.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
    return 2;
  }
  platform::Instant t0 = platform::now();
  auto built = edges::build_repository_graph(argv[1]);
  if (!built) {
    std::fprintf(stderr, "cannot build the graph of %s\n", argv[1]);
    return 1;
  }
  // A reference into `built`, which must stay alive for as long as the closures below use it.
  const graph::RepositoryGraph& g = *built;
  // The counts are cast because %llu requires unsigned long long, whatever integer type the graph
  // returns.
  std::printf("graph: %zu fragments, %llu nodes, %llu edges, built in %.1f s\n", g.fragments.size(),
              static_cast<unsigned long long>(g.node_count()), static_cast<unsigned long long>(g.edge_count()),
              platform::elapsed_ms(t0) / 1000.0);

  using analytics::QuotientLevel;
  timed("quotient_graph fragment", [&] { return quotient(g, QuotientLevel::Fragment).nodes.size(); });
  timed("quotient_graph file", [&] { return quotient(g, QuotientLevel::File).nodes.size(); });
  timed("quotient_graph directory", [&] { return quotient(g, QuotientLevel::Directory).nodes.size(); });
  // Built once outside the clock, so the Mermaid rows measure the text alone and not the grouping
  // timed above.
  analytics::QuotientGraph fragments = quotient(g, QuotientLevel::Fragment);
  analytics::QuotientGraph files = quotient(g, QuotientLevel::File);
  timed("to_mermaid fragment top 50", [&] { return analytics::to_mermaid(fragments, 50).size(); });
  // The node count serves as the limit, so the limit cannot cut off a node; the fragment row above
  // uses 50 instead.
  timed("to_mermaid file all", [&] { return analytics::to_mermaid(files, files.nodes.size()).size(); });
  timed("coupling_metrics file", [&] { return analytics::coupling_metrics(g, "file", std::nullopt)->size(); });
  timed("coupling_metrics directory", [&] { return analytics::coupling_metrics(g, "directory", std::nullopt)->size(); });
  timed("hotspots", [&] { return analytics::hotspots(g, 10, std::nullopt)->size(); });
  // Differs from the row above only in passing a one-element list in place of nullopt, so the two
  // rows can be compared directly.
  timed("hotspots semantic", [&] {
    return analytics::hotspots(g, 10, std::vector<std::string>{"semantic"})->size();
  });
  timed("graph_summary fragment", [&] { return analytics::graph_summary(g, 10, "fragment")->top_in_degree.size(); });
  timed("graph_summary file", [&] { return analytics::graph_summary(g, 10, "file")->top_in_degree.size(); });
  timed("graph_summary directory", [&] { return analytics::graph_summary(g, 10, "directory")->top_in_degree.size(); });
  // The view is built inside the closure, so each export row covers making the view as well as
  // writing the text.
  timed("json export file", [&] { return graph::write_graph_json(*graph::export_view(g, "file")).size(); });
  timed("json export directory", [&] { return graph::write_graph_json(*graph::export_view(g, "directory")).size(); });
  timed("graphml export file", [&] { return graphml::write_graphml(*graph::export_view(g, "file")).size(); });
  // This is the peak of the whole process, graph construction included, so it can't be credited to
  // one row. Dividing by 1048576 (1024 * 1024) gives MiB.
  std::printf("peak_rss %.1f MiB\n", platform::peak_rss_bytes() / 1048576.0);
  return 0;
}
