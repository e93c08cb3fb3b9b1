"""Cancelling a large request from another thread, and letting its deadline
pass: the call comes back with "cancelled" (or "deadline"), kills every git
child it started and leaves no half-written cache record behind (neither in
the token cache nor among the hook's records that build_impact leaves)."""
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import threading
import time

import pytest

import _tavolin
from repo_support import git, init, wrap_git
from test_cancel_token import git_children

FILES = 2000
CHANGED = 40
# Only a guard against a hang: the engine stops at its next poll, far sooner.
# A sanitized build (its runtime preloaded) runs several times slower.
SLOWDOWN = 5 if "libasan" in os.environ.get("LD_PRELOAD", "") else 1
HANG_GUARD_SECONDS = 10 * SLOWDOWN
# A generous bound on cancel -> return: every stage polls often enough that a
# call returns well inside it on a loaded machine (the tight figures live in
# the benchmarks).
CANCEL_RETURN_SECONDS = 3 * SLOWDOWN


def module_text(rnd, index, version):
    deps = [rnd.randrange(FILES) for _ in range(3)]
    imports = "".join(f"from pkg{d % 30}.mod{d} import fn{d}\n" for d in deps)
    steps = "".join(f"    total = total * {j} + fn{deps[j % 3]}(total) - {version}\n" for j in range(6))
    helpers = "".join(f"\n\ndef fn{index}_{k}(x):\n    total = x\n{steps}    return total\n" for k in range(4))
    return f"{imports}\n\ndef fn{index}(x):\n    return x + {version}\n{helpers}"


@pytest.fixture(scope="module")
def big_repo(tmp_path_factory):
    root = tmp_path_factory.mktemp("big")
    init(root)
    for index in range(FILES):
        path = root / f"pkg{index % 30}" / f"mod{index}.py"
        path.parent.mkdir(exist_ok=True)
        path.write_text(module_text(random.Random(index), index, 0))
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    for index in range(0, FILES, FILES // CHANGED):
        (root / f"pkg{index % 30}" / f"mod{index}.py").write_text(module_text(random.Random(index), index, 1))
    git(root, "commit", "-q", "-am", "change many")
    return str(root)


@pytest.fixture
def token_cache(tmp_path, monkeypatch):
    cache = tmp_path / "token-cache"
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(cache))
    return cache


@pytest.fixture
def hook_cache(tmp_path, monkeypatch):
    cache = tmp_path / "hook-cache"
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(cache))
    monkeypatch.delenv("TAVOLIN_NO_MARKER", raising=False)
    return cache / "tavolin" / "seen"


def assert_records_whole(seen):
    """No temporary file is left, and every record build_impact left holds a
    whole first line of its report."""
    if not seen.exists():
        return
    for path in seen.iterdir():
        assert not path.name.startswith("."), path
        assert path.read_text().removeprefix("partial:").startswith("tavolin impact for "), path


class RecordFields:
    """The fields of a record kept between requests: base-128 numbers, low
    digits first, and texts as their size then their bytes."""

    def __init__(self, data, at):
        self.data, self.at = data, at

    def number(self):
        value, shift = 0, 0
        while True:
            byte = self.data[self.at]
            self.at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    def text(self):
        size = self.number()
        self.at += size
        assert self.at <= len(self.data)

    def at_end(self):
        return self.at == len(self.data)


def parse_record_is_whole(data):
    """A parse record read to its last byte: the magic, the version, the key,
    the capped flag, the parse health (its language and lines), the Kotlin facts (one text), then each fragment's
    kind, flags, lines, token cost, symbol and content when flagged, and identifiers."""
    assert data.startswith(b"TVPR")
    fields = RecordFields(data, 4)
    number, text = fields.number, fields.text
    number()
    text()
    number()
    if number():
        text()
        for _ in range(number()):
            number()
    if number():
        text()
    for _ in range(number()):
        number()
        flags = number()
        for _ in range(3):
            number()
        if flags & 1:
            text()
        if flags & 2:
            text()
        for _ in range(number()):
            text()
    return fields.at_end()


def facts_piece_is_whole(data):
    """An import-facts piece read to its last byte: the magic, the version,
    the header, the piece number, then each entry's id and facts."""
    assert data.startswith(b"TVIF")
    fields = RecordFields(data, 4)
    fields.number()
    fields.text()
    fields.number()
    for _ in range(fields.number()):
        fields.text()
        for _ in range(fields.number()):
            fields.text()
    return fields.at_end()


def size_table_is_whole(data):
    """A blob size table: its header, then as many "<oid> <size>" lines as it says."""
    if not data.startswith(b"TVBS1\0") or not data.endswith(b"\n"):
        return False
    head, _, rest = data[6:].partition(b"\n")
    count = head.rpartition(b"\0")[2]
    lines = rest.split(b"\n")[:-1] if rest else []
    return count.isdigit() and int(count) == len(lines) and all(len(line.split(b" ")) == 2 for line in lines)


