"""withheld_paths and get_raw_diff_text: what a front end may show of a change
without leaking secret, ignored or lock files."""
import subprocess

import pytest

import _tavolin


def git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True, text=True).stdout


@pytest.fixture
def repo(tmp_path):
    git(tmp_path, "init", "-q", "-b", "main")
    git(tmp_path, "config", "user.name", "Tester")
    git(tmp_path, "config", "user.email", "tester@example.com")
    (tmp_path / ".gitignore").write_text("build/\n")
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "a.md").write_text("# docs\n")
    (tmp_path / "secrets").mkdir()
    (tmp_path / "secrets" / "id_rsa").write_text("old key\n")
    (tmp_path / "package-lock.json").write_text("{}\n")
    (tmp_path / "src").mkdir()
    (tmp_path / "src" / "app.py").write_text("x = 1\n")
    git(tmp_path, "add", "-A")
    git(tmp_path, "commit", "-q", "-m", "base")
    return tmp_path


def test_withheld_paths_in_input_order(repo):
    asked = ["a.py", ".git/config", "x/credentials", "build/out.o"]
    assert _tavolin.withheld_paths(str(repo), asked) == [".git/config", "x/credentials", "build/out.o"]
    assert _tavolin.withheld_paths(root_dir=str(repo), rel_paths=(".git/config", "docs/a.md")) == [".git/config"]
    assert _tavolin.withheld_paths(str(repo), []) == []
    with pytest.raises(TypeError):
        _tavolin.withheld_paths(str(repo), "a.py")


def test_raw_diff_keeps_only_what_may_be_shown(repo):
    (repo / "secrets" / "id_rsa").write_text("new key\n")
    (repo / "package-lock.json").write_text('{"lock": 2}\n')
    (repo / "src" / "app.py").write_text("x = 1\ntoken = 'AKIAABCDEFGHIJKLMNOP'\n")
    text, count, categories = _tavolin.get_raw_diff_text(str(repo), "")
    assert text.startswith("diff --git a/src/app.py b/src/app.py\n")
    assert "+token = '[REDACTED:aws_access_key]'\n" in text
    assert "id_rsa" not in text and "package-lock" not in text and "new key" not in text
    assert (count, categories) == (1, ["aws_access_key"])


def test_only_withheld_or_nothing_changed_gives_the_empty_patch(repo):
    assert _tavolin.get_raw_diff_text(str(repo), "") == ("", 0, [])
    (repo / "secrets" / "id_rsa").write_text("new key\n")
    assert _tavolin.get_raw_diff_text(str(repo), "", timeout=30, paths=[]) == ("", 0, [])


def test_ranges_paths_and_failures(repo, tmp_path_factory):
    (repo / "src" / "app.py").write_text("x = 2\n")
    (repo / "docs" / "a.md").write_text("# more docs\n")
    git(repo, "commit", "-q", "-am", "second")
    text, _, _ = _tavolin.get_raw_diff_text(str(repo), "HEAD~1..HEAD", paths=["src"])
    assert "src/app.py" in text and "docs/a.md" not in text
    with pytest.raises(_tavolin.GitError, match="not a git repository"):
        _tavolin.get_raw_diff_text(str(tmp_path_factory.mktemp("plain")), "")
    with pytest.raises(TypeError):
        _tavolin.get_raw_diff_text(str(repo), "", paths=None)


def test_a_call_timeout_ends_with_the_call(repo):
    with pytest.raises(_tavolin.GitError, match="timeout after 0s"):
        _tavolin.get_raw_diff_text(str(repo), "", timeout=0)
    assert _tavolin.get_raw_diff_text(str(repo), "") == ("", 0, [])
