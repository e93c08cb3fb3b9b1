"""A repeat request against the first: build_diff_context of HEAD~1..HEAD, each
call in a new process with the engine's caches on disk, on the benchmark
trees (bench/e2e_trees.py) and on any repository named with --repo. Prints,
with the load average beside every figure:
  first   the caches empty;
  repeat  the same range again;
  next    the range after a request for the commit before it (HEAD~2..HEAD~1),
          so most blobs are already known, against the same range cold;
the ratios against their targets (a repeat at most 35% of the first, 50% on
the 250-file tree; the next commit at most 50% of its cold request), the
stage times of each call and whether every answer equals its cold one.

usage: repeat_request.py [--sources DIR] [--sizes 250,4k,16k,go15k] [--trees DIR]
                         [--repo PATH]... [--runs 3]
DIR holds the unpacked bench-tree packages (build/bench.env); without it only
the --repo repositories are measured (read only: nothing is committed there).
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_trees  # noqa: E402

BUDGET = 8000
RANGE, PREVIOUS = "HEAD~1..HEAD", "HEAD~2..HEAD~1"
REPEAT_TARGET = {"250": 0.50}  # else 0.35
NEXT_TARGET = 0.50
STAGES = ("pre_phase_ms", "parse_changed_ms", "discovery_ms", "parse_discovered_ms", "tokenization_ms",
          "graph_build_ms", "total_ms")
# Left out when answers are compared: timings.
TIMING_KEYS = {"latency", "timings", "elapsed_ms", "stage_ms", "build"}

CHILD = r"""
import hashlib, json, sys, time
import _tavolin
start = time.perf_counter()
result = _tavolin.build_diff_context(sys.argv[1], sys.argv[2], budget_tokens=int(sys.argv[3]))
wall = time.perf_counter() - start
def bare(v):
    if isinstance(v, dict):
        return {k: bare(x) for k, x in v.items() if k not in %r and not k.endswith("_ms")}
    if isinstance(v, list):
        return [bare(x) for x in v]
    return v
digest = hashlib.sha256(json.dumps(bare(result), sort_keys=True).encode()).hexdigest()[:16]
print(json.dumps({"wall_s": wall, "latency": result.get("latency", {}), "digest": digest}))
""" % (TIMING_KEYS,)


def load():
    return f"{os.getloadavg()[0]:.1f}"


def call(root, diff_range, cache):
    """One request in a new process with every cache of the engine in `cache`."""
    env = dict(os.environ, XDG_CACHE_HOME=cache, LOCALAPPDATA=cache,
               TAVOLIN_TOKEN_CACHE_DIR=os.path.join(cache, "tokens"), TAVOLIN_CACHE_DIR=os.path.join(cache, "hook"))
    out = subprocess.run([sys.executable, "-c", CHILD, root, diff_range, str(BUDGET)], env=env, check=True,
                         capture_output=True, text=True).stdout
    answer = json.loads(out)
    answer["load"] = load()
    return answer


def median_run(runs, measure):
    """The run of median first-call time among `runs` rounds of `measure`."""
    rounds = sorted((measure() for _ in range(runs)), key=lambda r: r[0]["wall_s"])
    return rounds[len(rounds) // 2]


def measure_tree(name, root, runs):
    def repeat_round():
        with tempfile.TemporaryDirectory() as cache:
            return call(root, RANGE, cache), call(root, RANGE, cache)

    def next_round():
        with tempfile.TemporaryDirectory() as cold_cache, tempfile.TemporaryDirectory() as cache:
            cold = call(root, RANGE, cold_cache)
            call(root, PREVIOUS, cache)
            return cold, call(root, RANGE, cache)

    first, repeat = median_run(runs, repeat_round)
    cold, following = median_run(runs, next_round)
    repeat_target = REPEAT_TARGET.get(name, 0.35)
    for label, call_, against, target in (("repeat", repeat, first, repeat_target),
                                          ("next", following, cold, NEXT_TARGET)):
        ratio = call_["wall_s"] / against["wall_s"]
        verdict = "met" if ratio <= target else "SHORT"
        same = "same answer" if call_["digest"] == against["digest"] else "ANSWER DIFFERS"
        print(f"  {name:>8s} {label:6s} {call_['wall_s']:6.2f} s (load {call_['load']}) / "
              f"{'first' if label == 'repeat' else 'cold '} {against['wall_s']:6.2f} s (load {against['load']}) = "
              f"{ratio:4.0%}, {verdict} against {target:.0%}; {same}", flush=True)
    print(f"  {name:>8s} stages (ms) " + " ".join(f"{s[:-3]:>15s}" for s in STAGES))
    for label, answer in (("first", first), ("repeat", repeat), ("cold", cold), ("next", following)):
        print(f"  {name:>8s} {label:11s} " + " ".join(f"{answer['latency'].get(s) or 0:15.1f}" for s in STAGES))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", default="")
    parser.add_argument("--sizes", default="250,4k,16k,go15k")
    parser.add_argument("--trees", default="", help="where the benchmark trees are kept between runs")
    parser.add_argument("--repo", action="append", default=[])
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    print(f"build_diff_context {RANGE}, first against repeat request, new process each, caches on disk; "
          f"median of {args.runs} rounds; {os.cpu_count()} cores; uptime: "
          f"{subprocess.run(['uptime'], capture_output=True, text=True).stdout.strip()}", flush=True)
    for repo in args.repo:
        measure_tree(os.path.basename(repo.rstrip("/")), repo, args.runs)
    if args.sources:
        trees = args.trees or tempfile.mkdtemp(prefix="tavolin-repeat-trees-")
        for size in args.sizes.split(","):
            root = os.path.join(trees, size)
            e2e_trees.make_tree(args.sources, size, root)
            e2e_trees.read_through(root)
            measure_tree(size, root, args.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
