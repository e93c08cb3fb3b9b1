"""hook_respond as a coding agent's hook runner calls it: the event check,
the gate, reviews after landed commits and inspections, search answers, and
silence (never an exception) for anything it cannot use."""
import json
import os
import shutil
import time

import pytest

import _tavolin
from repo_support import git, init

CORE = "def parse_args(argv):\n    return list(argv)\n\n\ndef handle_request(req):\n    return req\n"
EDITED = CORE.replace("return list(argv)", "return list(argv)[1:]")
MAIN = "from pkg.core import parse_args\n\n\ndef run(argv):\n    return parse_args(argv)\n"
SELF_STAGING_DENIAL = (
    '{"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":'
    '"tavolin\'s strict gate reviews the index a commit records, so it does not run a commit that stages for itself. '
    "Run the staging (`git add`, `git rm`, ...) as its own command, then `git commit` without paths, `-a`, `-i` or "
    '`--pathspec-from-file`."}}'
)


@pytest.fixture
def cache(tmp_path, monkeypatch):
    folder = tmp_path / "cache"
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(folder))
    return folder / "tavolin"


@pytest.fixture
def repo(tmp_path, cache):
    root = tmp_path / "repo"
    root.mkdir()
    init(root)
    (root / "pkg").mkdir()
    (root / "pkg" / "core.py").write_text(CORE)
    (root / "pkg" / "main.py").write_text(MAIN)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    return root


def log_lines(cache):
    path = cache / "hook.log"
    return path.read_text().splitlines() if path.exists() else []


def bash(root, command, event, session="sess-1", **extra):
    """The input a hook runner hands over for a shell tool call."""
    payload = {
        "session_id": session,
        "transcript_path": str(root / "no-such-transcript.jsonl"),
        "cwd": str(root),
        "permission_mode": "default",
        "hook_event_name": event,
        "tool_name": "Bash",
        "tool_input": {"command": command, "description": "run it"},
    }
    if event == "PostToolUse":
        payload["tool_response"] = {"stdout": "", "stderr": "", "interrupted": False}
    payload.update(extra)
    return json.dumps(payload)


def context_of(answer, event):
    output = json.loads(answer)["hookSpecificOutput"]
    assert output["hookEventName"] == event
    return output


def test_event_names_are_checked_first(cache):
    with pytest.raises(ValueError) as raised:
        _tavolin.hook_respond("PreToolUse", "{}")
    assert str(raised.value) == "unknown hook event PreToolUse: pretooluse or posttooluse"
    assert log_lines(cache) == []
    with pytest.raises(TypeError):
        _tavolin.hook_respond("pretooluse", b"{}")


def test_self_staging_commit_and_bad_payload(repo, cache):
    payload = json.dumps({"tool_input": {"command": "git add -A && git commit -m x"}, "cwd": str(repo)})
    assert _tavolin.hook_respond("pretooluse", payload, gate=True) == SELF_STAGING_DENIAL
    assert _tavolin.hook_respond("pretooluse", "{") is None
    lines = log_lines(cache)
    assert len(lines) == 2
    fields = lines[1].split(" ")
    assert len(fields) == 8
    assert fields[2] == "PreToolUse" and fields[5] == "error:payload" and fields[6].endswith("ms")
    assert lines[0].split(" ")[5] == "denied"


def test_gate_denies_an_unreviewed_commit_once(repo):
    (repo / "pkg" / "core.py").write_text(EDITED)
    git(repo, "add", "-A")
    answer = _tavolin.hook_respond("pretooluse", bash(repo, "git commit -m x", "PreToolUse"), gate=True)
    output = context_of(answer, "PreToolUse")
    text = output["additionalContext"]
    assert text.startswith("tavolin reviewed the index this commit will record. What it reaches outside the diff:\n")
    assert "pkg/main.py" in text
    assert output["permissionDecision"] == "deny"
    assert output["permissionDecisionReason"] == (
        "tavolin impact gate: this change was not reviewed yet. " + text + "\nRun the same command again to proceed.")
    assert _tavolin.hook_respond("pretooluse", bash(repo, "git commit -m x", "PreToolUse"), gate=True) is None


