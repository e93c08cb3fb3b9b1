"""Scaling of the parse stage and of the edge run over 1, 2, 4 and all cores,
and memory per thousand files, on the end-to-end benchmark's trees: the
whole-repository stages of bench_project_graph, each run pinned to the first
N cores (the engine's pool takes its size from the process's cores).
"""
import os
import re
import subprocess

STAGE_LINE = re.compile(r"^(\w+)\s+([\d.]+) s\s+\(cpu ([\d.]+) s\)")


def run(binary, root, cores):
    out = subprocess.run(["taskset", "-c", f"0-{cores - 1}", binary, root], check=True, capture_output=True,
                         text=True).stdout
    figures = {}
    for line in out.splitlines():
        stage = STAGE_LINE.match(line)
        if stage:
            figures[stage.group(1)] = (float(stage.group(2)), float(stage.group(3)))
        elif line.startswith("files"):
            figures["files"] = int(line.split()[1])
        elif line.startswith("peak_rss"):
            figures["peak_mib"] = float(line.split()[1])
    return figures


def report(binary, trees):
    """`trees`: size -> (root, tracked files)."""
    all_cores = os.cpu_count() or 1
    steps = sorted({c for c in (1, 2, 4, all_cores) if c <= all_cores})
    print("\nparse stage and edge run over cores (bench_project_graph on the whole tree, pinned with taskset)")
    print(f"  {'tree':>4s} {'cores':>5s} {'parse s':>8s} {'x':>5s} {'edges s':>8s} {'x':>5s} {'peak MiB':>9s}"
          f" {'MiB/1k files':>12s}  load")
    peaks = {}
    for size, (root, _) in trees.items():
        base = None
        for cores in steps:
            f = run(binary, root, cores)
            parse, edges = f["parse"][0], f["edges"][0]
            base = base or (parse, edges)
            per_thousand = f["peak_mib"] / f["files"] * 1000 if f.get("files") else float("nan")
            print(f"  {size:>4s} {cores:5d} {parse:8.2f} {base[0] / parse:5.2f} {edges:8.2f} {base[1] / edges:5.2f}"
                  f" {f['peak_mib']:9.0f} {per_thousand:12.1f}  {os.getloadavg()[0]:.1f}", flush=True)
        peaks[size] = (f["files"], f["peak_mib"])
    if len(peaks) > 1:
        (small_files, small_peak), (large_files, large_peak) = min(peaks.values()), max(peaks.values())
        if large_files > small_files:
            slope = (large_peak - small_peak) / (large_files - small_files) * 1000
            print(f"  peak memory grows by {slope:.1f} MiB per thousand files from {small_files} to {large_files}"
                  f" files (all cores)")
