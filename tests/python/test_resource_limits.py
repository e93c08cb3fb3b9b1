"""Under an address-space or a process-count limit the host process lives on:
each call gives the answer it gives without the limit, an answer that says
it is partial, or raises."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import pytest

import _tavolin
from repo_support import git

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

# Runs one call in a child under a limit and prints "answered" and the
# answer's stable part, or "raised" and the exception's type.
CHILD = r"""
import ctypes, json, os, resource, sys
kind, amount, call, root, range_text = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
import _tavolin


def bind_process_count(limit):
    # The kernel spares a real root from the process-count limit: become
    # nobody by real uid and give up the two capabilities that lift it.
    if os.geteuid() == 0:
        os.setresuid(65534, 0, 0)
        libc = ctypes.CDLL(None, use_errno=True)

        class Header(ctypes.Structure):
            _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]

        class Data(ctypes.Structure):
            _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32),
                        ("inheritable", ctypes.c_uint32)]

        header, data = Header(0x20080522, 0), (Data * 2)()
        assert libc.capget(ctypes.byref(header), data) == 0
        kept = ~((1 << 21) | (1 << 24)) & 0xFFFFFFFF  # CAP_SYS_ADMIN, CAP_SYS_RESOURCE
        data[0].effective &= kept
        data[0].permitted &= kept
        assert libc.capset(ctypes.byref(header), data) == 0
    resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))


if kind == "as":
    resource.setrlimit(resource.RLIMIT_AS, (amount << 20, amount << 20))
elif kind == "nproc":
    bind_process_count(amount)
elif kind == "nofile":
    resource.setrlimit(resource.RLIMIT_NOFILE, (amount, amount))
elif kind == "fsize":  # a full file system: every write past `amount` bytes fails
    import signal
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (amount, amount))
try:
    if call == "graph":
        answer = _tavolin.graph_to_json_string(_tavolin.build_project_graph(root))
    else:
        result = _tavolin.build_diff_context(root, range_text)
        answer = json.dumps({k: v for k, v in result.items() if k not in ("latency", "provenance")}, sort_keys=True)
except BaseException as error:  # PanicException derives from BaseException
    print("raised", type(error).__name__)
else:
    print("answered")
    print(answer, end="")
