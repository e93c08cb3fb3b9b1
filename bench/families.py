"""The language families against the Python road: build_diff_context of a
one-function change and build_project_graph on the JVM (Java and Kotlin), C++
and Rust trees of bench/e2e_trees.py, beside the 4k Python tree in the same
run, every call cold in a child process of its own on all cores. Prints each
call's time per candidate (build_diff_context, with its graph stage's share)
and per fragment (build_project_graph), and each family's over the Python
tree's, against the 1.5 target, with the load average beside every figure.
usage: families.py --sources DIR [--sizes 4k,jvm4k,cpp4k,rust4k] [--changes 3] [--trees DIR]
DIR holds the unpacked bench-tree packages (build/bench.env); the first size is
the reference the others are measured against.
"""
import argparse
import os
import random
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
import e2e_trees  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_RATIO = 1.5


def graph_time(root, cache):
    command = [sys.executable, os.path.join(HERE, "e2e_engine.py"), "graph", root]
    return e2e.run_child(command, e2e.engine_env(cache))[0]


def measure(size, root, functions, changes):
    """Median microseconds per candidate (whole call and graph stage) over
    `changes` one-function changes, and per fragment of the whole graph."""
    rng = random.Random(size)
    per_candidate, per_candidate_graph = [], []
    for function in e2e_trees.one_per_file(functions, changes, rng):
        diff_range = e2e_trees.commit_changes(root, [function], f"Change {function['function']}")
        with tempfile.TemporaryDirectory() as cache:
            answer, rss = e2e.engine_time("build_diff_context", root, diff_range, cache, None)
        candidates = max(answer["latency"].get("candidate_count", 0), 1)
        per_candidate.append(answer["wall_s"] * 1e6 / candidates)
        per_candidate_graph.append(answer["latency"].get("graph_build_ms", 0.0) * 1e3 / candidates)
        print(f"  {size:>6s} build_diff_context {function['file']}: {answer['wall_s']:.2f} s, {candidates} "
              f"candidates, graph {answer['latency'].get('graph_build_ms', 0.0):.0f} ms, {rss:.0f} MiB "
              f"(load {e2e.load()})", flush=True)
    e2e_trees.git(root, "checkout", "-q", "-f", "base")
    with tempfile.TemporaryDirectory() as cache:
        graph = graph_time(root, cache)
    print(f"  {size:>6s} build_project_graph: {graph['wall_s']:.2f} s, {graph['fragments']} fragments "
          f"(load {e2e.load()})", flush=True)
    return {"candidate": statistics.median(per_candidate), "graph stage": statistics.median(per_candidate_graph),
            "fragment": graph["wall_s"] * 1e6 / max(graph["fragments"], 1)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", required=True)
    parser.add_argument("--sizes", default="4k,jvm4k,cpp4k,rust4k")
    parser.add_argument("--changes", type=int, default=3)
    parser.add_argument("--trees", default="")
    args = parser.parse_args()
    sizes = args.sizes.split(",")
    costs = {}
    with tempfile.TemporaryDirectory(prefix="tavolin-families-") as scratch:
        for size in sizes:
            root = os.path.join(args.trees or scratch, size)
            files = e2e_trees.make_tree(args.sources, size, root)
            functions = e2e_trees.changeable_functions(size, root, files)
            e2e_trees.read_through(root)
            print(f"tree {size}: {len(files)} files, {len(functions)} functions with callers (load {e2e.load()})",
                  flush=True)
            costs[size] = measure(size, root, functions, args.changes)
    reference = sizes[0]
    print(f"\ncost per unit (us) over the {reference} tree's, target <= {MAX_RATIO}")
    for size in sizes:
        row = []
        for unit, cost in costs[size].items():
            ratio = cost / costs[reference][unit] if costs[reference][unit] else float("nan")
            verdict = "" if size == reference or unit == "graph stage" else (
                " met" if ratio <= MAX_RATIO else " SHORT")
            row.append(f"per {unit} {cost:8.1f} ({ratio:.2f}{verdict})")
        print(f"  {size:>6s} " + ", ".join(row) + f" (load {e2e.load()})", flush=True)


if __name__ == "__main__":
    main()
