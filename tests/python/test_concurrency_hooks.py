"""Sixteen Python threads mixing hook_respond with build_impact, build_locate
and build_diff_context on several repositories, with the hook's records and
log in one cache directory: no crash, no deadlock, every answer equal to its
serial run, no record read half-written, and a log that crosses its size
limit moved once, with no line lost."""
import json
import os
import random
import threading
import time

import pytest

import _tavolin
from repo_support import git, init
from test_cancellation import HANG_GUARD_SECONDS
from test_concurrency import go_repo, python_repo, script_repo, without_timings
from test_hook_respond import bash

THREADS = 16
ROUNDS = 2
# Each thread runs this share of the jobs per round, a new shuffled pick each time.
SHARE = 0.5
LOG_ROTATE_BYTES = 4194304
# The log is filled this close to its limit before the threads start, so a
# few dozen of their lines make it cross.
LOG_HEADROOM = 6000
FILLER_LINE = "0 - PreToolUse - - filler 0ms -\n"


def pending_python(root):
    python_repo(root)
    (root / "calc.py").write_text("def add(a, b):\n    return b + a + 0\n\n\ndef sub(a, b):\n    return a - b\n")
    git(root, "add", "calc.py")


def pending_script(root):
    script_repo(root)
    (root / "src/util.ts").write_text("export function clamp(x: number, lo: number, hi: number): number {\n"
                                      "  return Math.max(lo, Math.min(hi, x));\n}\n")


# (name, repository maker, a name the pending change edits)
REPOS = (("py", pending_python, "add"), ("ts", pending_script, "clamp"), ("go", go_repo, "main"))


def grep(root, pattern, session):
    return json.dumps({"session_id": session, "cwd": str(root), "hook_event_name": "PostToolUse", "tool_name": "Grep",
                       "tool_input": {"pattern": pattern, "output_mode": "content"}, "tool_response": {"numFiles": 1}})


def hook_jobs(root, edited):
    """Hook events as (event, payload maker taking a session, gate). Each call
    gets a session of its own, so its answer does not depend on the calls
    before it, while all of them share the cache directory."""
    return [
        ("pretooluse", lambda s: bash(root, "git commit -m x", "PreToolUse", session=s), True),
        ("pretooluse", lambda s: bash(root, "git commit -m x", "PreToolUse", session=s), False),
        ("posttooluse", lambda s: bash(root, "git diff", "PostToolUse", session=s), False),
        ("posttooluse", lambda s: grep(root, edited, s), False),
    ]


def hook_call(event, payload, gate):
    def call(session):
        return _tavolin.hook_respond(event, payload(session), gate)
    return call


def builder_jobs(root):
    return [
        lambda _: _tavolin.build_impact(root, "HEAD~1..HEAD"),
        lambda _: _tavolin.build_impact(root, "HEAD~1..HEAD", markdown=True),
        lambda _: without_timings(json.loads(_tavolin.build_locate(root, "HEAD~1..HEAD"))),
        lambda _: without_timings(_tavolin.build_diff_context(root, "", budget_tokens=2000)),
    ]


@pytest.fixture
def setting(tmp_path_factory, tmp_path, monkeypatch):
    base = tmp_path_factory.mktemp("hook-load")
    jobs = []
    for name, make, edited in REPOS:
        root = init(base / name)
        make(root)
        jobs += [(True, hook_call(*job)) for job in hook_jobs(root, edited)]
        jobs += [(False, call) for call in builder_jobs(str(root))]
    cache = tmp_path / "cache"
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(cache))
    # The cache directory's fallback lives in the temporary directory: it must stay unused.
    temp = tmp_path / "tmp"
    temp.mkdir()
    monkeypatch.setenv("TMPDIR", str(temp))
    return jobs, cache / "tavolin", temp


def fill_log_near_limit(log):
    size = log.stat().st_size
    lines = (LOG_ROTATE_BYTES - LOG_HEADROOM - size) // len(FILLER_LINE)
    with open(log, "a") as f:
        f.write(FILLER_LINE * lines)


def read_lines(path):
    return path.read_text().splitlines(keepends=True) if path.exists() else []


def record_fault(name, content, known_ids):
    """Why a record's content could not be whole, or None."""
    if name.startswith("try-") and content not in (b"1", b"2"):
        return "attempt counter"
    if name.startswith("rec-") and content != b"":
        return "review mark"
    if name.startswith("before-"):
        try:
            json.loads(content)
        except ValueError:
            return "snapshot"
    if name.startswith("id-") and content not in known_ids:
        return "shown report"
    return None


class RecordWatcher(threading.Thread):
    """Reads every record over and over while the calls run."""

    def __init__(self, seen, known_ids):
        super().__init__(daemon=True)
        self.seen, self.known_ids = seen, known_ids
        self.stop, self.faults, self.reads = threading.Event(), [], 0

    def run(self):
        while not self.stop.is_set():
            for entry in os.scandir(self.seen):
                if entry.name.startswith("."):
                    continue  # a temporary file being written
                try:
                    with open(entry.path, "rb") as f:
                        content = f.read()
                except FileNotFoundError:
                    continue  # removed (an attempt counter after its review)
                self.reads += 1
                fault = record_fault(entry.name, content, self.known_ids)
                if fault:
                    self.faults.append((fault, entry.name, content[:200]))


def test_sixteen_threads_share_one_cache_directory(setting):
    jobs, cache, temp = setting
    expected = [call(f"serial{index}") for index, (_, call) in enumerate(jobs)]
    assert any(expected[index] for index, (is_hook, _) in enumerate(jobs) if is_hook), "no hook answered"
    seen = cache / "seen"
    known_ids = {path.read_bytes() for path in seen.iterdir() if path.name.startswith("id-")}
    log, rotated = cache / "hook.log", cache / "hook.log.1"
    first_line = read_lines(log)[0]
    fill_log_near_limit(log)
    lines_before = len(read_lines(log))

    failures, lock = [], threading.Lock()
    hook_calls = [0] * THREADS
    start = threading.Barrier(THREADS)

    def worker(seed):
        rnd = random.Random(seed)
        start.wait()
        for round_ in range(ROUNDS):
            for index in rnd.sample(range(len(jobs)), int(SHARE * len(jobs))):
                hook_calls[seed] += jobs[index][0]
                try:
                    answer = jobs[index][1](f"t{seed}r{round_}j{index}")
                except Exception as error:  # reported below with the job it came from
                    answer = error
                if answer != expected[index]:
                    with lock:
                        failures.append((index, repr(answer)[:300], repr(expected[index])[:300]))

    watcher = RecordWatcher(seen, known_ids)
    watcher.start()
    threads = [threading.Thread(target=worker, args=(seed,), daemon=True) for seed in range(THREADS)]
    for thread in threads:
        thread.start()
    until = time.monotonic() + 30 * HANG_GUARD_SECONDS
    for thread in threads:
        thread.join(max(0, until - time.monotonic()))
    watcher.stop.set()
    watcher.join()
    assert not any(thread.is_alive() for thread in threads), "a call deadlocked"
    assert failures == []
    assert watcher.reads > 0 and watcher.faults == []
    assert sorted(os.listdir(temp)) == [], "something was written outside the cache directory"

    older, newer = read_lines(rotated), read_lines(log)
    assert older and older[0] == first_line, "the filled log was not kept as hook.log.1"
    assert len(older) + len(newer) == lines_before + sum(hook_calls), "log lines were lost"
    assert all(len(line.split(" ")) == 8 and line.endswith("\n") for line in older + newer)
    assert [p.name for p in seen.iterdir() if p.name.startswith(".")] == []