"""


@pytest.fixture(scope="module")
def python_repo():
    """Sixty linked Python modules, committed, then one of them edited. A
    process limit under root drops the real uid, and git tests its access by
    that uid: the tree lives in a folder of its own that anyone may read."""
    with tempfile.TemporaryDirectory(prefix="tavolin-limits-") as folder:
        os.chmod(folder, 0o755)
        yield make_python_repo(pathlib.Path(folder) / "repo")


def make_python_repo(root):
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    for i in range(60):
        package = root / f"pkg{i % 6}"
        package.mkdir(exist_ok=True)
        body = [f"from pkg{(i + 1) % 6} import mod{(i + 1) % 60}\n\n"]
        for j in range(6):
            body.append(f"def task_{i}_{j}(value):\n    total = value + {j}\n"
                        f"    return mod{(i + 1) % 60}.task_{(i + 1) % 60}_{j}(total) if total else []\n\n\n")
        body.append(f"class Holder{i}:\n    def run(self):\n        return task_{i}_0(1)\n")
        (package / f"mod{i}.py").write_text("".join(body))
    git(root, "add", "-A")
    git(root, "commit", "-qm", "modules")
    edited = root / "pkg0" / "mod0.py"
    edited.write_text(edited.read_text().replace("value + 0", "value + 100"))
    for directory, _, files in os.walk(root):
        os.chmod(directory, 0o755)
        for name in files:
            os.chmod(os.path.join(directory, name), 0o644)
    return root


def run_child(tmp_path, kind, amount, call, root, range_text=""):
    env = dict(os.environ, TAVOLIN_CACHE_DIR=str(tmp_path / "cache"), TAVOLIN_TOKEN_CACHE_DIR=str(tmp_path / "tokens"),
               PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", CHILD, kind, str(amount), call, str(root), range_text],
                          capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, (kind, amount, call, done.returncode, done.stderr[-2000:])
    status, _, answer = done.stdout.partition("\n")
    return status, answer


LIMITS = [("nproc", 1), ("nproc", 4), ("nproc", 8)]
# Not under the sanitizer: its shadow memory needs more address space than
# these address-space limits, and under these descriptor limits its runtime
# reports oneTBB's own pool tasks as mistyped (the plain build answers them).
if not SANITIZED:
    LIMITS += [("nofile", 8), ("nofile", 9), ("nofile", 12), ("as", 256), ("as", 768)]


def says_it_lost_work(call, answer):
    coverage = json.loads(answer).get("coverage", {}) if call == "context" else {}
    return coverage.get("status") == "partial" and "read_failed" in coverage.get("limit_reasons", [])


@pytest.mark.parametrize("call", ["graph", "context"])
@pytest.mark.parametrize("kind,amount", LIMITS)
def test_a_limited_process_gets_the_same_answer_a_partial_one_or_an_error(tmp_path, python_repo, kind, amount, call):
    status, answer = run_child(tmp_path, kind, amount, call, python_repo)
    assert status in ("answered", "raised MemoryError", "raised PanicException", "raised RuntimeError", "raised GitError")
    if status == "answered" and not says_it_lost_work(call, answer):
        assert answer == run_child(tmp_path, "none", 0, call, python_repo)[1]


def test_a_full_file_system_leaves_work_tree_answers_whole(tmp_path, python_repo):
    # No copy of the index can be written: the work tree's diff runs without one.
    # Without a copy, git's own diff refreshes the index when entries are
    # stat-dirty (the fixture's chmod) and cannot write it on a full disk:
    # the index is refreshed first, out of the racy second, so only the copy
    # is tested here.
    time.sleep(1.1)
    git(python_repo, "update-index", "-q", "--refresh")
    status, answer = run_child(tmp_path, "fsize", 0, "context", python_repo, "")
    assert status == "answered"
    assert answer == run_child(tmp_path, "none", 0, "context", python_repo, "")[1]


@pytest.mark.skipif(os.geteuid() != 0, reason="the limit counts every process of the user: only a fresh uid starts empty")
def test_a_pool_of_eight_processes_completes_the_graph(tmp_path, python_repo):
    # Room for a few threads beside git: the pool shrinks, the graph stays whole.
    status, answer = run_child(tmp_path, "nproc", 8, "graph", python_repo)
    assert status == "answered"
    assert answer == run_child(tmp_path, "none", 0, "graph", python_repo)[1]
    assert json.loads(answer)["edge_count"] > 0


def test_a_huge_untracked_file_is_judged_by_its_size_not_read(tmp_path):
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    (tmp_path / "a.py").write_text("def f():\n    return 1\n")
    git(tmp_path, "add", "a.py")
    git(tmp_path, "commit", "-qm", "one")
    (tmp_path / "a.py").write_text("def f():\n    return 2\n")
    # Sparse: a text start and a gigabyte of holes, next to one that is all holes.
    with open(tmp_path / "notes.py", "wb") as f:
        f.write(b"x = 1\n")
        f.truncate(1 << 30)
    with open(tmp_path / "dump.bin", "wb") as f:
        f.truncate(1 << 30)
    env = dict(os.environ, TAVOLIN_CACHE_DIR=str(tmp_path / "cache"), TAVOLIN_TOKEN_CACHE_DIR=str(tmp_path / "tokens"),
               PYTHONPATH=os.pathsep.join(sys.path))
    # The peak of the child's own memory (getrusage would also count the
    # parent's, which the child started from).
    script = ("import sys, _tavolin\n"
              "result = _tavolin.build_diff_context(sys.argv[1], '')\n"
              "peak = [l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')][0]\n"
              "print(result['changed_files'], peak)")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True, env=env,
                          check=True, timeout=120)
    changed, peak_kib = done.stdout.rsplit(" ", 1)
    assert "a.py" in changed
    assert int(peak_kib) < 512 * 1024, done.stdout


# Runs one function on the repository argv[1] and the range argv[3], and
# prints the peak of the child's own memory in KiB.
PEAK_CHILD = r"""
import sys, _tavolin
getattr(_tavolin, sys.argv[2])(sys.argv[1], sys.argv[3])
print([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM:')][0])
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's redzones and quarantine grow every allocation")
def test_a_large_patch_is_held_about_once(tmp_path):
    # A million six-byte lines grown by as many: a patch of 7 MB in a million lines.
    lines = 1_000_000
    root = tmp_path / "repo"
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    (root / "a.py").write_text("def f():\n    return 1\n")
    data = root / "data.txt"
    data.write_text("".join(f"{i % 100000:05d}\n" for i in range(lines)))
    git(root, "add", "-A")
    git(root, "commit", "-qm", "one")
    with open(data, "a") as f:
        f.write("v9999\n")
    git(root, "commit", "-qam", "a line")
    # Few malloc arenas: the pool threads' own arenas would otherwise add slack
    # that grows with how busy the machine is, not with what the request holds.
    env = dict(os.environ, TAVOLIN_CACHE_DIR=str(tmp_path / "cache"), TAVOLIN_TOKEN_CACHE_DIR=str(tmp_path / "tokens"),
               PYTHONPATH=os.pathsep.join(sys.path), MALLOC_ARENA_MAX="2")

    def peak_mib(function, range_text):
        done = subprocess.run([sys.executable, "-c", PEAK_CHILD, str(root), function, range_text],
                              capture_output=True, text=True, env=env, check=True, timeout=300)
        return int(done.stdout.split()[-1]) / 1024

    # The diff-context road (locate shares it) and the impact road, which keeps the runs.
    functions = ["build_diff_context", "build_impact"]
    baseline = {function: peak_mib(function, "HEAD~1..HEAD") for function in functions}
    with open(data, "a") as f:
        f.write("".join(f"w{i % 10000:04d}\n" for i in range(lines)))
    git(root, "commit", "-qam", "grown")
    patch_mib = len(subprocess.run(["git", "-C", str(root), "diff", "HEAD~1..HEAD"], capture_output=True,
                                   check=True).stdout) / (1 << 20)
    peaks = {(function, "committed"): peak_mib(function, "HEAD~1..HEAD") for function in functions}
    # The same growth in the work tree, against the commit before it.
    git(root, "reset", "-q", "HEAD~1")
    peaks[("build_diff_context", "work tree")] = peak_mib("build_diff_context", "")
    # Four times the patch over the baseline, with room for the allocator's slack.
    for (function, where), peak in peaks.items():
        assert peak < baseline[function] + 4 * patch_mib + 16, (function, where, baseline, patch_mib, peak)
