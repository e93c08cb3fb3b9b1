"""What every git child the engine starts may and may not do."""
import json
import os
import subprocess
import time
from dataclasses import dataclass, field

import pytest

import _tavolin
from repo_support import git, init


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "repo"
    root.mkdir()
    init(root)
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


@dataclass
class Hostile:
    """What a planted command writes to the marker, the runs of plain git that
    start it, the files made stat-dirty before each call, and the object a
    call may fail to read (a GitError naming it) instead of answering."""
    fires: str
    control: list = field(default_factory=lambda: [["diff"], ["add", "-A"]])
    stale: tuple = ("src/util.py",)
    missing: str = ""


def script(path, marker, name, then=""):
    path.write_text("#!/bin/sh\necho %s >> %s\n%s" % (name, marker, then))
    path.chmod(0o755)
    return path


def attributed(repo, driver, fires):
    (repo / ".gitattributes").write_text("* filter=%s\n" % driver)
    return Hostile(fires)


def filter_in_config(repo, tmp_path, marker):
    git(repo, "config", "filter.mark.clean", MARKER_FILTER.format(name="clean", marker=marker))
    return attributed(repo, "mark", "clean")


def process_filter_in_config(repo, tmp_path, marker):
    git(repo, "config", "filter.proc.process", str(script(tmp_path / "process.sh", marker, "process", "exit 1\n")))
    git(repo, "config", "filter.proc.required", "true")
    return attributed(repo, "proc", "process")


def filter_through_include(repo, tmp_path, marker):
    included = tmp_path / "included.cfg"
    included.write_text('[filter "a=b"]\n\tclean = "%s"\n' % MARKER_FILTER.format(name="include", marker=marker))
    git(repo, "config", "include.path", str(included))
    return attributed(repo, "a=b", "include")


def filter_through_include_if(repo, tmp_path, marker):
    included = tmp_path / "conditional.cfg"
    included.write_text('[filter "Cond"]\n\tclean = "%s"\n' % MARKER_FILTER.format(name="includeIf", marker=marker))
    git(repo, "config", "includeIf.gitdir:%s/.path" % repo, str(included))
    return attributed(repo, "Cond", "includeIf")


def hook_in_git_dir(repo, tmp_path, marker):
    hooks = repo / ".git" / "hooks"
    hooks.mkdir(exist_ok=True)
    script(hooks / "post-index-change", marker, "hook")
    return Hostile("hook")


def hook_through_hooks_path(repo, tmp_path, marker):
    hooks = tmp_path / "hooks"
    hooks.mkdir()
    script(hooks / "post-index-change", marker, "hooksPath")
    git(repo, "config", "core.hooksPath", str(hooks))
    return Hostile("hooksPath")


def signed_head_with_signatures_shown(repo, tmp_path, marker):
    """HEAD carries a signature header, which every log and show would check."""
    commit = git(repo, "cat-file", "commit", "HEAD")
    header, message = commit.split("\n\n", 1)
    signature = "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----"
    signed = subprocess.run(["git", "-C", str(repo), "hash-object", "-t", "commit", "-w", "--stdin"], check=True,
                            capture_output=True, text=True, input=header + "\n" + signature + "\n\n" + message)
    git(repo, "update-ref", "refs/heads/main", signed.stdout.strip())
    git(repo, "config", "log.showSignature", "true")
    git(repo, "config", "gpg.program", str(script(tmp_path / "gpg.sh", marker, "gpg", "exit 1\n")))
    return Hostile("gpg", control=[["log", "-1"]])


def partial_clone_missing_blob(repo, tmp_path, marker):
    """HEAD's src/util.py is missing from a partial clone whose promisor is
    reached through a planted upload-pack (on a transport the repository allows)."""
    origin = tmp_path / "origin.git"
    subprocess.run(["git", "clone", "-q", "--bare", str(repo), str(origin)], check=True)
    git(origin, "config", "uploadpack.allowFilter", "true")
    upload_pack = script(tmp_path / "upload-pack.sh", marker, "uploadpack", 'exec git-upload-pack "$@"\n')
    for key, value in [("core.repositoryformatversion", "1"), ("extensions.partialClone", "origin"),
                       ("remote.origin.url", str(origin)), ("remote.origin.promisor", "true"),
                       ("remote.origin.partialclonefilter", "blob:none"), ("remote.origin.uploadpack", str(upload_pack)),
                       ("protocol.file.allow", "always")]:
        git(repo, "config", key, value)
    blob = git(repo, "rev-parse", "HEAD:src/util.py").strip()
    (repo / ".git" / "objects" / blob[:2] / blob[2:]).unlink()
    return Hostile("uploadpack", control=[["diff", "HEAD"]], missing=blob)


