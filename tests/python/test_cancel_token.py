"""CancelToken as Python sees it: the flag, scope's pass-through of results
and exceptions, and what a cancel reaches while a request runs."""
import inspect
import json
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _tavolin
from repo_support import commit, init, write

CancelToken = _tavolin.CancelToken


def test_flag_starts_clear_and_cancel_is_seen_from_other_threads():
    token = CancelToken()
    assert token.cancelled is False
    seen = []
    worker = threading.Thread(target=lambda: (token.cancel(), token.cancel()))
    worker.start()
    worker.join()
    reader = threading.Thread(target=lambda: seen.append(token.cancelled))
    reader.start()
    reader.join()
    assert seen == [True] and token.cancelled is True
    with pytest.raises(AttributeError):
        token.cancelled = False


def test_scope_returns_and_raises_what_work_does():
    token = CancelToken()
    assert token.scope(lambda: 42) == 42
    assert token.scope(work=lambda: "kw") == "kw"
    error = ValueError("boom")

    def work():
        raise error

    with pytest.raises(ValueError) as info:
        token.scope(work)
    assert info.value is error
    with pytest.raises(TypeError, match="not callable"):
        token.scope(1)
    assert CancelToken().scope(lambda: CancelToken().scope(lambda: "nested")) == "nested"


