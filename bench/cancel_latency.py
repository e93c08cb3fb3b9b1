"""How promptly a request stops: the seconds from CancelToken.cancel() to the
return of each public request function at random points of its run (p50,
p99, max; target p99 <= 0.2 s), the git children left and the temporary files
left on disk; the return of `timeout=1` (target <= 1.2 s with "deadline"); and
a digest of the uncancelled answers, to compare across builds.

    cancel_latency.py [--tree-root DIR] [--trees saleor,loki,zod] [--cancels 50]
                      [--modes gaps,stops,digest,cancel,timeout]

Mode "gaps" runs each function once in a child process with the poll watch on
(TAVOLIN_TEST_POLL_GAPS) and prints its longest stretches without a poll, by
pair of poll sites: the loops to give more polls. Mode "stops" cancels each
function at a few random points, each in a child process with the watch on,
and prints the latency with the last poll sites that still ran after the
cancel: the stages that go on after a stop.

The hook's review runs on a clone of each tree with a few edited files (its
inspection of the work tree), in a fresh cache directory per call.
"""
import argparse
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import _tavolin

# The tests' own census of git children left behind.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python"))
from test_cancel_token import git_children  # noqa: E402

TREES = "/work/trees"  # --tree-root
RANGES = {"saleor": "HEAD~3..HEAD", "loki": "HEAD~3..HEAD", "zod": "HEAD~3..HEAD"}
OTHER_RANGE = "HEAD~3..HEAD"  # a tree made by the benchmarks (bench/e2e_trees.py), its synthetic history
# Left out of the digest: timings, and the build that made the answer.
TIMING_KEYS = {"latency", "timings", "elapsed_ms", "stage_ms", "build"}


def without_timings(value):
    if isinstance(value, dict):
        return {k: without_timings(v) for k, v in value.items() if k not in TIMING_KEYS and not k.endswith("_ms")}
    if isinstance(value, list):
        return [without_timings(v) for v in value]
    return value


def digest(answer):
    if isinstance(answer, str):
        try:
            answer = json.loads(answer)
        except ValueError:
            return hashlib.sha256(answer.encode()).hexdigest()[:16]
    return hashlib.sha256(json.dumps(without_timings(answer), sort_keys=True).encode()).hexdigest()[:16]


def git(root, *args):
    return subprocess.run(["git", "-C", root, *args], check=True, capture_output=True, text=True).stdout


def hook_clone(name, clones):
    """A copy whose last three commits' changed files are edited in the work
    tree, with a session transcript that names those edits."""
    clone = os.path.join(clones, f"{name}-hook")
    if not os.path.exists(clone):
        subprocess.run(["cp", "-a", os.path.join(TREES, name), clone], check=True)
        listed = git(clone, "diff", "--name-only", RANGES.get(name, OTHER_RANGE)).split()
        changed = [p for p in listed if os.path.isfile(os.path.join(clone, p))][:12]
        entries = []
        for path in changed:
            with open(os.path.join(clone, path), "a") as f:
                f.write("\n")
            entries.append({"message": {"content": [
                {"type": "tool_use", "name": "Edit", "input": {"file_path": os.path.join(clone, path)}}]}})
        with open(transcript_of(clone), "w") as f:
            f.write("".join(json.dumps(entry) + "\n" for entry in entries))
    return clone


def transcript_of(clone):
    return clone + ".transcript.jsonl"


def hook_payload(root):
    return json.dumps({
        "session_id": f"bench-{time.monotonic_ns()}", "transcript_path": transcript_of(root),
        "cwd": root, "hook_event_name": "PostToolUse", "tool_name": "Bash",
        "tool_input": {"command": "git diff", "description": "look"},
        "tool_response": {"stdout": "", "stderr": "", "interrupted": False}})


def functions(name, work, clones):
    root, diff_range = os.path.join(TREES, name), RANGES.get(name, OTHER_RANGE)
    hook_root = hook_clone(name, clones)

    def hook(timeout=None):
        os.environ["TAVOLIN_CACHE_DIR"] = tempfile.mkdtemp(dir=work)
        return _tavolin.hook_respond("posttooluse", hook_payload(hook_root))

    def timed(call):
        return lambda timeout=None: call(**({} if timeout is None else {"timeout": timeout}))

    return {
        "build_diff_context": timed(lambda **kw: _tavolin.build_diff_context(root, diff_range, **kw)),
        "build_locate": timed(lambda **kw: _tavolin.build_locate(root, diff_range, **kw)),
        "build_impact": timed(lambda **kw: _tavolin.build_impact(root, diff_range, budget=-1, **kw)),
        "compute_scored_state": timed(
            lambda **kw: _tavolin.select_with_params(_tavolin.compute_scored_state(root, diff_range, **kw))),
        "hook_respond": hook,
    }


def temporary_files(work):
    return [os.path.join(d, f) for d, _, files in os.walk(work) for f in files
            if f.startswith(".") or f.endswith(".tmp")]


def cancelled_at(call, delay):
    """Seconds from cancel to return; None when the call ended before the cancel."""
    token = _tavolin.CancelToken()
    ended = []

    def request():
        try:
            token.scope(call)
        except _tavolin.GitError:
            pass
        ended.append(time.monotonic())

    worker = threading.Thread(target=request, daemon=True)
    worker.start()
    time.sleep(delay)
    cancel_time = time.monotonic()
    token.cancel()
    worker.join()
    return ended[0] - cancel_time if ended[0] > cancel_time else None


