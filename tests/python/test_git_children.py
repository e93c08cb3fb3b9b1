"""What every git child the engine starts may and may not do."""
import json
import os
import subprocess
import time

import pytest

import _tavolin


def git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True, text=True).stdout


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "repo"
    root.mkdir()
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.name", "Tester")
    git(root, "config", "user.email", "tester@example.com")
    (root / "src").mkdir()
    (root / "src" / "app.py").write_text("x = 1\n")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    (root / "src" / "app.py").write_text("x = 2\n")
    return root


def test_a_range_that_names_a_file_fails_as_a_revision(repo):
    with pytest.raises(_tavolin.GitError, match="bad revision 'src/app.py'"):
        _tavolin.get_raw_diff_text(str(repo), "src/app.py")
    text, _, _ = _tavolin.get_raw_diff_text(str(repo), "HEAD")
    assert "+x = 2\n" in text


def test_the_repository_configuration_starts_no_file_system_monitor(repo, tmp_path):
    marker = tmp_path / "monitor-ran"
    monitor = tmp_path / "monitor.sh"
    monitor.write_text("#!/bin/sh\ntouch %s\n" % marker)
    monitor.chmod(0o755)
    git(repo, "config", "core.fsmonitor", str(monitor))
    git(repo, "status", "--short")
    assert marker.exists()  # git itself runs it
    os.remove(marker)
    _tavolin.get_raw_diff_text(str(repo), "")
    _tavolin.get_raw_diff_text(str(repo), "HEAD")
    _tavolin.build_project_graph(str(repo))
    assert not marker.exists()


MARKER_FILTER = "sh -c 'echo {name} >> {marker}; cat'"


def filter_in_config(repo, tmp_path, marker):
    git(repo, "config", "filter.mark.clean", MARKER_FILTER.format(name="clean", marker=marker))
    return "mark"


def process_filter_in_config(repo, tmp_path, marker):
    script = tmp_path / "process.sh"
    script.write_text("#!/bin/sh\necho process >> %s\nexit 1\n" % marker)
    script.chmod(0o755)
    git(repo, "config", "filter.proc.process", str(script))
    git(repo, "config", "filter.proc.required", "true")
    return "proc"


def filter_through_include(repo, tmp_path, marker):
    included = tmp_path / "included.cfg"
    included.write_text('[filter "a=b"]\n\tclean = "%s"\n' % MARKER_FILTER.format(name="include", marker=marker))
    git(repo, "config", "include.path", str(included))
    return "a=b"


def filter_through_include_if(repo, tmp_path, marker):
    included = tmp_path / "conditional.cfg"
    included.write_text('[filter "Cond"]\n\tclean = "%s"\n' % MARKER_FILTER.format(name="includeIf", marker=marker))
    git(repo, "config", "includeIf.gitdir:%s/.path" % repo, str(included))
    return "Cond"


def hook_in_git_dir(repo, tmp_path, marker):
    hook = repo / ".git" / "hooks" / "post-index-change"
    hook.parent.mkdir(exist_ok=True)
    hook.write_text("#!/bin/sh\necho hook >> %s\n" % marker)
    hook.chmod(0o755)


def hook_through_hooks_path(repo, tmp_path, marker):
    hooks = tmp_path / "hooks"
    hooks.mkdir()
    (hooks / "post-index-change").write_text("#!/bin/sh\necho hooksPath >> %s\n" % marker)
    (hooks / "post-index-change").chmod(0o755)
    git(repo, "config", "core.hooksPath", str(hooks))


def public_calls(repo, tmp_path):
    """Every public function that runs git, the hook's roads included (reviews of
    the work tree, the index, a session's edits, a commit, and a search)."""
    transcript = tmp_path / "session.jsonl"
    edit = {"type": "assistant", "message": {"content": [
        {"type": "tool_use", "name": "Edit", "input": {"file_path": str(repo / "src" / "app.py")}}]}}
    transcript.write_text(json.dumps(edit) + "\n")

    def hook(event, command, gate=False, **extra):
        payload = {"session_id": "s", "cwd": str(repo), "hook_event_name": event, "tool_name": "Bash",
                   "transcript_path": str(tmp_path / "none.jsonl"), "tool_input": {"command": command}}
        if event == "PostToolUse":
            payload["tool_response"] = {"stdout": "", "stderr": "", "interrupted": False}
        payload.update(extra)
        return lambda: _tavolin.hook_respond(event.lower(), json.dumps(payload), gate)

    grep = {"session_id": "s", "cwd": str(repo), "hook_event_name": "PostToolUse", "tool_name": "Grep",
            "tool_input": {"pattern": "helper", "output_mode": "content"}, "tool_response": {"numFiles": 1}}
    root = str(repo)
    return [
        ("build_diff_context", lambda: _tavolin.build_diff_context(root, "HEAD")),
        ("build_diff_context staged", lambda: _tavolin.build_diff_context(root, "staged")),
        ("build_diff_context full", lambda: _tavolin.build_diff_context(root, "", full=True)),
        ("build_locate", lambda: _tavolin.build_locate(root, "HEAD")),
        ("build_impact", lambda: _tavolin.build_impact(root, "HEAD")),
        ("build_impact symbol", lambda: _tavolin.build_impact(root, "", symbol="helper")),
        ("compute_scored_state", lambda: _tavolin.compute_scored_state(root, "")),
        ("get_raw_diff_text", lambda: _tavolin.get_raw_diff_text(root, "HEAD")),
        ("resolve_diff_range", lambda: _tavolin.resolve_diff_range(root, "1h")),
        ("withheld_paths", lambda: _tavolin.withheld_paths(root, ["src/app.py", "src/util.py"])),
        ("build_project_graph", lambda: _tavolin.build_project_graph(root)),
        ("hook inspection", hook("PostToolUse", "git diff")),
        ("hook staged inspection", hook("PostToolUse", "git diff --cached")),
        ("hook session inspection", hook("PostToolUse", "git diff", transcript_path=str(transcript))),
        ("hook gate", hook("PreToolUse", "git commit -m x", gate=True)),
        ("hook landing", hook("PreToolUse", "git commit -m x")),
        ("hook landed", hook("PostToolUse", "git commit -m x")),
        ("hook search", lambda: _tavolin.hook_respond("posttooluse", json.dumps(grep))),
    ]