def snapshot_piece_is_whole(data):
    """A corpus snapshot piece: its header, then each of its entries to the end."""
    if not data.startswith(b"TVCS") or len(data) < 12:
        return False
    (header,) = struct.unpack_from("<I", data, 8)
    at = 12 + header + 4
    if at + 4 > len(data):
        return False
    (count,) = struct.unpack_from("<I", data, at)
    at += 4
    for _ in range(count):
        if at + 4 > len(data):
            return False
        (oid,) = struct.unpack_from("<I", data, at)
        at += 4 + oid
        if at + 4 > len(data):
            return False
        (present,) = struct.unpack_from("<I", data, at)
        at += 4
        if present:
            # Its length, then its term table as it lies: the entry, slot and
            # text counts, the entries, the slots and the text.
            if at + 16 > len(data):
                return False
            _, terms, slots, text = struct.unpack_from("<IIII", data, at)
            at += 16 + 16 * terms + 4 * slots + text
    return at == len(data)


def assert_cache_whole(cache):
    """Every record on disk is complete (a token record's JSON, a parse
    record's fields to its end, a size table's lines, a snapshot piece's
    documents, an import-facts piece's entries) and no temporary file is left."""
    if not cache.exists():
        return
    for path in cache.rglob("*"):
        if path.is_file():
            assert not path.name.endswith(".tmp"), path
            if path.suffix == ".parse":
                assert parse_record_is_whole(path.read_bytes()), path
            elif path.suffix == ".sizes":
                assert size_table_is_whole(path.read_bytes()), path
            elif path.suffix == ".corpus":
                assert snapshot_piece_is_whole(path.read_bytes()), path
            elif path.suffix == ".facts":
                assert facts_piece_is_whole(path.read_bytes()), path
            else:
                json.loads(path.read_text())


def limit_reasons(result):
    return result.get("coverage", {}).get("limit_reasons", [])


def diff_context(root):
    return limit_reasons(_tavolin.build_diff_context(root, "HEAD~1..HEAD", timeout=120))


def scored_state(root):
    state = _tavolin.compute_scored_state(root, "HEAD~1..HEAD", timeout=120)
    return limit_reasons(_tavolin.select_with_params(state))


def impact(root):
    # Unbounded: trimming to a budget would lengthen the stretch after the last poll.
    return json.loads(_tavolin.build_impact(root, "HEAD~1..HEAD", timeout=120, budget=-1)).get("limits", [])


def locate(root):
    return _tavolin.build_locate(root, "HEAD~1..HEAD", timeout=120)


def cancelled_at(call, root, delay):
    """Runs `call` under a token cancelled after `delay` seconds; returns the
    outcome, the seconds from cancel to return (negative when the call ended
    first) and the monotonic instant the cancel had landed by, or Nones when
    the worker did not come back."""
    token = _tavolin.CancelToken()
    outcome = []

    def request():
        try:
            outcome.append(token.scope(lambda: call(root)))
        except _tavolin.GitError as error:
            outcome.append(str(error))
        outcome.append(time.monotonic())

    worker = threading.Thread(target=request, daemon=True)
    worker.start()
    time.sleep(delay)
    token.cancel()
    landed = time.monotonic()
    worker.join(HANG_GUARD_SECONDS + 5)
    if worker.is_alive():
        return None, None, None
    return outcome[0], outcome[1] - landed, landed


# A cancelled call run in a child process with the poll watch on, which
# writes the instant of the child's last poll when it ends.
CHILD = """
import json, sys
import test_cancellation as t
outcome, after_cancel, landed = t.cancelled_at(getattr(t, sys.argv[1]), sys.argv[2], float(sys.argv[3]))
print(json.dumps({"outcome": outcome, "after_cancel": after_cancel, "landed": landed,
                  "git_children": t.git_children()}))
"""
# How long a set flag may take to reach a poll on another core: far less.
FLAG_SEEN_SECONDS = 0.001


def cancelled_in_child(call, root, delay):
    """The child's report of `cancelled_at` and the instant of its last poll."""
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, TAVOLIN_TEST_POLL_GAPS="1",
               PYTHONPATH=os.pathsep.join(filter(None, [here, os.environ.get("PYTHONPATH")])))
    child = subprocess.run([sys.executable, "-c", CHILD, call.__name__, root, str(delay)], env=env,
                           capture_output=True, text=True, timeout=HANG_GUARD_SECONDS + 60)
    assert child.returncode == 0, child.stderr[-2000:]
    last_poll = re.search(r"^last poll at ([0-9.]+) s", child.stderr, re.MULTILINE)
    return json.loads(child.stdout), float(last_poll.group(1)) if last_poll else None


