"""Parse-stage benchmark: the interpreter's library directory (standard
library and site-packages, without bytecode caches and without the files the
stage never opens) copied into a git repository, parsed from the working tree
on one thread and on all cores. Prints files/s, MB/s and peak memory of both
and the scaling on all cores; fails when the scaling is below 0.7 of linear.
usage: parse_stage.py <path to bench_parse_stage>
"""
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

MIN_SCALING = 0.7
# Never opened by the stage: not worth copying.
SKIPPED = (".so", ".a", ".o", ".pyc", ".zip", ".gz", ".png", ".gif", ".exe", ".dll", ".whl", ".jar")


def make_repository(source, target):
    for directory, subdirs, names in os.walk(source):
        subdirs[:] = sorted(d for d in subdirs if d != "__pycache__")
        for name in sorted(names):
            path = os.path.join(directory, name)
            if name.lower().endswith(SKIPPED) or not os.path.isfile(path) or os.path.islink(path):
                continue
            copy = os.path.join(target, os.path.relpath(path, source))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copyfile(path, copy)
    git = ["git", "-C", target, "-c", "user.name=bench", "-c", "user.email=bench@example.com"]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "corpus"], check=True)
    listing = subprocess.run(git + ["ls-files", "-z"], check=True, capture_output=True).stdout
    return [p.decode("utf-8", "surrogateescape") for p in listing.split(b"\0") if p]


def run(binary, root, listing, threads):
    out = subprocess.run([binary, root, listing, str(threads), "3"], check=True, capture_output=True, text=True).stdout
    files, size, fragments, seconds, rss = out.split()
    return int(files), int(size), int(fragments), float(seconds), int(rss)


def main():
    binary = sys.argv[1]
    source = sysconfig.get_paths()["stdlib"]
    cores = os.cpu_count() or 1
    with tempfile.TemporaryDirectory() as scratch:
        root = os.path.join(scratch, "repo")
        os.makedirs(root)
        files = make_repository(source, root)
        listing = os.path.join(scratch, "files.list")
        with open(listing, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(files) + "\n")
        print(f"corpus: {source} as a git repository, {len(files)} files")
        results = {}
        for threads in sorted({1, cores}):
            parsed, size, fragments, seconds, rss = run(binary, root, listing, threads)
            results[threads] = seconds
            print(f"{threads:3d} thread(s): {parsed} files parsed, {fragments} fragments, "
                  f"{parsed / seconds:8.0f} files/s  {size / 1e6 / seconds:6.1f} MB/s  peak {rss / 1024:6.1f} MiB")
    scaling = results[1] / results[cores] / cores if cores > 1 else 1.0
    verdict = "ok" if scaling >= MIN_SCALING else "BELOW"
    print(f"scaling on {cores} cores: {scaling:.2f} of linear  {verdict}")
    sys.exit(0 if verdict == "ok" else 1)


if __name__ == "__main__":
    main()