def index_state(repo):
    index = repo / ".git" / "index"
    return index.read_bytes(), index.stat().st_mtime_ns


@pytest.mark.parametrize("vector", [filter_in_config, process_filter_in_config, filter_through_include,
                                    filter_through_include_if, hook_in_git_dir, hook_through_hooks_path])
def test_no_command_the_repository_names_runs(repo, tmp_path, monkeypatch, vector):
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(tmp_path / "tokens"))
    (repo / "src" / "util.py").write_text("def helper():\n    return 1\n")
    (repo / "src" / "app.py").write_text("from util import helper\n\nx = 1\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "util")
    (repo / "src" / "app.py").write_text("from util import helper\n\nx = helper()\n")
    (repo / "src" / "util.py").write_text("def helper():\n    return 2\n")
    git(repo, "add", "src/util.py")
    marker = tmp_path / "marker"
    driver = vector(repo, tmp_path, marker)
    if driver:
        (repo / ".gitattributes").write_text("* filter=%s\n" % driver)
    calls = public_calls(repo, tmp_path)
    expected = {"filter_in_config": "clean", "process_filter_in_config": "process", "filter_through_include": "include",
                "filter_through_include_if": "includeIf", "hook_in_git_dir": "hook",
                "hook_through_hooks_path": "hooksPath"}[vector.__name__]

    fired = []
    for name, call in calls:
        # A file whose stat data no longer matches the index: a diff would refresh the index and write it.
        os.utime(repo / "src" / "util.py", ns=(time.time_ns(), time.time_ns() + 5 * 10**9))
        before = index_state(repo)
        call()
        if marker.exists():
            fired.append((name, marker.read_text()))
            marker.unlink()
        assert index_state(repo) == before, name
    assert fired == []

    # The fixture does fire the vector when git itself refreshes the index.
    os.utime(repo / "src" / "util.py", ns=(time.time_ns(), time.time_ns() + 9 * 10**9))
    subprocess.run(["git", "-C", str(repo), "diff"], capture_output=True)
    subprocess.run(["git", "-C", str(repo), "add", "-A"], capture_output=True)
    assert expected in marker.read_text()


@pytest.mark.parametrize("variable", ["GIT_LITERAL_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS",
                                      "GIT_ICASE_PATHSPECS"])
def test_pathspec_mode_variables_change_no_answer(repo, monkeypatch, variable):
    plain_text, _, _ = _tavolin.get_raw_diff_text(str(repo), "HEAD")
    plain_withheld = _tavolin.withheld_paths(str(repo), ["src/app.py"])
    plain_nodes = _tavolin.build_project_graph(str(repo)).node_count
    monkeypatch.setenv(variable, "1")
    text, _, _ = _tavolin.get_raw_diff_text(str(repo), "HEAD")
    assert text == plain_text and "+x = 2\n" in text
    assert _tavolin.withheld_paths(str(repo), ["src/app.py"]) == plain_withheld == []
    assert _tavolin.build_project_graph(str(repo)).node_count == plain_nodes > 0


def logging_git(tmp_path, log):
    """A git on PATH that writes each run's arguments (one NUL-separated line) and runs the real one."""
    real = subprocess.run(["sh", "-c", "command -v git"], check=True, capture_output=True, text=True).stdout.strip()
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "git"
    script.write_text('#!/bin/sh\nprintf "%%s\\0" "$@" >> %s\necho >> %s\nexec %s "$@"\n' % (log, log, real))
    script.chmod(0o755)
    return bin_dir


# Commands whose work comes from standard input, so that equal arguments are different questions.
FED_COMMANDS = {"cat-file", "check-ignore"}


def test_a_request_asks_git_each_question_once(repo, tmp_path, monkeypatch):
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(tmp_path / "tokens"))
    (repo / "src" / "util.py").write_text("def helper():\n    return 1\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "util")
    (repo / "src" / "app.py").write_text("from util import helper\n\nx = helper()\n")
    git(repo, "commit", "-q", "-am", "use it")
    (repo / "src" / "util.py").write_text("def helper():\n    return 2\n")
    plain = {rng: _tavolin.build_diff_context(str(repo), rng, 8000) for rng in ("HEAD~1..HEAD", "HEAD")}
    log = tmp_path / "git.log"
    monkeypatch.setenv("PATH", "%s:%s" % (logging_git(tmp_path, log), os.environ["PATH"]))
    for rng, expected in plain.items():
        log.write_text("")
        answer = _tavolin.build_diff_context(str(repo), rng, 8000)
        assert answer["fragments"] == expected["fragments"], rng
        runs = [line.split("\0")[:-1] for line in log.read_text().splitlines()]
        asked = [tuple(args) for args in runs if args and not FED_COMMANDS & set(args)]
        assert asked, rng
        assert sorted(set(asked)) == sorted(asked), (rng, [a[6:] for a in asked if asked.count(a) > 1])
