"""End-to-end benchmark of the main road against aider's repository map, on
repositories of about 250 files (one registry package), 1,000, 4,000 and 16,000
files made of registry packages, a Go tree of about 15,000 files with a
vendor folder made of Go modules and the JVM, C++ and Rust trees of about
3,500 to 4,000 files (bench/e2e_trees.py). Prints, with the load average beside every figure:
  1. build_diff_context, build_locate (when the module has it) and
     compute_scored_state for a one-function, a five-file and a fifty-file
     change, cold (the engine's caches empty; every tree is read through once
     first, so that the system's page cache is alike for both tools) and with
     the token cache warm, on one core and on all:
     wall time, peak memory (the child's own), the time of every stage with the
     candidate count, the one-function change's time over its target, and how
     its cost grows with its candidate set and with the repository's files;
  2. the peer's map for the one-function change at the same budget and files
     from a cold tags cache (a whole scan of the tree, so once per tree), and
     how many times our cold call is faster, against the tenfold target;
  3. which share of the caller files and of the test files that call a
     changed function each scoring mode's context reaches, and the peer's map;
  4. the parse stage's and the edge run's scaling over cores, and memory per
     thousand files (bench/e2e_scaling.py).
usage: e2e.py BENCH_PROJECT_GRAPH --sources DIR [--peer PYTHON] [--sizes 250,1k,4k,16k,go15k,jvm4k,...]
              [--functions 80,80,40,25,25,25,25,25] [--parts 1,2,3,4] [--trees DIR]
              [--calls build_diff_context,...] [--cores 1,all]
DIR holds the unpacked bench-tree packages, PYTHON is the peer's interpreter
(both from build/bench.env; no peer when it could not be installed). The
trees are made in a temporary folder, or kept in --trees DIR for the next run.
"""
import argparse
import concurrent.futures
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_scaling  # noqa: E402
import e2e_trees  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BUDGET = 8000
RELEVANCE_BUDGETS = (4000, 8000)
MODES = ("ppr", "ego", "bm25", "rrf", "pit")
CHANGES = (("1 function", 1), ("5 files", 5), ("50 files", 50))
STAGES = (("pre", "pre_phase_ms"), ("parse_ch", "parse_changed_ms"), ("walk", "universe_walk_ms"),
          ("discover", "discovery_ms"), ("parse_disc", "parse_discovered_ms"), ("tokens", "tokenization_ms"),
          ("graph", "graph_build_ms"), ("scoring", "scoring_ms"), ("select", "selection_ms"),
          ("total", "total_ms"), ("candidates", "candidate_count"))
# Seconds a one-function change of build_diff_context may take on all cores, by tree and cache.
TARGETS = {("go15k", "cold"): 4.0, ("go15k", "warm"): 2.0, ("4k", "cold"): 1.2}
# How many times faster than the peer's cold map the cold one-function change must be.
PEER_SPEEDUP = 10.0


def load():
    return f"{os.getloadavg()[0]:.1f}"


def run_child(command, env=None, pin=None):
    """The child's JSON answer and its own peak memory in MiB."""
    if pin is not None:
        command = ["taskset", "-c", pin] + command
    with tempfile.TemporaryFile() as errors:
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors, env=env)
        out = child.stdout.read()
        child.stdout.close()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            errors.seek(0)
            raise RuntimeError(f"{' '.join(command[:4])}... failed: {errors.read().decode()[-2000:]}")
    return json.loads(out), usage.ru_maxrss / 1024


def engine_env(cache):
    """Every cache of the engine in `cache`: a cache named by the caller's
    environment would make a cold call warm."""
    return dict(os.environ, XDG_CACHE_HOME=cache, LOCALAPPDATA=cache,
                TAVOLIN_TOKEN_CACHE_DIR=os.path.join(cache, "tokens"), TAVOLIN_CACHE_DIR=os.path.join(cache, "hook"))


def engine_functions():
    import _tavolin
    names = ["build_diff_context", "compute_scored_state"]
    if hasattr(_tavolin, "build_locate"):
        names.insert(1, "build_locate")
    return names


def engine_time(function, root, diff_range, cache, pin):
    command = [sys.executable, os.path.join(HERE, "e2e_engine.py"), "time", function, root, diff_range, str(BUDGET)]
    return run_child(command, engine_env(cache), pin)


def peer_time(peer, root, changed):
    command = [peer, os.path.join(HERE, "e2e_peer.py"), "time", root, str(BUDGET)] + changed
    return run_child(command)


def cores_label(pin):
    return "1" if pin is not None else str(os.cpu_count())


