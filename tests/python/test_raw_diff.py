"""withheld_paths and get_raw_diff_text: what a front end may show of a change
without leaking secret, ignored or lock files."""
import json
import os

import pytest

import _tavolin
from repo_support import git, init


@pytest.fixture
def repo(tmp_path):
    init(tmp_path)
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


def test_a_renamed_secret_shows_neither_side(repo):
    key = "".join("KEYLINE%d\n" % i for i in range(20))
    (repo / "secrets" / "id_rsa").write_text(key)
    git(repo, "commit", "-q", "-am", "key")
    git(repo, "mv", "secrets/id_rsa", "notes.txt")
    (repo / "notes.txt").write_text(key + "EXTRA\n")
    (repo / "src" / "app.py").write_text("x = 2\n")
    git(repo, "commit", "-q", "-am", "rename")
    assert "rename from secrets/id_rsa" in git(repo, "diff", "HEAD~1..HEAD")
    text, _, _ = _tavolin.get_raw_diff_text(str(repo), "HEAD~1..HEAD")
    for hidden in ("KEYLINE", "EXTRA", "id_rsa", "notes.txt"):
        assert hidden not in text
    assert text.startswith("diff --git a/src/app.py b/src/app.py\n") and "+x = 2\n" in text


@pytest.mark.parametrize("call, argument", [
    (lambda root: _tavolin.get_raw_diff_text(root + "\0/x", "HEAD~1"), "root_dir"),
    (lambda root: _tavolin.get_raw_diff_text(root, "HEAD\0~1"), "diff_range"),
    (lambda root: _tavolin.get_raw_diff_text(root, "", paths=["src", "a\0b"]), "paths"),
    (lambda root: _tavolin.withheld_paths(root, ["docs/a.md\0.git/config"]), "rel_paths"),
    (lambda root: _tavolin.resolve_diff_range(root + "\0", "HEAD"), "root_dir"),
    (lambda root: _tavolin.build_project_graph(root + "\0/x"), "root_dir"),
    (lambda root: _tavolin.is_secret_path("id_rsa\0.txt"), "path"),
])
def test_a_nul_in_a_root_path_or_range_is_refused(repo, call, argument):
    with pytest.raises(ValueError) as info:
        call(str(repo))
    assert argument in str(info.value) and "NUL" in str(info.value)
    assert "while processing '%s'" % argument in info.value.__notes__


def test_error_texts_are_whole(repo):
    with pytest.raises(_tavolin.GitError) as info:
        _tavolin.get_raw_diff_text(str(repo), "no-such-rev")
    assert "no-such-rev" in str(info.value)
    with pytest.raises(ValueError) as info:
        _tavolin.graph_to_json_string(_tavolin.build_project_graph(str(repo)), "file\0tail")
    assert "tail" in str(info.value)


def test_a_root_whose_name_is_not_utf8_works_end_to_end(tmp_path):
    raw = os.path.join(os.fsencode(tmp_path), b"r\xff")
    os.mkdir(raw)
    root = os.fsdecode(raw)
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.name", "Tester")
    git(root, "config", "user.email", "tester@example.com")
    with open(os.path.join(raw, b"a.py"), "w") as f:
        f.write("def f():\n    return 1\n")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    with open(os.path.join(raw, b"a.py"), "w") as f:
        f.write("def f():\n    return 2\n")
    text, _, _ = _tavolin.get_raw_diff_text(root, "")
    assert "+    return 2\n" in text
    assert _tavolin.resolve_diff_range(root, "HEAD") == "HEAD"
    assert _tavolin.withheld_paths(root, [".git/config", "a.py"]) == [".git/config"]
    odd_secret = os.fsdecode(b"d\xff/id_rsa")
    assert _tavolin.withheld_paths(root, [odd_secret, "a.py"]) == [odd_secret]  # given back as passed
    assert _tavolin.is_secret_path(odd_secret) is True
    graph = _tavolin.build_project_graph(root)
    assert graph.fragment_count > 0
    assert graph.root_dir == os.path.realpath(tmp_path) + "/r\ufffd"
    # Fragment paths keep the root's bytes inside, so they are labelled relative to it.
    nodes = json.loads(_tavolin.graph_to_json_string(graph))["nodes"]
    assert nodes and all(node["id"].startswith("a.py:") for node in nodes)
