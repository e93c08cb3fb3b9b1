"""hook_respond stays inside its bound whatever the input or the cache holds:
a FIFO where its log belongs, a landing command naming thousands of
directories that do not exist, a command of one enormous word, and an
untracked file of gigabytes beside a small change. Each call runs in a child
with a timeout, so that a hang fails instead of blocking the suite."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

import _tavolin
from repo_support import git, init

# The sanitized module lexes JSON several times slower: a smaller word keeps
# the same question (is the scan linear and polled?) inside the same bound.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
ENORMOUS_WORD_MB = 40 if SANITIZED else 200

CHILD = textwrap.dedent("""
    import json, os, sys, time
    import _tavolin
    calls = json.loads(sys.stdin.read())
    for call in calls:
        start = time.monotonic()
        if call[0] == "impact":
            _tavolin.build_impact(call[1], "")
            answer = None
        elif call[0] == "word":
            command = "git diff " + "a" * (call[3] * 1024 * 1024)
            body = json.loads(call[2])
            body["tool_input"]["command"] = command
            answer = _tavolin.hook_respond(call[1], json.dumps(body))
        else:
            answer = _tavolin.hook_respond(call[1], call[2])
        print(json.dumps([time.monotonic() - start, answer]), flush=True)
""")


@pytest.fixture
def repo(tmp_path, monkeypatch):
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(tmp_path / "tokens"))
    root = tmp_path / "repo"
    (root / "pkg").mkdir(parents=True)
    init(root)
    (root / "pkg" / "core.py").write_text("def parse_args(argv):\n    return list(argv)\n")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    (root / "pkg" / "core.py").write_text("def parse_args(argv):\n    return list(argv)[1:]\n")
    return root


def bash(root, command, event):
    payload = {"session_id": "bounds", "cwd": str(root), "hook_event_name": event, "tool_name": "Bash",
               "transcript_path": str(root / "no-such-transcript.jsonl"), "tool_input": {"command": command}}
    if event == "PostToolUse":
        payload["tool_response"] = {"stdout": "", "stderr": "", "interrupted": False}
    return json.dumps(payload)


def in_child(calls, timeout):
    """[seconds, answer] of each call, made one after another in a fresh interpreter."""
    done = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(calls), capture_output=True, text=True,
                          timeout=timeout, env=os.environ.copy())
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def last_outcome(cache):
    return (cache / "hook.log").read_text().splitlines()[-1].split(" ")[5]


@pytest.mark.parametrize("name", ["hook.log", "hook.log.lock"])
def test_a_fifo_where_the_log_belongs_never_blocks_the_call(repo, tmp_path, name):
    cache = tmp_path / "cache" / "tavolin"
    _tavolin.hook_respond("pretooluse", bash(repo, "ls", "PreToolUse"))
    if name == "hook.log":
        (cache / name).unlink()
    else:
        with open(cache / "hook.log", "ab") as log:
            log.truncate(5 * 1024 * 1024)
    os.mkfifo(cache / name)
    results = in_child([["hook", "pretooluse", bash(repo, "git commit -m x", "PreToolUse")]], timeout=35)
    assert results[0][1] is None
    if name == "hook.log.lock":
        assert last_outcome(cache) == "recorded"
        assert not (cache / "hook.log.1").exists()


def test_directories_that_do_not_exist_leave_the_working_repository_its_snapshot(repo, tmp_path):
    command = "git commit -m x; " + "; ".join("git -C %s/gone/d%d commit -m x" % (tmp_path, i) for i in range(4000))
    results = in_child([["hook", "pretooluse", bash(repo, command, "PreToolUse")]], timeout=60)
    assert results[0][0] < 20, results  # generous: the bench holds the figures
    line = (tmp_path / "cache" / "tavolin" / "hook.log").read_text().splitlines()[-1].split(" ")
    assert (line[5], line[7]) == ("recorded", str(repo))


def test_one_enormous_word_is_scanned_inside_the_bound(repo, tmp_path):
    cache = tmp_path / "cache" / "tavolin"
    small = {}
    for event in ["PreToolUse", "PostToolUse"]:
        assert _tavolin.hook_respond(event.lower(), bash(repo, "git diff aaaa", event)) is None
        small[event] = last_outcome(cache)
    for event in ["PreToolUse", "PostToolUse"]:
        results = in_child([["word", event.lower(), bash(repo, "", event), ENORMOUS_WORD_MB]], timeout=60)
        seconds, answer = results[0]
        assert seconds < 35 and answer is None, (event, seconds)
        assert last_outcome(cache) in (small[event], "timeout"), (cache / "hook.log").read_text()[-600:]


def test_an_untracked_file_of_gigabytes_enters_the_fingerprint_by_its_size(repo, tmp_path):
    big = repo / "big.bin"
    with open(big, "wb") as f:
        f.truncate(8 * 1024 * 1024 * 1024)
    results = in_child([["impact", str(repo)], ["hook", "posttooluse", bash(repo, "git diff", "PostToolUse")]],
                       timeout=90)
    assert results[0][0] < 20 and results[1][0] < 20, results
    assert last_outcome(tmp_path / "cache" / "tavolin") != "timeout"
    # Its size and time stand for its content: each new time is a new change.
    def marked():
        return {name for name in os.listdir(tmp_path / "cache" / "tavolin" / "seen") if name.startswith("id-")}

    counts = [len(marked())]
    for when in [1_000_000_000, 1_000_000_100]:
        os.utime(big, (when, when))
        in_child([["impact", str(repo)]], timeout=60)
        counts.append(len(marked()))
    assert counts == [1, 2, 3]