def end_to_end(size, root, functions, peer, functions_called, rng, pins=("0", None)):
    """Parts 1 and 2 for one tree; returns the rows of the stage table."""
    stage_rows = []
    for label, count in CHANGES:
        chosen = e2e_trees.one_per_file(functions, count, rng)
        diff_range = e2e_trees.commit_changes(root, chosen, f"Change {label}")
        ours_all_cores_cold = None
        for pin in pins:
            for function in functions_called:
                with tempfile.TemporaryDirectory() as cache:
                    cold, cold_rss = engine_time(function, root, diff_range, cache, pin)
                    cold_load = load()
                    warm, warm_rss = engine_time(function, root, diff_range, cache, pin)
                print(f"  {size:>4s} {label:10s} {function:22s} cores {cores_label(pin):>2s}: "
                      f"cold {cold['wall_s']:7.2f} s {cold_rss:7.0f} MiB (load {cold_load}), "
                      f"warm {warm['wall_s']:7.2f} s {warm_rss:7.0f} MiB (load {load()}), "
                      f"{cold['fragments']} fragments", flush=True)
                if function == "build_diff_context" and pin is None and count == 1:
                    print_targets(size, {"cold": (cold["wall_s"], cold_load), "warm": (warm["wall_s"], load())})
                if function == "build_diff_context":
                    stage_rows.append((size, label, cores_label(pin), "cold", cold["latency"], cold_load,
                                       cold["wall_s"]))
                    stage_rows.append((size, label, cores_label(pin), "warm", warm["latency"], load(),
                                       warm["wall_s"]))
                    if pin is None:
                        ours_all_cores_cold = cold["wall_s"]
        if peer and count == 1 and ours_all_cores_cold is not None:
            changed = sorted({f["file"] for f in chosen})
            theirs, theirs_rss = peer_time(peer, root, changed)
            print(f"  {size:>4s} {label:10s} {'aider RepoMap':22s} cores  1: cold {theirs['wall_s']:7.2f} s "
                  f"{theirs_rss:7.0f} MiB (load {load()}), {theirs['files']} files named; budget {BUDGET} tokens, "
                  f"{len(changed)} changed file as its chat file, every other tracked file as the rest", flush=True)
            print_peer_ratio(size, ours_all_cores_cold, theirs["wall_s"])
    e2e_trees.git(root, "checkout", "-q", "-f", "base")
    return stage_rows


def print_peer_ratio(size, ours, theirs):
    speedup = theirs / ours
    verdict = "met" if speedup >= PEER_SPEEDUP else "SHORT"
    print(f"  {size:>4s} aider / build_diff_context (both cold, all cores against one): {theirs:.2f} s / "
          f"{ours:.2f} s = {speedup:.1f}x, {verdict} against {PEER_SPEEDUP:.0f}x (load {load()})", flush=True)


def print_targets(size, walls):
    for cache, (wall, at_load) in walls.items():
        if (size, cache) in TARGETS:
            target = TARGETS[(size, cache)]
            print(f"  {size:>4s} target: build_diff_context {cache} {wall:.2f} s / {target:.1f} s = "
                  f"{wall / target:.2f} (load {at_load})", flush=True)


def print_stages(rows):
    print("\nbuild_diff_context stage times (ms) from its \"latency\" counters")
    print(f"  {'tree':>4s} {'change':10s} {'cores':>5s} {'cache':5s}" + "".join(f"{n:>11s}" for n, _ in STAGES)
          + "   load")
    for size, label, cores, cache, latency, at_load, _ in rows:
        cells = "".join(f"{latency.get(key) or 0:11.1f}" for _, key in STAGES)
        print(f"  {size:>4s} {label:10s} {cores:>5s} {cache:5s}{cells}   {at_load}")


def log_slope(points):
    """The least-squares slope of log y over log x: the power the cost grows with."""
    points = [(math.log(x), math.log(y)) for x, y in points if x > 0 and y > 0]
    if len({x for x, _ in points}) < 2:
        return float("nan")
    mean_x = statistics.mean(x for x, _ in points)
    mean_y = statistics.mean(y for _, y in points)
    return sum((x - mean_x) * (y - mean_y) for x, y in points) / sum((x - mean_x) ** 2 for x, _ in points)


def print_growth(rows, trees):
    """The one-function change on all cores per tree: its cost against its candidate
    set and against the repository's files."""
    chosen = [row for row in rows if row[1] == CHANGES[0][0] and row[2] == cores_label(None)]
    if not chosen:
        return
    print("\none-function change, all cores: cost against the candidate set and against the repository")
    print(f"  {'tree':>5s} {'cache':5s} {'files':>6s} {'candidates':>10s} {'wall s':>7s} {'total ms':>9s}"
          f" {'ms/1k cand':>10s} {'ms/1k files':>11s}  load")
    for cache in ("cold", "warm"):
        points = []
        for size, _, _, cache_, latency, at_load, wall in chosen:
            if cache_ != cache:
                continue
            files, candidates, total = trees[size][1], latency.get("candidate_count") or 0, latency.get("total_ms") or 0
            points.append((files, candidates, total))
            print(f"  {size:>5s} {cache:5s} {files:6d} {candidates:10d} {wall:7.2f} {total:9.1f}"
                  f" {total / candidates * 1000 if candidates else float('nan'):10.1f}"
                  f" {total / files * 1000:11.1f}  {at_load}")
        print(f"  {cache}: total_ms grows as candidates^{log_slope([(c, t) for _, c, t in points]):.2f}"
              f" and as files^{log_slope([(f, t) for f, _, t in points]):.2f} over {len(points)} trees")


