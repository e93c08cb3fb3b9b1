"""Scored-request benchmark: compute_scored_state for a one-function change in
the parse-stage corpus (the interpreter's library directory as a git
repository, several thousand files) with a synthetic commit on top, on one
thread and on all cores, with the time of every stage as the state reports it.
usage: scored_state.py <path to bench_scored_state>
"""
import os
import re
import subprocess
import sys
import sysconfig
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from parse_stage import make_repository  # noqa: E402

STAGES = ("pre_phase", "parse_changed", "universe_walk", "discovery", "parse_discovered", "tokenization",
          "graph_build", "scoring", "total")


def change_one_function(root, files):
    """Adds a line to the first function of the first Python file that has one; the commit is the range."""
    for relative in files:
        if not relative.endswith(".py"):
            continue
        path = os.path.join(root, relative)
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().split("\n")
        for i, line in enumerate(lines):
            match = re.match(r"^def \w+\(.*\):\s*$", line)
            if match and i + 1 < len(lines):
                indent = re.match(r"^\s*", lines[i + 1]).group(0) or "    "
                lines.insert(i + 1, f"{indent}_bench_marker = 1")
                with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write("\n".join(lines))
                git = ["git", "-C", root, "-c", "user.name=bench", "-c", "user.email=bench@example.com"]
                subprocess.run(git + ["commit", "-q", "-am", "one function"], check=True)
                return relative
    raise SystemExit("no Python function to change in the corpus")


def run(binary, root, threads):
    out = subprocess.run([binary, root, "HEAD~1..HEAD", str(threads), "3"], check=True, capture_output=True,
                         text=True).stdout
    return dict(line.split() for line in out.splitlines())


def main():
    binary = sys.argv[1]
    source = sysconfig.get_paths()["stdlib"]
    cores = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "repo")
        os.makedirs(root)
        files = make_repository(source, root)
        changed = change_one_function(root, files)
        print(f"corpus: {source} as a git repository, {len(files)} files; changed {changed}")
        results = {threads: run(binary, root, threads) for threads in sorted({1, cores})}
    print(f"{'stage (ms)':18s}" + "".join(f"{t:>12d}T" for t in results))
    for stage in STAGES:
        print(f"{stage:18s}" + "".join(f"{float(r[stage]):13.1f}" for r in results.values()))
    for key in ("fragments", "candidates"):
        print(f"{key:18s}" + "".join(f"{int(r[key]):13d}" for r in results.values()))
    print(f"{'peak MiB':18s}" + "".join(f"{int(r['peak_rss_kib']) / 1024:13.1f}" for r in results.values()))


if __name__ == "__main__":
    main()