@pytest.mark.parametrize("call, message", [
    (lambda: CancelToken(1), "CancelToken() takes 0 positional arguments but 1 was given"),
    (lambda: CancelToken(x=1), "CancelToken() got an unexpected keyword argument 'x'"),
    (lambda: CancelToken().scope(), "CancelToken.scope() missing 1 required positional argument: 'work'"),
    (lambda: CancelToken().scope(len, len), "CancelToken.scope() takes 1 positional arguments but 2 were given"),
    (lambda: CancelToken().scope(job=len), "CancelToken.scope() got an unexpected keyword argument 'job'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_class_texts():
    assert CancelToken.__module__ == "_tavolin"
    assert CancelToken.__text_signature__ == "()"
    assert CancelToken.__doc__.startswith("A withdrawable request: `scope(fn)` runs `fn` so that every pipeline it\n")
    assert CancelToken.__doc__.endswith("worker it abandons does not run on to completion.")
    assert str(inspect.signature(CancelToken.scope)) == "(self, /, work)"
    assert str(inspect.signature(CancelToken.cancel)) == "(self, /)"


def make_repo(root):
    init(root)
    commit(root, {"a.py": "def f():\n    return 1\n"}, "one")
    write(root, {"a.py": "def f():\n    return 2\n"})


def limits_of(answer):
    """The limit reasons of each request's document."""
    if isinstance(answer, dict):
        assert answer["coverage"]["status"] == "partial"
        return answer["coverage"]["limit_reasons"]
    document = json.loads(answer)
    return document["coverage"]["limit_reasons"] if "coverage" in document else document["limits"]


REQUESTS = {
    "build_diff_context": lambda root: _tavolin.build_diff_context(root, ""),
    "build_locate": lambda root: _tavolin.build_locate(root, ""),
    "build_impact": lambda root: _tavolin.build_impact(root, ""),
    # A kept state serves the thread that made it: its selection is made there.
    "compute_scored_state": lambda root: _tavolin.select_with_params(_tavolin.compute_scored_state(root, "")),
}


@pytest.mark.parametrize("name", sorted(REQUESTS))
def test_cancel_before_scope_gives_a_partial_answer(tmp_path, name):
    make_repo(tmp_path)
    token = CancelToken()
    token.cancel()
    assert "cancelled" in limits_of(token.scope(lambda: REQUESTS[name](str(tmp_path))))
    after = _tavolin.build_diff_context(str(tmp_path), "")
    assert "cancelled" not in after.get("coverage", {}).get("limit_reasons", [])
    # The raw diff has no partial document: it still raises.
    with pytest.raises(_tavolin.GitError, match="^cancelled$"):
        token.scope(lambda: _tavolin.get_raw_diff_text(str(tmp_path), ""))


@pytest.mark.parametrize("name", sorted(REQUESTS))
def test_cancel_during_the_first_diff_gives_a_partial_answer(tmp_path, monkeypatch, name):
    repo = tmp_path / "repo"
    repo.mkdir()
    make_repo(repo)
    fake = tmp_path / "bin"
    fake.mkdir()
    real_git = subprocess.run(["which", "git"], capture_output=True, text=True, check=True).stdout.strip()
    (fake / "git").write_text('#!/bin/sh\ncase " $* " in *" diff "*) exec sleep 60;; esac\nexec %s "$@"\n' % real_git)
    (fake / "git").chmod(0o755)
    monkeypatch.setenv("PATH", f"{fake}{os.pathsep}{os.environ['PATH']}")
    token = CancelToken()
    outcome = []
    worker = threading.Thread(target=lambda: outcome.append(token.scope(lambda: REQUESTS[name](str(repo)))))
    worker.start()
    time.sleep(0.5)
    token.cancel()
    worker.join(30)
    assert not worker.is_alive()
    assert "cancelled" in limits_of(outcome[0])
    assert git_children() == []


# Every git child sleeps; a cancel from another thread must kill the one the
# request waits on, long before the sleep or the timeout ends.
KILL_SCRIPT = textwrap.dedent("""
    import sys, threading, time, _tavolin
    token = _tavolin.CancelToken()
    outcome = []
    def request():
        try:
            token.scope(lambda: _tavolin.compute_scored_state(sys.argv[1], "", timeout=120))
            outcome.append("returned")
        except _tavolin.GitError as e:
            outcome.append("GitError: " + str(e))
    worker = threading.Thread(target=request)
    start = time.monotonic()
    worker.start()
    time.sleep(0.5)
    token.cancel()
    worker.join(20)
    print(worker.is_alive(), round(time.monotonic() - start), outcome)
""")


@pytest.mark.skipif(not hasattr(_tavolin, "compute_scored_state"), reason="needs a request that runs git")
def test_cancel_kills_the_git_child_a_request_waits_on(tmp_path):
    repo = tmp_path / "repo"
    repo.mkdir()
    make_repo(repo)
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "git").write_text("#!/bin/sh\nexec sleep 60\n")
    (fake / "git").chmod(0o755)
    env = dict(os.environ, PATH=f"{fake}{os.pathsep}{os.environ['PATH']}")
    out = subprocess.run([sys.executable, "-c", KILL_SCRIPT, str(repo)], capture_output=True, text=True, env=env,
                         timeout=60, check=True).stdout
    alive, seconds, outcome = out.split(" ", 2)
    assert alive == "False" and int(seconds) < 10
    assert outcome.strip() == "['returned']"


def git_children():
    """Our own child processes that are git (running or not yet reaped)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == os.getpid() and name.startswith("git"):
            found.append(int(entry))
    return found


def test_cancel_kills_the_git_child_of_a_raw_diff(tmp_path):
    make_repo(tmp_path)
    subprocess.run(["git", "-C", str(tmp_path), "config", "core.bigFileThreshold", "1g"], check=True)
    line = "x" * 99 + "\n"
    with open(tmp_path / "big.txt", "w") as f:
        f.write("start\n")
    subprocess.run(["git", "-C", str(tmp_path), "add", "big.txt"], check=True)
    with open(tmp_path / "big.txt", "w") as f:
        f.write(line * 2_500_000)  # 250 MB of added lines: git runs for seconds
    token = CancelToken()
    outcome = []

    def request():
        try:
            outcome.append(token.scope(lambda: _tavolin.get_raw_diff_text(str(tmp_path), "", timeout=300)))
        except _tavolin.GitError as error:
            outcome.append(str(error))
        outcome.append(time.monotonic())

    worker = threading.Thread(target=request)
    worker.start()
    time.sleep(0.3)
    cancelled_at = time.monotonic()
    token.cancel()
    worker.join(30)
    assert not worker.is_alive()
    assert outcome[0] == "cancelled"
    # The child is killed at the next wait slice (0.1 s); a loaded machine gets slack, not minutes.
    assert outcome[1] - cancelled_at < 1.0
    assert git_children() == []


# Every git child sleeps; under a cancelled scope each module function that
# runs git must come back at the first wait slice, not after the sleep.
CALLS_SCRIPT = textwrap.dedent("""
    import sys, time, _tavolin
    root = sys.argv[1]
    calls = {
        "get_raw_diff_text": lambda: _tavolin.get_raw_diff_text(root, "", timeout=120),
        "resolve_diff_range": lambda: _tavolin.resolve_diff_range(root, "HEAD"),
        "withheld_paths": lambda: _tavolin.withheld_paths(root, ["a.py"]),
        "build_project_graph": lambda: _tavolin.build_project_graph(root),
    }
    for name, call in calls.items():
        token = _tavolin.CancelToken()
        token.cancel()
        start = time.monotonic()
        try:
            token.scope(call)
        except _tavolin.GitError:
            pass
        print(name, round(time.monotonic() - start, 1))
""")


def test_every_git_child_of_a_module_function_sees_the_cancel(tmp_path):
    repo = tmp_path / "repo"
    repo.mkdir()
    make_repo(repo)
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "git").write_text("#!/bin/sh\nexec sleep 60\n")
    (fake / "git").chmod(0o755)
    env = dict(os.environ, PATH=f"{fake}{os.pathsep}{os.environ['PATH']}")
    out = subprocess.run([sys.executable, "-c", CALLS_SCRIPT, str(repo)], capture_output=True, text=True, env=env,
                         timeout=120, check=True).stdout
    seconds = dict(line.split() for line in out.splitlines())
    assert sorted(seconds) == ["build_project_graph", "get_raw_diff_text", "resolve_diff_range", "withheld_paths"]
    assert all(float(value) < 10 for value in seconds.values()), seconds
