"""A failure is an error or an answer that says it is partial, never a
complete-looking empty one: a repository git refuses or one without a work
tree, and a stop that falls inside the first diff or inside the raw diff's
withheld-path check."""
import os
import subprocess
import threading

import pytest

import _tavolin
from repo_support import git, wrap_git


@pytest.fixture(autouse=True)
def caches(tmp_path, monkeypatch):
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(tmp_path / "cache"))
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(tmp_path / "tokens"))


@pytest.fixture
def repo(tmp_path):
    """Two commits: the second edits a Python module and a text file that no
    rule ignores."""
    root = tmp_path / "repo"
    subprocess.run(["git", "init", "-q", "-b", "main", str(root)], check=True)
    (root / "docs").mkdir()
    (root / ".gitignore").write_text("*.log\n")
    (root / "app.py").write_text("def run(value):\n    return value + 1\n")
    (root / "docs" / "config.rst").write_text("Settings\n========\n\nNone yet.\n")
    git(root, "add", "-A")
    git(root, "commit", "-qm", "one")
    (root / "app.py").write_text("def run(value):\n    return value + 2\n")
    (root / "docs" / "config.rst").write_text("Settings\n========\n\nDEBUG turns on the trace.\n")
    git(root, "commit", "-qam", "two")
    return root


@pytest.fixture
def bare(repo, tmp_path):
    mirror = tmp_path / "mirror" / "repo"  # the clone's name: answers name their repository
    subprocess.run(["git", "clone", "-q", "--bare", str(repo), str(mirror)], check=True)
    return mirror


def stable(result):
    return {key: value for key, value in result.items() if key not in ("latency", "provenance")}


def test_a_bare_repository_answers_a_range_as_its_clone_does(repo, bare):
    mirrored = _tavolin.build_diff_context(str(bare), "HEAD~1..HEAD")
    assert mirrored["changed_files"] == ["app.py", "docs/config.rst"]
    assert stable(mirrored) == stable(_tavolin.build_diff_context(str(repo), "HEAD~1..HEAD"))
    assert _tavolin.get_raw_diff_text(str(bare), "HEAD~1..HEAD") == _tavolin.get_raw_diff_text(str(repo), "HEAD~1..HEAD")
    assert _tavolin.withheld_paths(str(bare), ["docs/config.rst", "notes.log", "id_rsa"]) == ["id_rsa"]


@pytest.mark.parametrize("call", [
    lambda root: _tavolin.build_project_graph(root),
    lambda root: _tavolin.build_diff_context(root, ""),
    lambda root: _tavolin.build_diff_context(root, "staged"),
    lambda root: _tavolin.build_diff_context(root, "HEAD"),
], ids=["graph", "work tree", "staged", "HEAD"])
def test_a_bare_repository_fails_what_needs_a_work_tree_with_gits_error(bare, call):
    with pytest.raises(_tavolin.GitError, match="work tree"):
        call(str(bare))


@pytest.fixture
def refused(repo, monkeypatch):
    """The repository owned by someone else: git refuses it for dubious
    ownership (as root a real owner; otherwise git's own test switch)."""
    monkeypatch.delenv("SUDO_UID", raising=False)
    if os.geteuid() != 0:
        monkeypatch.setenv("GIT_TEST_ASSUME_DIFFERENT_OWNER", "1")
        return repo
    for directory, _, files in os.walk(repo):
        os.chown(directory, 65534, 65534)
        for name in files:
            os.chown(os.path.join(directory, name), 65534, 65534)
    return repo


@pytest.mark.parametrize("call", [
    lambda root: _tavolin.build_project_graph(root),
    lambda root: _tavolin.build_diff_context(root, "HEAD~1..HEAD"),
    lambda root: _tavolin.get_raw_diff_text(root, "HEAD~1..HEAD"),
], ids=["graph", "context", "raw diff"])
def test_a_repository_git_refuses_raises_gits_reason(refused, call):
    with pytest.raises(_tavolin.GitError, match="dubious ownership"):
        call(str(refused))


@pytest.fixture
def slow(tmp_path, monkeypatch):
    """Makes every git child whose arguments hold the word `word` start 3 s late."""

    def slow_down(word):
        wrap_git(tmp_path, monkeypatch, f'case " $* " in *" {word} "*) sleep 3;; esac')

    return slow_down


def cancelled_after(seconds, call):
    token = _tavolin.CancelToken()
    threading.Timer(seconds, token.cancel).start()
    return token.scope(call)


STOPS = [("deadline", lambda call: call(1)), ("cancelled", lambda call: cancelled_after(0.5, lambda: call(60)))]


@pytest.mark.parametrize("reason,stopped", STOPS, ids=[reason for reason, _ in STOPS])
def test_a_stop_inside_the_first_diff_gives_the_partial_answer(repo, slow, reason, stopped):
    slow("diff")
    result = stopped(lambda timeout: _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", timeout=timeout))
    assert result["coverage"]["status"] == "partial"
    assert reason in result["coverage"]["limit_reasons"]


@pytest.mark.parametrize("message,stopped", [("timeout after 1s", STOPS[0][1]), ("cancelled", STOPS[1][1])],
                         ids=["deadline", "cancelled"])
def test_a_stopped_withheld_path_check_raises_not_an_empty_patch(repo, slow, message, stopped):
    slow("check-ignore")
    with pytest.raises(_tavolin.GitError, match=message):
        stopped(lambda timeout: _tavolin.get_raw_diff_text(str(repo), "HEAD~1..HEAD", timeout=timeout))
