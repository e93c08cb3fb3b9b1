"""Graph-analytics benchmark: the interpreter's standard library made into a
git repository (as the parse-stage benchmark makes it), its whole-repository
graph built once, then every analytics function timed on it.
usage: analytics.py <path to bench_analytics>
"""
import os
import subprocess
import sys
import sysconfig
import tempfile

from parse_stage import make_repository


def main():
    binary = sys.argv[1]
    source = sysconfig.get_paths()["stdlib"]
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "repo")
        os.makedirs(root)
        files = make_repository(source, root)
        print(f"corpus: {source} as a git repository, {len(files)} files")
        sys.stdout.flush()
        subprocess.run([binary, root], check=True)


if __name__ == "__main__":
    main()