def warm_run_seconds(call):
    """The run time the cancels are spread over: a second call, as warm as the
    cancelled ones (the first fills the token cache)."""
    call()
    start = time.monotonic()
    call()
    return time.monotonic() - start


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


def run_cancels(name, calls, count, work):
    rnd = random.Random(name)
    for function, call in calls.items():
        serial = warm_run_seconds(call)
        latencies, left_children, left_files = [], 0, 0
        # The trees' own dot files are there before any cancel.
        present = set(temporary_files(work))
        for _ in range(count):
            after = cancelled_at(call, rnd.uniform(0, serial))
            if after is not None:
                latencies.append(after)
            left_children += len(git_children())
            left_files += len(set(temporary_files(work)) - present)
        print(f"  {name:7s} {function:21s} run {serial:6.2f} s  cancels {len(latencies):3d}"
              f"  p50 {percentile(latencies, 0.5):6.3f}  p99 {percentile(latencies, 0.99):6.3f}"
              f"  max {max(latencies, default=float('nan')):6.3f} s  git left {left_children}"
              f"  tmp left {left_files}", flush=True)


def limit_text(answer):
    if isinstance(answer, dict):
        return json.dumps(answer.get("coverage", {}).get("limit_reasons", []))
    return answer or ""


def run_timeouts(name, calls):
    for function, call in calls.items():
        if function == "hook_respond":
            continue
        start = time.monotonic()
        try:
            answer = call(timeout=1)
            seen = "deadline" in limit_text(answer)
        except _tavolin.GitError as error:
            seen = str(error).startswith("timeout")
        print(f"  {name:7s} {function:21s} timeout=1 returned after {time.monotonic() - start:5.2f} s"
              f"  deadline reported: {seen}", flush=True)


def watched_child(name, function, clones, *extra):
    env = dict(os.environ, TAVOLIN_TEST_POLL_GAPS="1")
    return subprocess.run([sys.executable, __file__, "--tree-root", TREES, "--trees", name, "--functions", function,
                           "--clones", clones, *extra], env=env, capture_output=True, text=True)


def run_gaps(name, calls, clones, shown):
    for function in calls:
        child = watched_child(name, function, clones, "--modes", "once")
        lines = [line for line in child.stderr.splitlines() if line.startswith("  ")]
        print(f"  {name:7s} {function}: longest stretches without a poll (ms; * pool thread)", flush=True)
        for line in lines[:shown]:
            print(f"    {line.strip()}", flush=True)


def run_stops(name, calls, clones, count, shown):
    rnd = random.Random(name)
    for function, call in calls.items():
        serial = warm_run_seconds(call)
        for _ in range(count):
            delay = rnd.uniform(0, serial)
            child = watched_child(name, function, clones, "--modes", "stop", "--delay", str(delay))
            latency = child.stdout.strip() or "?"
            lines = child.stderr.splitlines()
            marks = [i for i, line in enumerate(lines) if line.startswith("polls after")]
            after = lines[marks[-1] + 1:] if marks else []
            print(f"  {name:7s} {function:21s} cancel at {delay:6.2f} s: returned after {latency} s;"
                  f" last sites polled after it:", flush=True)
            for line in after[-shown:]:
                print(f"      {line.strip()}", flush=True)


def main():
    global TREES
    parser = argparse.ArgumentParser()
    parser.add_argument("--tree-root", default=TREES, help="the folder that holds the trees")
    parser.add_argument("--trees", default="saleor,loki,zod")
    parser.add_argument("--cancels", type=int, default=50)
    parser.add_argument("--modes", default="digest,cancel,timeout")
    parser.add_argument("--functions", default="")
    parser.add_argument("--shown", type=int, default=8, help="stretches or sites shown per function")
    parser.add_argument("--delay", type=float, default=0.0, help="mode stop: seconds before the cancel")
    parser.add_argument("--clones", default="", help="where the hook's edited copies are kept between runs")
    args = parser.parse_args()
    TREES = args.tree_root
    work = tempfile.mkdtemp(prefix="tavolin-cancel-")
    # A token cache named by the caller is kept, so that a second run answers warm.
    os.environ.setdefault("TAVOLIN_TOKEN_CACHE_DIR", os.path.join(work, "tokens"))
    os.environ["TAVOLIN_CACHE_DIR"] = os.path.join(work, "hook")
    modes = args.modes.split(",")
    try:
        for name in args.trees.split(","):
            calls = functions(name, work, args.clones or work)
            if args.functions:
                calls = {k: v for k, v in calls.items() if k in args.functions.split(",")}
            if "once" in modes:
                for call in calls.values():
                    call()
            if "stop" in modes:
                for call in calls.values():
                    after = cancelled_at(call, args.delay)
                    print("ended first" if after is None else f"{after:.3f}")
            if "stops" in modes:
                run_stops(name, calls, args.clones or work, args.cancels, args.shown)
            if "gaps" in modes:
                run_gaps(name, calls, args.clones or work, args.shown)
            if "digest" in modes:
                for function, call in calls.items():
                    print(f"  digest {name:7s} {function:21s} {digest(call())}", flush=True)
            if "cancel" in modes:
                run_cancels(name, calls, args.cancels, work)
            if "timeout" in modes:
                run_timeouts(name, calls)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