def test_without_gate_the_review_follows_the_commit(repo, cache):
    (repo / "pkg" / "core.py").write_text(EDITED)
    git(repo, "add", "-A")
    assert _tavolin.hook_respond("pretooluse", bash(repo, "git commit -m x", "PreToolUse")) is None
    git(repo, "commit", "-q", "-m", "x")
    answer = _tavolin.hook_respond("posttooluse", bash(repo, "git commit -m x", "PostToolUse"))
    output = context_of(answer, "PostToolUse")
    assert output["additionalContext"].startswith("tavolin reviewed what this commit recorded.")
    assert "permissionDecision" not in output
    outcomes = [line.split(" ")[5] for line in log_lines(cache)]
    assert outcomes == ["recorded", "shown"]


def test_search_for_an_edited_name_is_answered_once(repo):
    (repo / "pkg" / "core.py").write_text(EDITED)
    grep = json.dumps({
        "session_id": "sess-2", "cwd": str(repo), "hook_event_name": "PostToolUse", "tool_name": "Grep",
        "tool_input": {"pattern": "handle_request\\|parse_args", "output_mode": "content"},
        "tool_response": {"numFiles": 2},
    })
    answer = _tavolin.hook_respond("posttooluse", grep)
    text = context_of(answer, "PostToolUse")["additionalContext"]
    assert text.startswith("You searched for `parse_args`, which the pending change edits; "
                           "tavolin already analysed what references it:\n")
    assert "pkg/main.py" in text and "handle_request" not in text
    assert _tavolin.hook_respond("posttooluse", grep) is None


def test_inspection_is_narrowed_to_this_sessions_edits(repo, tmp_path):
    (repo / "pkg" / "core.py").write_text(EDITED)
    (repo / "pkg" / "main.py").write_text(MAIN + "\n# touched by someone else\n")
    transcript = tmp_path / "session.jsonl"
    entry = {"type": "assistant", "message": {"content": [
        {"type": "tool_use", "name": "Edit", "input": {"file_path": str(repo / "pkg" / "core.py")}}]}}
    transcript.write_text(json.dumps(entry) + "\n")
    payload = bash(repo, "git diff", "PostToolUse", transcript_path=str(transcript))
    answer = _tavolin.hook_respond("posttooluse", payload)
    text = context_of(answer, "PostToolUse")["additionalContext"]
    assert text.startswith("tavolin reviewed the pending change this session and its subagents made, which you just "
                           "inspected; 1 other changed file(s) were not edited in this session or by its subagents")


def test_agent_payloads_get_valid_answers_or_silence(repo):
    (repo / "pkg" / "core.py").write_text(EDITED)
    git(repo, "add", "-A")
    # (event, payload, gate, answered): the inspection of the change the gate just reviewed is silent, and so is a
    # pull request without a remote to compare with.
    calls = [
        ("pretooluse", bash(repo, "git status && git commit -m 'edit parse_args'", "PreToolUse"), True, True),
        ("posttooluse", bash(repo, "git diff --cached", "PostToolUse"), False, False),
        ("posttooluse", bash(repo, "rg -n parse_args pkg", "PostToolUse", session="sess-3"), False, True),
        ("pretooluse", bash(repo, "gh pr create --title t", "PreToolUse"), False, False),
        ("pretooluse", bash(repo, "ls -la", "PreToolUse"), True, False),
    ]
    for event, payload, gate, answered in calls:
        answer = _tavolin.hook_respond(event, payload, gate)
        assert (answer is not None) == answered, payload
        if answer is None:
            continue
        output = context_of(answer, "PreToolUse" if event == "pretooluse" else "PostToolUse")
        assert set(output) <= {"hookEventName", "additionalContext", "permissionDecision", "permissionDecisionReason"}
        assert ("permissionDecision" in output) == ("permissionDecisionReason" in output)


def assert_answer_shape(answer, event):
    """None, or one hook answer object of the event with only the members an answer may hold."""
    if answer is None:
        return
    output = context_of(answer, "PreToolUse" if event == "pretooluse" else "PostToolUse")
    assert set(json.loads(answer)) == {"hookSpecificOutput"}
    assert set(output) <= {"hookEventName", "additionalContext", "permissionDecision", "permissionDecisionReason"}
    assert all(isinstance(value, str) for value in output.values())
    assert ("permissionDecision" in output) == ("permissionDecisionReason" in output)
    assert "permissionDecision" not in output or (event == "pretooluse" and output["permissionDecision"] == "deny")


def respond_every_way(payload):
    """Both events, with and without the gate: each answer is None or a valid answer, never an exception."""
    for event in ("pretooluse", "posttooluse"):
        for gate in (False, True):
            assert_answer_shape(_tavolin.hook_respond(event, payload, gate), event)


