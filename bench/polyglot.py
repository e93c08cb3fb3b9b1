"""The edge run on a polyglot repository: the packages of the polyglot-tree
lines of deps/deps.lock (registry packages that hold every language a builder
reads) and a few of the end-to-end benchmark's, copied side by side into one
git repository with a short synthetic history. bench_project_graph runs the
whole graph build on it with every list (similarity and history too) and the
builder trace on, once on one core and once on all; for every builder this
prints its time and edges from the trace, its share of the builders' summed
time and of all edges, the files of its languages, its time per such file, and
its time share over its file share: a language builder's fair share of the
run is the share of the files it reads.
usage: polyglot.py BENCH_PROJECT_GRAPH --sources DIR [--lock FILE] [--tree DIR] [--cores 1,all]
DIR holds the unpacked packages (build/bench.env); the repository is made in a
temporary folder, or kept in --tree DIR for the next run.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_trees  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Python and JavaScript from the end-to-end trees, so that the two most common
# languages weigh as they do in real repositories.
EXTRA_PACKAGES = ("networkx-3.7", "three-0.187.0")
MIN_FILES = 10000
MAX_FILE_BYTES = 2 << 20
TRACE_LINE = re.compile(r"^builder (\w+)\[(\d+)\]: ([\d.]+)s, (\d+) edges$")
STAGE_LINE = re.compile(r"^(\w+)\s+([\d.]+) s\s+\(cpu ([\d.]+) s\)")
# What flags a language builder: at least this share of the builders' summed
# time, and at least this many times the share of the files it reads.
FLAG_SHARE, FLAG_TIMES_FAIR = 0.02, 2.5

YAML = (".yaml", ".yml")
# The files each builder reads, by suffix or by name; None: every file.
BUILDER_FILES = {
    "python": (".py", ".pyi"), "javascript": (".js", ".jsx", ".mjs", ".cjs", ".ts", ".tsx", ".mts", ".cts",
                                              ".vue", ".svelte"),
    "go": (".go",), "rust": (".rs",), "jvm": (".java", ".kt", ".kts", ".scala"),
    "cfamily": (".c", ".h", ".cc", ".cpp", ".cxx", ".hh", ".hpp", ".hxx", ".c++", ".h++", ".m", ".mm"),
    "dart": (".dart",), "dotnet": (".cs", ".fs", ".fsi", ".fsx", ".vb", ".csproj", ".fsproj", ".sln"),
    "haskell": (".hs", ".lhs"), "shell": (".sh", ".bash", ".zsh", ".ksh"), "ruby": (".rb",), "php": (".php",),
    "swift": (".swift",), "elixir": (".ex", ".exs"), "sql": (".sql",), "lua": (".lua",),
    "css": (".css", ".scss", ".sass", ".less"), "protobuf": (".proto",), "graphql": (".graphql", ".gql"),
    "latex": (".tex", ".sty", ".cls", ".bib"), "prisma": (".prisma",), "openapi": YAML + (".json",),
    "dbt": (".sql",), "rlang": (".r", ".rmd"), "perl": (".pl", ".pm", ".t"), "julia": (".jl",), "zig": (".zig",),
    "nix": (".nix",), "ocaml": (".ml", ".mli"), "nim": (".nim", ".nims"), "erlang": (".erl", ".hrl"),
    "clojure": (".clj", ".cljs", ".cljc", ".edn"), "cargo": (".rs", "Cargo.toml"),
    "bazel": (".bzl", ".bazel", "BUILD", "WORKSPACE"), "ansible": YAML + (".j2", ".jinja", ".jinja2"),
    "terraform": (".tf", ".tfvars", ".hcl"),
    "configtocode": YAML + (".json", ".toml", ".ini", ".cfg", ".conf", ".env", ".xml"),
    "cicd": YAML, "docker": ("Dockerfile", ".dockerfile", ".env"),
    "buildsystem": ("Makefile", "CMakeLists.txt", ".cmake", ".mk", ".make", ".mak"), "helm": YAML + (".tpl",),
    "kubernetes": YAML, "documentstructure": (".md", ".markdown", ".rst", ".adoc"),
    "anchorlink": (".md", ".markdown", ".rst", ".adoc"), "citation": (".md", ".markdown", ".rst", ".tex", ".bib"),
}


def load():
    return f"{os.getloadavg()[0]:.1f}"


def polyglot_packages(lock):
    """(id, directory inside the package) of every polyglot-tree line."""
    packages = []
    with open(lock) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == "polyglot-tree":
                packages.append((fields[1], fields[5] if len(fields) > 5 else ""))
    return packages


def is_binary(path):
    with open(path, "rb") as f:
        return b"\0" in f.read(8192)


def copy_tree(source, target):
    for directory, subdirs, names in os.walk(source):
        subdirs[:] = sorted(d for d in subdirs if d not in ("__pycache__", ".git"))
        for name in sorted(names):
            path = os.path.join(directory, name)
            if name == ".ok" or name.lower().endswith(e2e_trees.SKIPPED) or os.path.islink(path) \
                    or not os.path.isfile(path) or os.path.getsize(path) > MAX_FILE_BYTES or is_binary(path):
                continue
            copy = os.path.join(target, os.path.relpath(path, source))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(path, "rb") as src, open(copy, "wb") as dst:
                dst.write(src.read())


def make_repository(sources, lock, root):
    """The polyglot repository in `root` (one made before is reset); returns its tracked files."""
    if os.path.isdir(os.path.join(root, ".git")):
        e2e_trees.git(root, "checkout", "-q", "-f", "base")
        e2e_trees.git(root, "clean", "-qfdx")
        return e2e_trees.tracked_files(root)
    os.makedirs(root)
    packages = polyglot_packages(lock) + [(p, "") for p in EXTRA_PACKAGES]
    for package, inner in packages:
        source = os.path.join(sources, package, inner)
        if not os.path.isdir(source):
            raise SystemExit(f"{source} is missing: run tools/setup.sh bench")
        copy_tree(source, os.path.join(root, package))
    e2e_trees.git(root, "init", "-q")
    e2e_trees.git(root, "add", "-A")
    e2e_trees.git(root, "commit", "-q", "-m", "Import the packages")
    files = e2e_trees.tracked_files(root)
    e2e_trees.synthetic_history(root, files)
    e2e_trees.git(root, "tag", "base")
    return files


def reads(builder, path):
    wanted = BUILDER_FILES.get(builder)
    if wanted is None:
        return True
    name = os.path.basename(path)
    lower = name.lower()
    return any(lower.endswith(w) if w.startswith(".") else name == w or name.startswith(w + ".") for w in wanted)


def run(binary, root, pin):
    command = [binary, root, "--all-lists"]
    if pin:
        command = ["taskset", "-c", pin] + command
    started = load()
    done = subprocess.run(command, check=True, capture_output=True, text=True,
                          env=dict(os.environ, TAVOLIN_TRACE_BUILDERS="1"))
    names, stages, figures = {}, {}, {"load": f"{started}-{load()}"}
    for line in done.stdout.splitlines():
        fields = line.split()
        stage = STAGE_LINE.match(line)
        if fields[0] == "run_list":
            names[int(fields[1])] = (fields[2], fields[3])
        elif stage:
            stages[stage.group(1)] = (float(stage.group(2)), float(stage.group(3)))
        elif fields[0] in ("files", "fragments", "raw_edges", "edges", "nodes"):
            figures[fields[0]] = int(fields[1])
        elif fields[0] == "peak_rss":
            figures["peak_mib"] = float(fields[1])
    traced = {}
    for line in done.stderr.splitlines():
        found = TRACE_LINE.match(line)
        if found:
            traced[int(found.group(2))] = (float(found.group(3)), int(found.group(4)))
    builders = [(names[i][0], names[i][1]) + traced.get(i, (0.0, 0)) for i in sorted(names)]
    return builders, stages, figures


def languages_present(files):
    """Builders whose own files the repository lacks (the ones that read every file aside)."""
    return [b for b, wanted in BUILDER_FILES.items() if not any(reads(b, f) for f in files)]


def report(label, builders, stages, figures, files):
    total_seconds = sum(b[2] for b in builders) or 1e-9
    total_edges = sum(b[3] for b in builders) or 1
    own = {name: sum(1 for f in files if reads(name, f)) for _, name, _, _ in builders}
    print(f"\n{label}: {figures.get('files')} files, {figures.get('fragments')} fragments, "
          f"{figures.get('raw_edges')} raw edges, {figures.get('edges')} after damping and the cap; peak "
          f"{figures.get('peak_mib', 0):.0f} MiB; load {figures['load']}")
    print("  stages (wall s / cpu s): " + ", ".join(f"{k} {w:.2f}/{c:.2f}" for k, (w, c) in stages.items()))
    print(f"  {'list':10s} {'builder':18s} {'s':>7s} {'share':>6s} {'edges':>9s} {'share':>6s} {'files':>6s}"
          f" {'ms/file':>8s} {'x fair':>6s}")
    flagged = []
    for category, name, seconds, edges in sorted(builders, key=lambda b: -b[2]):
        share = seconds / total_seconds
        language = BUILDER_FILES.get(name) is not None
        cost = seconds / own[name] if own[name] and seconds > 0 else None
        times = share / (own[name] / len(files)) if language and own[name] else 0.0
        mark = ""
        if language and share >= FLAG_SHARE and times >= FLAG_TIMES_FAIR:
            mark = "  <- unfair share"
            flagged.append(name)
        files_cell = str(own[name]) if language else "all"
        cost_cell = f"{cost * 1000:8.2f}" if cost else f"{'-':>8s}"
        print(f"  {category:10s} {name:18s} {seconds:7.1f} {share:6.1%} {edges:9d} {edges / total_edges:6.1%}"
              f" {files_cell:>6s} {cost_cell} {times:6.1f}{mark}")
    print(f"  builders' summed time {total_seconds:.1f} s against the edge stage's "
          f"{stages.get('edges', (0, 0))[0]:.1f} s wall; the trace rounds to 0.1 s; a builder is flagged at "
          f"{FLAG_SHARE:.0%} of the summed time and {FLAG_TIMES_FAIR}x its files' share (x fair)")
    return flagged


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("project_graph")
    parser.add_argument("--sources", required=True)
    parser.add_argument("--lock", default=os.path.join(HERE, "..", "deps", "deps.lock"))
    parser.add_argument("--tree", default="")
    parser.add_argument("--cores", default="1,all")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tavolin-polyglot-") as scratch:
        root = args.tree or os.path.join(scratch, "polyglot")
        files = make_repository(args.sources, args.lock, root)
        missing = languages_present(files)
        print(f"polyglot repository: {len(files)} files from {len(polyglot_packages(args.lock)) + len(EXTRA_PACKAGES)}"
              f" packages (load {load()}); builders without files of their own here: {', '.join(missing) or 'none'}")
        if len(files) < MIN_FILES:
            print(f"  fewer than {MIN_FILES} files")
        for cores in args.cores.split(","):
            pin = "0" if cores == "1" else None
            builders, stages, figures = run(args.project_graph, root, pin)
            label = "one core (taskset -c 0)" if pin else f"all {os.cpu_count()} cores"
            flagged = report(label, builders, stages, figures, files)
            if flagged:
                print(f"  flagged: {', '.join(flagged)}")


if __name__ == "__main__":
    main()
