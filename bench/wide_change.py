"""Cost of a wide change: one commit that adds N one-line files to one
folder, N = 1,000, 5,000, 10,000 and 20,000 by default, answered by
`build_diff_context` with `timeout=30`. Prints the wall seconds and the CPU
seconds of the call's process and its git children, each per changed file
(the target: flat from the smallest change to the largest), whether the
answer stopped early, and the load average beside each row. Each call runs
in a child process after one warm-up call that fills the token cache.

    PYTHONPATH=build/python python bench/wide_change.py [--files 1000,5000,10000,20000]
"""
import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile

CHILD = r"""
import json, sys, time, _tavolin
started = time.monotonic()
doc = _tavolin.build_diff_context(sys.argv[1], "HEAD~1..HEAD", timeout=30)
elapsed = time.monotonic() - started
coverage = doc.get("coverage") or {}
print(json.dumps({"seconds": elapsed, "reasons": coverage.get("limit_reasons", [])}))
"""


def git(root, *args):
    subprocess.run(["git", "-C", root, "-c", "user.email=b@b", "-c", "user.name=b", *args], check=True,
                   capture_output=True)


def make_repository(root, files):
    """A first commit with one module, then one commit adding `files` one-line modules beside it."""
    subprocess.run(["git", "init", "-q", root], check=True)
    with open(os.path.join(root, "base.py"), "w") as f:
        f.write("def base():\n    return 0\n")
    git(root, "add", "-A")
    git(root, "commit", "-qm", "base")
    for i in range(files):
        with open(os.path.join(root, f"mod{i:06d}.py"), "w") as f:
            f.write(f"VALUE_{i} = {i}\n")
    git(root, "add", "-A")
    git(root, "commit", "-qm", f"add {files} modules")


def measure(root, env):
    """The call's answer record, with the CPU seconds of its process and the git children it waited for."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run([sys.executable, "-c", CHILD, root], capture_output=True, text=True, env=env, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    run = json.loads(done.stdout.splitlines()[-1])
    run["cpu"] = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--files", default="1000,5000,10000,20000")
    args = parser.parse_args()
    sizes = [int(n) for n in args.files.split(",")]
    print(f"{'files':>7s} {'wall s':>7s} {'ms/file':>8s} {'cpu s':>7s} {'cpu ms/file':>11s}  stopped  load")
    with tempfile.TemporaryDirectory(prefix="tavolin-wide-change-") as folder:
        env = dict(os.environ, TAVOLIN_CACHE_DIR=os.path.join(folder, "cache"),
                   TAVOLIN_TOKEN_CACHE_DIR=os.path.join(folder, "tokens"), PYTHONPATH=os.pathsep.join(sys.path))
        for files in sizes:
            root = os.path.join(folder, f"repo{files}")
            make_repository(root, files)
            measure(root, env)
            run = measure(root, env)
            stopped = ",".join(r for r in run["reasons"] if r in ("deadline", "cancelled")) or "-"
            print(f"{files:7d} {run['seconds']:7.2f} {run['seconds'] / files * 1000:8.3f} {run['cpu']:7.2f}"
                  f" {run['cpu'] / files * 1000:11.3f}  {stopped:7s}  {os.getloadavg()[0]:.1f}", flush=True)


if __name__ == "__main__":
    main()