def share(reached, wanted):
    return len(set(reached) & set(wanted)) / len(wanted)


def relevance(size, root, functions, count, peer, rng):
    """Part 3 for one tree: rows of (method, budget, caller share, test share, n, n with tests)."""
    sample = rng.sample(functions, min(count, len(functions)))
    with tempfile.TemporaryDirectory() as scratch:
        job = os.path.join(scratch, "job.json")
        with open(job, "w") as f:
            json.dump({"root": root, "budgets": list(RELEVANCE_BUDGETS), "functions": sample}, f)
        # Side by side: the peer's map runs on one core, the engine's pool on the rest.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            theirs = pool.submit(run_child, [peer, os.path.join(HERE, "e2e_peer.py"), "reach", job]) if peer else None
            ours, _ = run_child([sys.executable, os.path.join(HERE, "e2e_engine.py"), "reach", job],
                                engine_env(scratch))
            results = {mode: [row[mode] for row in ours] for mode in MODES}
            if theirs:
                try:
                    results["aider"] = theirs.result()[0]
                except RuntimeError as failure:  # the engine's figures still count
                    print(f"  {size}: aider's map failed: {failure}")
    rows = []
    with_tests = [i for i, f in enumerate(sample) if f["tests"]]
    for method, per_function in results.items():
        for budget in RELEVANCE_BUDGETS:
            key = str(budget)
            callers = statistics.mean(share(per_function[i][key], f["callers"]) for i, f in enumerate(sample))
            tests = statistics.mean(share(per_function[i][key], sample[i]["tests"]) for i in with_tests) \
                if with_tests else float("nan")
            rows.append((size, method, budget, callers, tests, len(sample), len(with_tests)))
    print(f"  {size}: {len(sample)} of {len(functions)} functions with callers in other files "
          f"({len(with_tests)} called by tests), load {load()}", flush=True)
    return rows


def print_relevance(rows):
    print("\nshare of caller files and of calling test files that the context reaches (mean over functions)")
    print(f"  {'tree':>4s} {'method':6s} {'budget':>6s} {'callers':>8s} {'tests':>8s} {'n':>5s} {'n tests':>8s}")
    for size, method, budget, callers, tests, n, n_tests in rows:
        print(f"  {size:>4s} {method:6s} {budget:6d} {callers:8.3f} {tests:8.3f} {n:5d} {n_tests:8d}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("project_graph")
    parser.add_argument("--sources", required=True)
    parser.add_argument("--peer", default="")
    parser.add_argument("--sizes", default="250,1k,4k,16k,go15k")
    # Five scored states per function: fewer than 200 keeps a run within the hour.
    parser.add_argument("--functions", default="80,80,40,25,25,25,25,25")
    parser.add_argument("--parts", default="1,2,3,4")
    parser.add_argument("--trees", default="")
    parser.add_argument("--calls", default="", help="the engine functions of part 1 (default: all)")
    parser.add_argument("--cores", default="1,all", help="part 1 on one core, on all, or both")
    args = parser.parse_args()
    sizes = args.sizes.split(",")
    counts = dict(zip(e2e_trees.TREES, (int(n) for n in args.functions.split(","))))
    parts = set(args.parts.split(","))
    sources, peer = args.sources, args.peer or None
    if not peer and parts & {"2", "3"}:
        print("aider's map is not installed (see tools/setup.sh bench): its columns are left out")
    functions_called = [f for f in engine_functions() if not args.calls or f in args.calls.split(",")]
    pins = tuple("0" if c == "1" else None for c in args.cores.split(","))
    stage_rows, relevance_rows, trees = [], [], {}
    with tempfile.TemporaryDirectory(prefix="tavolin-e2e-") as scratch:
        for size in sizes:
            root = os.path.join(args.trees or scratch, size)
            files = e2e_trees.make_tree(sources, size, root)
            functions = e2e_trees.changeable_functions(size, root, files)
            e2e_trees.read_through(root)
            trees[size] = (root, len(files))
            print(f"tree {size}: {len(files)} files ({', '.join(e2e_trees.TREES[size])}), "
                  f"{e2e_trees.HISTORY_COMMITS} synthetic commits, {len(functions)} functions with callers "
                  f"in other files, read through once so that cold means the tools' own caches (load {load()})",
                  flush=True)
            rng = random.Random(size)
            if parts & {"1", "2"}:
                stage_rows += end_to_end(size, root, functions, peer if "2" in parts else None,
                                         functions_called, rng, pins)
            if "3" in parts:
                relevance_rows += relevance(size, root, functions, counts[size], peer, rng)
        if stage_rows:
            print_stages(stage_rows)
            print_growth(stage_rows, trees)
        if relevance_rows:
            print_relevance(relevance_rows)
        if "4" in parts:
            e2e_scaling.report(args.project_graph, trees)


if __name__ == "__main__":
    main()
