"""Parse-stage benchmark: the interpreter's library directory (standard
library and site-packages, without bytecode caches and without the files the
stage never opens) copied into a git repository, parsed from the working tree
on one thread and on all cores, and as many single-thread copies at once as
there are cores, which is what the machine itself gives. Prints files/s, MB/s
and peak memory, the scaling of threads and of processes, each with the load
average beside it, and "threads against processes"; fails when the threads
reach less than 0.9 of the processes.
usage: parse_stage.py <path to bench_parse_stage>
"""
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

MIN_AGAINST_PROCESSES = 0.9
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


def parse_output(out):
    files, size, fragments, seconds, rss = out.split()
    return int(files), int(size), int(fragments), float(seconds), int(rss)


def command(binary, root, listing, threads):
    return [binary, root, listing, str(threads), "3"]


def run(binary, root, listing, threads):
    out = subprocess.run(command(binary, root, listing, threads), check=True, capture_output=True, text=True).stdout
    return parse_output(out)


def run_copies(binary, root, listing, copies):
    """The best time of each of `copies` single-thread runs started together."""
    children = [subprocess.Popen(command(binary, root, listing, 1), stdout=subprocess.PIPE, text=True)
                for _ in range(copies)]
    times = []
    for child in children:
        out, _ = child.communicate()
        if child.returncode != 0:
            raise subprocess.CalledProcessError(child.returncode, child.args)
        times.append(parse_output(out)[3])
    return times


def load():
    return os.getloadavg()[0]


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
                  f"{parsed / seconds:8.0f} files/s  {size / 1e6 / seconds:6.1f} MB/s  peak {rss / 1024:6.1f} MiB"
                  f"  (load {load():.2f})")
        copies = run_copies(binary, root, listing, cores) if cores > 1 else [results[1]]
        copies_load = load()
        print(f"{cores:3d} single-thread copies at once: {min(copies):.3f}..{max(copies):.3f} s each"
              f"  (load {copies_load:.2f})")
        # Once more after the copies, so that both sides see the machine's load of the moment.
        again = run(binary, root, listing, cores)[3]
        print(f"{cores:3d} thread(s) again: {again:.3f} s  (load {load():.2f})")
        results[cores] = min(results[cores], again)
    threads_scaling = results[1] / results[cores] / cores
    processes_scaling = results[1] * sum(1.0 / t for t in copies) / cores
    against = threads_scaling / processes_scaling
    verdict = "ok" if against >= MIN_AGAINST_PROCESSES else "BELOW"
    print(f"scaling on {cores} cores: threads {threads_scaling:.2f} of linear, "
          f"processes {processes_scaling:.2f} of linear (load {copies_load:.2f})")
    print(f"threads against processes: {against:.2f}  {verdict}")
    sys.exit(0 if verdict == "ok" else 1)


if __name__ == "__main__":
    main()