# The share of a warm serial run within which the cancels land. The last
# stretch of a request runs to its end: for the selection roads the assembly
# after their last poll, for build_impact the phases after the analysis and
# the writing of the report. A cancel that lands there finds a whole answer,
# which the child's last poll tells apart from a cancel a poll missed; the
# margin keeps most cancels before it, and build_impact, with the longer
# stretch, keeps a wider one. The run is timed warm, as the cancelled runs
# are: a cold first run is slower, and its time would carry the cancels into
# their runs' last stretches.
@pytest.mark.parametrize("call, share", [(diff_context, 0.7), (scored_state, 0.7), (impact, 0.6), (locate, 0.7)])
def test_a_cancel_at_any_point_returns_cancelled(big_repo, token_cache, hook_cache, call, share):
    assert "cancelled" not in call(big_repo)
    start = time.monotonic()
    assert "cancelled" not in call(big_repo)
    serial = time.monotonic() - start
    rnd = random.Random(call.__name__)
    delays = sorted(rnd.uniform(0, share * serial) for _ in range(6))
    for delay in delays:
        run, last_poll = cancelled_in_child(call, big_repo, delay)
        assert run["outcome"] is not None, f"no return {HANG_GUARD_SECONDS + 5}s after a cancel at {delay:.2f}s"
        assert run["after_cancel"] < CANCEL_RETURN_SECONDS, f"returned {run['after_cancel']:.2f}s after a cancel at {delay:.2f}s"
        if "cancelled" not in run["outcome"]:
            # A whole answer only when every poll of the run came before the cancel.
            assert last_poll is not None and last_poll <= run["landed"] + FLAG_SEEN_SECONDS, (delay, last_poll, run)
        assert run["git_children"] == []
        assert_cache_whole(token_cache)
        assert_records_whole(hook_cache)
    # A cancel ends with its call: the next one in the process runs whole.
    outcome, after_cancel, _ = cancelled_at(call, big_repo, delays[0])
    assert outcome is not None and after_cancel < CANCEL_RETURN_SECONDS
    assert "cancelled" not in call(big_repo)


@pytest.fixture
def edited_copy(big_repo, tmp_path):
    """A copy of the big repository with edited files in its work tree and a
    session transcript that names them, so that the hook reviews them."""
    root = tmp_path / "edited"
    shutil.copytree(big_repo, root, symlinks=True)
    lines = []
    for index in range(0, FILES, FILES // CHANGED):
        path = root / f"pkg{index % 30}" / f"mod{index}.py"
        path.write_text(module_text(random.Random(index), index, 2))
        edit = {"type": "tool_use", "name": "Edit", "input": {"file_path": str(path)}}
        lines.append(json.dumps({"message": {"content": [edit]}}) + "\n")
    transcript = tmp_path / "session.jsonl"
    transcript.write_text("".join(lines))
    return str(root), str(transcript)


def test_a_cancelled_hook_review_returns_promptly(edited_copy, token_cache, hook_cache):
    root, transcript = edited_copy
    sessions = iter(range(1000))

    def inspect(_):
        payload = {"session_id": f"s{next(sessions)}", "transcript_path": transcript, "cwd": root,
                   "hook_event_name": "PostToolUse", "tool_name": "Bash",
                   "tool_input": {"command": "git diff", "description": "look"},
                   "tool_response": {"stdout": "", "stderr": "", "interrupted": False}}
        return _tavolin.hook_respond("posttooluse", json.dumps(payload)) or ""

    start = time.monotonic()
    assert "tavolin impact" in inspect(root)
    serial = time.monotonic() - start
    rnd = random.Random("hook")
    for delay in sorted(rnd.uniform(0, 0.7 * serial) for _ in range(4)):
        outcome, after_cancel, _ = cancelled_at(inspect, root, delay)
        assert outcome is not None, f"no return {HANG_GUARD_SECONDS + 5}s after a cancel at {delay:.2f}s"
        assert after_cancel < CANCEL_RETURN_SECONDS, f"returned {after_cancel:.2f}s after a cancel at {delay:.2f}s"
        assert git_children() == []
        assert_cache_whole(token_cache)
        assert not [p for p in hook_cache.iterdir() if p.name.startswith(".")] if hook_cache.exists() else True


def diff_context_reasons(root, timeout):
    return _tavolin.build_diff_context(root, "HEAD~1..HEAD", timeout=timeout)["coverage"]["limit_reasons"]


def impact_limits(root, timeout):
    return json.loads(_tavolin.build_impact(root, "HEAD~1..HEAD", timeout=timeout)).get("limits", [])


@pytest.fixture
def slow_git(tmp_path, monkeypatch):
    """Every git child starts 0.3 s late, so a one-second deadline passes
    inside the request however fast the machine and the warm caches are."""
    wrap_git(tmp_path, monkeypatch, "sleep 0.3")


@pytest.mark.parametrize("call", [diff_context_reasons, impact_limits])
def test_a_passed_deadline_stops_the_request(big_repo, token_cache, hook_cache, slow_git, call):
    start = time.monotonic()
    try:
        assert "deadline" in call(big_repo, 1)
    except _tavolin.GitError as error:
        assert str(error).startswith("timeout after")
    assert time.monotonic() - start < 1 + HANG_GUARD_SECONDS
    assert git_children() == []
    assert_cache_whole(token_cache)
    assert_records_whole(hook_cache)