def committed_submodule(repo, tmp_path):
    """The configuration file of a submodule "sub" committed in the superproject."""
    source = tmp_path / "subsource"
    source.mkdir()
    git(source, "init", "-q", "-b", "main")
    (source / "s.txt").write_text("s\n")
    git(source, "add", "-A")
    git(source, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "s")
    git(repo, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(source), "sub")
    git(repo, "commit", "-q", "-m", "sub", "--", ".gitmodules", "sub")
    return str(repo / ".git" / "modules" / "sub" / "config")


def submodule_with_its_own_filter(repo, tmp_path, marker):
    """A submodule whose own configuration names a clean filter for a stat-dirty
    file, in a superproject whose commands are told to recurse into submodules
    (which a grep of untracked files refuses)."""
    git(repo, "config", "-f", committed_submodule(repo, tmp_path), "filter.subf.clean",
        MARKER_FILTER.format(name="subclean", marker=marker))
    git(repo, "config", "submodule.recurse", "true")
    (repo / "sub" / ".gitattributes").write_text("* filter=subf\n")
    return Hostile("subclean", control=[["diff"]], stale=("src/util.py", "sub/s.txt"))


def submodule_diff_shown_inline(repo, tmp_path, marker):
    """A submodule at a new commit, whose diff the superproject asks in full:
    git runs a diff inside it, under its own configuration's external diff."""
    config = committed_submodule(repo, tmp_path)
    git(repo, "config", "diff.submodule", "diff")
    git(repo, "config", "-f", config, "diff.external", str(script(tmp_path / "external.sh", marker, "external")))
    (repo / "sub" / "s.txt").write_text("s2\n")
    git(repo / "sub", "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-am", "s2")
    return Hostile("external", control=[["diff", "HEAD"]])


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
        ("build_diff_context commits", lambda: _tavolin.build_diff_context(root, "HEAD~1..HEAD")),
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


def use_a_helper(repo):
    """A committed helper, its change staged and a use of it in the work tree."""
    (repo / "src" / "util.py").write_text("def helper():\n    return 1\n")
    (repo / "src" / "app.py").write_text("from util import helper\n\nx = 1\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "util")
    (repo / "src" / "app.py").write_text("from util import helper\n\nx = helper()\n")
    (repo / "src" / "util.py").write_text("def helper():\n    return 2\n")
    git(repo, "add", "src/util.py")


def make_stale(repo, paths, ahead):
    """Files whose stat data no longer matches the index: a diff would refresh the index and write it."""
    for path in paths:
        os.utime(repo / path, ns=(time.time_ns(), time.time_ns() + ahead * 10**9))


@pytest.mark.parametrize("vector", [filter_in_config, process_filter_in_config, filter_through_include,
                                    filter_through_include_if, hook_in_git_dir, hook_through_hooks_path,
                                    signed_head_with_signatures_shown, partial_clone_missing_blob,
                                    submodule_with_its_own_filter, submodule_diff_shown_inline])
def test_no_command_the_repository_names_runs(repo, tmp_path, monkeypatch, vector):
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(tmp_path / "tokens"))
    use_a_helper(repo)
    marker = tmp_path / "marker"
    hostile = vector(repo, tmp_path, marker)
    calls = public_calls(repo, tmp_path)

    fired, failed = [], []
    for name, call in calls:
        make_stale(repo, hostile.stale, 5)
        before = index_state(repo)
        try:
            call()
        except _tavolin.GitError as error:
            if not hostile.missing:
                raise
            failed.append(name)
            assert "unable to read " + hostile.missing in str(error), (name, str(error))
        if marker.exists():
            fired.append((name, marker.read_text()))
            marker.unlink()
        assert index_state(repo) == before, name
    assert fired == []
    if hostile.missing:
        assert "get_raw_diff_text" in failed

    # The fixture does fire the vector when git itself runs.
    make_stale(repo, hostile.stale, 9)
    for args in hostile.control:
        subprocess.run(["git", "-C", str(repo), *args], capture_output=True)
    assert hostile.fires in marker.read_text()


TRACE_VARIABLES = ["GIT_TRACE", "GIT_TRACE2", "GIT_TRACE2_EVENT", "GIT_TRACE2_PERF", "GIT_TRACE_SETUP",
                   "GIT_TRACE_PERFORMANCE"]


def test_the_callers_trace_variables_reach_no_child(repo, tmp_path, monkeypatch):
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(tmp_path / "tokens"))
    use_a_helper(repo)
    traces = tmp_path / "traces"
    traces.mkdir()
    for name in TRACE_VARIABLES:
        monkeypatch.setenv(name, str(traces / name))
    subprocess.run(["git", "-C", str(repo), "diff"], check=True, capture_output=True)
    assert sorted(os.listdir(traces)) == sorted(TRACE_VARIABLES)  # git itself writes every one
    for path in traces.iterdir():
        path.unlink()
    for name, call in public_calls(repo, tmp_path):
        call()
        assert os.listdir(traces) == [], name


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