@pytest.fixture
def temp(tmp_path, monkeypatch):
    """The temporary directory of the calls (and of the cache directory's fallback): it must stay empty."""
    folder = tmp_path / "tmp"
    folder.mkdir()
    monkeypatch.setenv("TMPDIR", str(folder))
    yield folder
    assert os.listdir(folder) == []


def tree_state(root):
    """Every file below root (git's object store aside, which reviews add trees to) with its size and time."""
    state = {}
    for folder, dirs, files in os.walk(root):
        if os.path.relpath(folder, root) == os.path.join(".git", "objects"):
            dirs.clear()
            continue
        for name in files:
            stat = os.lstat(os.path.join(folder, name))
            state[os.path.relpath(os.path.join(folder, name), root)] = (stat.st_size, stat.st_mtime_ns)
    return state


@pytest.mark.parametrize("payload", [
    "", "null", "0", '"text"', "[1, 2]", '{"tool_input": []}', '{"tool_input": {"command": ["git", "commit"]}}',
    '{"cwd": 5, "tool_input": {"command": "git commit -m x"}}',
    '{"cwd": "/no/such/dir", "tool_input": {"command": "git commit -m x && git push"}}',
    '{"tool_name": "Grep", "tool_input": {"pattern": "a\\\\|parse_args", "path": "/no/such/dir"}}',
    '{"session_id": "../../x y", "tool_input": {"command": "git -C /no/where commit -m x"}}',
    "\ud800", "[" * 100000 + "]" * 100000,
    # JSON of the wrong shape and members of the wrong type
    "-1e999", "true", '{"tool_input": "git commit -m x"}', '{"tool_input": {"command": 7}, "session_id": []}',
    '{"tool_name": "Grep", "tool_input": {"pattern": 5, "path": ["a"]}}', '{"tool_name": 5, "cwd": null}',
    '{"transcript_path": {"a": 1}, "tool_input": {"command": "git diff"}, "cwd": "/"}',
    '{"hook_event_name": "PostToolUse", "tool_response": "x", "tool_input": {"command": "git diff"}} trailing',
    # deeply nested and huge
    pytest.param('{"a":' * 100000 + "1" + "}" * 100000, id="deep-objects"),
    pytest.param('{"tool_input": {"command": "git commit -m ' + "x" * 10_000_000 + '"}, "cwd": "/"}', id="huge-command"),
    pytest.param("[" + ", ".join(['{"k": "v"}'] * 800_000) + "]", id="huge-array"),
    # text that is not UTF-8 (lone surrogates, raw and escaped) and NUL bytes
    '{"tool_input": {"command": "git commit -m \udcff"}, "cwd": "/"}',
    '{"session_id": "\\ud800", "cwd": "\\udc80/x", "tool_input": {"command": "git diff \\ud800"}}',
    '{"session_id": "a\\u0000b", "cwd": "/tmp\\u0000/x", "tool_input": {"command": "git commit -m \\u0000"}}',
])
def test_unusable_input_is_silence(cache, temp, tmp_path, payload):
    respond_every_way(payload)
    assert all(len(line.split(" ")) == 8 for line in log_lines(cache))
    assert sorted(os.listdir(tmp_path)) == ["cache", "tmp"]


# Command lines as agents write them: quotes, heredocs, subshells, command
# substitution, backquotes, variables, continuations, loops. None of them may
# run: a "$(touch ...)" that ran would leave its file behind.
AGENT_COMMANDS = [
    "git commit -m \"$(cat <<'EOF'\nFix the \"parser\" `quoted` $HOME\n\nCo-Authored-By: x <x@y>\nEOF\n)\"",
    "cat <<EOF | git commit -F -\nmessage $(touch pwned-heredoc)\nEOF",
    "cd pkg && git commit -m 'it'\"'\"'s done'",
    "(cd pkg; git diff --cached)",
    "git commit -m \"$(git log -1 --format=%s)\"",
    "echo `git commit -m x` `touch pwned-backquote`",
    "eval \"git commit -m x\"",
    "bash -c 'git commit -m \"x\"; touch pwned-inline'",
    "FOO=bar git -C \"$HOME/../x\" commit -m \"$FOO\"",
    "cd \"$REPO\" && git diff HEAD",
    "git commit -m \"unterminated",
    "git commit -m x \\\n  --amend",
    "for f in *.py; do git add \"$f\"; done && git commit -m x",
    "git diff HEAD -- 'a b' \"c\\\"d\" ./pkg/../pkg",
    "rg -n \"parse_args\\|handle_request\" $(git ls-files) ${FILES:-pkg}",
    "grep -rn '$(touch pwned-grep)' . | head -5",
    "git push origin HEAD:refs/heads/$(date +%s) 2>&1 >/dev/null &",
    "gh pr create --title \"a \\\"b\\\"\" --body \"$(cat <<EOF\nx\nEOF\n)\"",
    "git stash && git commit --allow-empty -m '' ; git stash pop || true",
    "git -c core.pager='touch pwned-pager' log -p | less",
    "! git commit -m x; exit 1",
    "$(echo git) commit -m x",
    "git commit -m x\x00 && git diff",
]


