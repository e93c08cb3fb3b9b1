"""Whole-graph benchmark: build_project_graph's engine road against a bare
tree-sitter parse of the same files, in one process, on one thread and on all
cores, over the interpreter's standard library and the system headers, each
made into a git repository. Prints both times, their ratio with the load
average beside it and the graph's digest; fails when the graph costs more
than 1.5 times the parse.
usage: project_graph.py <path to bench_project_graph> [rounds]
"""
import os
import subprocess
import sys
import sysconfig
import tempfile

from parse_stage import make_repository

MAX_RATIO = 1.5


def corpora():
    yield "stdlib", sysconfig.get_paths()["stdlib"]
    yield "include", "/usr/include"


def main():
    binary = sys.argv[1]
    rounds = sys.argv[2] if len(sys.argv) > 2 else "3"
    cores = os.cpu_count() or 1
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for name, source in corpora():
            if not os.path.isdir(source):
                print(f"{name:8s} not on this machine")
                continue
            root = os.path.join(scratch, name)
            os.makedirs(root)
            files = make_repository(source, root)
            print(f"corpus {name}: {source} as a git repository, {len(files)} files")
            for threads in sorted({1, cores}):
                out = subprocess.run([binary, "--against-parse", root, str(threads), rounds], check=True,
                                     capture_output=True, text=True).stdout.split()
                _, parsed, size, parse, whole, ratio, load, digest, parse_cpu, whole_cpu = out
                verdict = "ok" if float(ratio) <= MAX_RATIO else "ABOVE"
                failed = failed or verdict != "ok"
                print(f"  {threads:3d} thread(s): {parsed} files parsed ({int(size) / 1e6:.1f} MB), "
                      f"parse {float(parse):7.3f} s, graph {float(whole):7.3f} s, "
                      f"graph/parse {float(ratio):5.2f} (load {load})  {verdict}  "
                      f"[cpu: parse {float(parse_cpu):.3f} s, graph {float(whole_cpu):.3f} s]  digest {digest}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
