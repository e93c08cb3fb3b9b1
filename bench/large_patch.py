"""Peak memory of a large patch: a tracked text file of six-byte lines grown
by as many lines again (24 MB to 48 MB, a 28 MB patch of 4,000,000 added lines
by default), against the same repository with a one-line change. Each call
runs in a child process that reports its own peak (VmHWM); the script prints
the peak, the baseline and the excess as a multiple of the patch size (the
target: under 4).

    PYTHONPATH=build/python python bench/large_patch.py [--lines 4000000]
"""
import argparse
import os
import subprocess
import sys
import tempfile

CHILD = r"""
import sys, _tavolin
getattr(_tavolin, sys.argv[2])(sys.argv[1], sys.argv[3])
print([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')][0])
"""
FUNCTIONS = ["build_diff_context", "build_impact", "build_locate"]


def git(root, *args):
    subprocess.run(["git", "-C", root, "-c", "user.email=b@b", "-c", "user.name=b", *args], check=True,
                   capture_output=True)


def peak_mib(root, function, range_text, env):
    done = subprocess.run([sys.executable, "-c", CHILD, root, function, range_text], capture_output=True, text=True,
                          env=env, check=True)
    return int(done.stdout.split()[-1]) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=4_000_000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tavolin-large-patch-") as folder:
        root = os.path.join(folder, "repo")
        env = dict(os.environ, TAVOLIN_CACHE_DIR=os.path.join(folder, "cache"),
                   TAVOLIN_TOKEN_CACHE_DIR=os.path.join(folder, "tokens"), PYTHONPATH=os.pathsep.join(sys.path))
        subprocess.run(["git", "init", "-q", root], check=True)
        with open(os.path.join(root, "a.py"), "w") as f:
            f.write("def f():\n    return 1\n")
        data = os.path.join(root, "data.txt")
        with open(data, "w") as f:
            f.write("".join(f"{i % 100000:05d}\n" for i in range(args.lines)))
        git(root, "add", "-A")
        git(root, "commit", "-qm", "one")
        with open(data, "a") as f:
            f.write("v9999\n")
        git(root, "commit", "-qam", "a line")
        baseline = {function: peak_mib(root, function, "HEAD~1..HEAD", env) for function in FUNCTIONS}
        with open(data, "a") as f:
            f.write("".join(f"w{i % 10000:04d}\n" for i in range(args.lines)))
        git(root, "commit", "-qam", "grown")
        patch = subprocess.run(["git", "-C", root, "diff", "HEAD~1..HEAD"], capture_output=True, check=True).stdout
        patch_mib = len(patch) / (1 << 20)
        print(f"patch {patch_mib:.1f} MiB, {args.lines} added lines; load {os.getloadavg()[0]:.1f}")
        rows = [(function, "HEAD~1..HEAD", peak_mib(root, function, "HEAD~1..HEAD", env)) for function in FUNCTIONS]
        git(root, "reset", "-q", "HEAD~1")
        rows += [(function, "work tree", peak_mib(root, function, "", env)) for function in FUNCTIONS]
        for function, where, peak in rows:
            excess = (peak - baseline[function]) / patch_mib
            print(f"  {function:19s} {where:13s} peak {peak:7.1f} MiB  baseline {baseline[function]:6.1f} MiB  "
                  f"excess {excess:4.2f}x the patch")


if __name__ == "__main__":
    main()