@pytest.mark.parametrize("where", ["repo", "outside", "missing", "file"])
def test_agent_commands_answer_or_stay_silent_and_write_nothing(repo, cache, temp, tmp_path, where):
    (repo / "pkg" / "core.py").write_text(EDITED)
    git(repo, "add", "-A")
    cwd = {"repo": repo, "outside": tmp_path / "outside", "missing": tmp_path / "missing",
           "file": repo / "pkg" / "core.py"}[where]
    (tmp_path / "outside").mkdir()
    status = git(repo, "status", "--porcelain")  # before the snapshot: it may refresh the index
    before = tree_state(repo)
    for number, command in enumerate(AGENT_COMMANDS):
        for event in ("PreToolUse", "PostToolUse"):
            payload = bash(repo, command, event, session=f"agent-{number}", cwd=str(cwd))
            for gate in (False, True):
                assert_answer_shape(_tavolin.hook_respond(event.lower(), payload, gate), event.lower())
    assert tree_state(repo) == before
    assert git(repo, "status", "--porcelain") == status
    assert os.listdir(tmp_path / "outside") == []
    assert sorted(os.listdir(tmp_path)) == ["cache", "outside", "repo", "tmp"]
    assert all(len(line.split(" ")) == 8 for line in log_lines(cache))


def test_odd_transcripts_answer_or_stay_silent(repo, cache, temp, tmp_path):
    (repo / "pkg" / "core.py").write_text(EDITED)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    damaged = tmp_path / "damaged.jsonl"
    damaged.write_bytes(b'{"type": "assistant", "message": {"content": [\n\xff\xfe\x00{"a": \n' + b"[" * 100000 + b"\n")
    for number, transcript in enumerate([tmp_path, fifo, damaged, "/dev/null", "/no/such/transcript.jsonl"]):
        payload = bash(repo, "git diff", "PostToolUse", session=f"transcript-{number}", transcript_path=str(transcript))
        answer = _tavolin.hook_respond("posttooluse", payload)
        assert_answer_shape(answer, "posttooluse")
        assert answer is None or "pkg/main.py" in answer


def test_heavy_inputs_get_the_small_inputs_verdict_inside_the_bound(repo, cache, tmp_path):
    (repo / "pkg" / "core.py").write_text(EDITED)
    edit = {"type": "tool_use", "name": "Edit", "input": {"file_path": str(repo / "pkg" / "core.py")}}
    gone = [{"type": "tool_use", "name": "Edit", "input": {"file_path": str(repo / "gone" / ("f%d.py" % i))}}
            for i in range(40)]
    line = json.dumps({"type": "assistant", "message": {"content": gone + [edit]}}) + "\n"
    small, huge = tmp_path / "small.jsonl", tmp_path / "huge.jsonl"
    small.write_text(line)
    huge.write_text(line * (20 * 1024 * 1024 // len(line)))
    # (event, command of n repetitions, transcript for the small input, for the heavy one)
    cases = [
        ("PreToolUse", lambda n: 'git commit -m "' + "$(echo " * n + '"', small, small),
        ("PreToolUse", lambda n: "git commit -m x " + "eval " * n, small, small),
        ("PreToolUse", lambda n: "; ".join(["git commit -m x"] * n), small, small),
        ("PostToolUse", lambda n: "git diff", small, huge),
    ]

    def verdict(event, command, transcript):
        shutil.rmtree(cache / "seen", ignore_errors=True)
        start = time.monotonic()
        answer = _tavolin.hook_respond(event.lower(), bash(repo, command, event, transcript_path=str(transcript)))
        return time.monotonic() - start, (answer, log_lines(cache)[-1].split(" ")[5])

    for event, command, small_transcript, heavy_transcript in cases:
        _, expected = verdict(event, command(3), small_transcript)
        seconds, found = verdict(event, command(10000), heavy_transcript)
        assert found == expected, command(3)
        assert seconds < 20, (command(3), seconds)  # generous: the bench holds the 2-second figure
