"""build_impact end to end on small fixture repositories: the JSON and text
forms, the changed/untracked split, layout-only definitions, lockfile-only
changes, budget trimming and the argument rules."""
import hashlib
import json

import pytest

import _tavolin
from repo_support import commit, git, init, write


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "imprepo"
    root.mkdir()
    init(root)
    commit(root, {"a.py": "def f(a, b):\n    return a + b\n"}, "base")
    return root


def test_clean_work_tree_without_tests(repo):
    assert _tavolin.build_impact(str(repo), "") == (
        '{"schema":"tavolin.impact.v1","name":"imprepo","changed_files":[],"changed":[],"empty":true,'
        '"tests_known":false}')
    assert _tavolin.build_impact(str(repo), "", markdown=True) == (
        "tavolin impact for uncommitted changes: 0 changed file(s), 0 caller(s) outside the diff\n"
        "No changes to analyse. The working tree matches HEAD; HEAD~1..HEAD is the last commit.\n")


def test_a_staged_change_is_not_a_working_tree_that_matches_head(repo):
    write(repo, {"a.py": "def f(a, b):\n    return a - b\n"})
    git(repo, "add", "a.py")
    assert _tavolin.build_impact(str(repo), "", markdown=True) == (
        "tavolin impact for uncommitted changes: 0 changed file(s), 0 caller(s) outside the diff\n"
        "No changes to analyse. There are no unstaged changes; the range \"staged\" analyses the staged ones.\n")
    staged = _tavolin.build_impact(str(repo), "staged", markdown=True)
    assert staged.startswith("tavolin impact for staged changes (index tree ") and " 1 changed file(s)" in staged


def test_changed_and_untracked_files(repo):
    write(repo, {"a.py": "def f(a, b):\n    return a - b\n", "b.py": "y = 2\n"})
    doc = _tavolin.build_impact(str(repo), "")
    assert '"changed_files":["a.py"],"untracked_files":["b.py"]' in doc
    report = json.loads(doc)
    assert report["changed"] == [] and report["empty"] is True
    text = _tavolin.build_impact(str(repo), "", markdown=True)
    assert text.splitlines()[0] == (
        "tavolin impact for uncommitted changes: 1 changed file(s), 1 untracked, 0 caller(s) outside the diff")


def test_range_reports_name_the_range(repo):
    commit(repo, {"a.py": "def f(a, b):\n    return a * b\n"})
    report = json.loads(_tavolin.build_impact(str(repo), "HEAD~1..HEAD"))
    assert report["range"] == "HEAD~1..HEAD" and report["changed_files"] == ["a.py"]
    text = _tavolin.build_impact(str(repo), "HEAD~1..HEAD", markdown=True)
    assert text.startswith("tavolin impact for HEAD~1..HEAD: 1 changed file(s)")


def test_reindented_function_is_layout_only(repo):
    body = "import os\n\ndef f(a, b):\n{i}x = a + b\n{i}if x:\n{i}{i}return x\n{i}y = x * 2\n{i}z = y - 1\n{i}return z\n"
    commit(repo, {"src/a.py": body.format(i="    ")})
    write(repo, {"src/a.py": body.format(i="  ")})
    report = json.loads(_tavolin.build_impact(str(repo), ""))
    assert report["layout_only"] == ["src/a.py::f (3-9)"]
    assert report["changed"] == []


def test_lockfile_only_change_is_not_empty(repo):
    commit(repo, {"package.json": '{"name": "x"}\n', "package-lock.json": '{"lockfileVersion": 2}\n'})
    commit(repo, {"package-lock.json": '{"lockfileVersion": 3}\n'})
    report = json.loads(_tavolin.build_impact(str(repo), "HEAD~1..HEAD"))
    assert report["lockfile_changes"] == ["package-lock.json"]
    assert report["empty"] is False
    assert "Lock files changed" in _tavolin.build_impact(str(repo), "HEAD~1..HEAD", markdown=True)


def test_budget_default_and_negative(repo):
    # Forty untracked files with long names: their list alone costs more than 2000 tokens.
    names = [hashlib.sha256(str(i).encode()).hexdigest() * 3 + ".txt" for i in range(40)]
    write(repo, {name: "note\n" for name in names})
    default = json.loads(_tavolin.build_impact(str(repo), ""))
    assert len(default["untracked_files"]) == 24 and default["untracked_files_omitted"] == 16
    assert json.loads(_tavolin.build_impact(str(repo), "", budget=2000)) == default
    unbounded = json.loads(_tavolin.build_impact(str(repo), "", budget=-1))
    assert len(unbounded["untracked_files"]) == 40 and "untracked_files_omitted" not in unbounded
    assert json.loads(_tavolin.build_impact(str(repo), "", budget=4294967295)) == unbounded
    assert "untracked_files_omitted" not in json.loads(_tavolin.build_impact(str(repo), "", budget=1 << 40))
    text = _tavolin.build_impact(str(repo), "", markdown=True)
    assert "40 untracked" in text.splitlines()[0]


def test_unknown_scoring_mode_fails_before_git(tmp_path):
    with pytest.raises(ValueError):
        _tavolin.build_impact(str(tmp_path / "missing"), "", scoring_mode="nope")
    with pytest.raises(ValueError):
        _tavolin.build_impact(str(tmp_path / "missing"), "", scoring_mode="PPR")


def test_symbol_ignores_the_diff_range(repo):
    report = json.loads(_tavolin.build_impact(str(repo), "no..such..range", symbol="f"))
    assert report["symbol"] == "f" and "range" not in report
    text = _tavolin.build_impact(str(repo), "no..such..range", symbol="f", markdown=True)
    assert text.startswith("tavolin impact for symbol f: ")


def test_errors_before_the_analysis(repo, tmp_path):
    with pytest.raises(_tavolin.GitError):
        _tavolin.build_impact(str(repo), "no-such-revision")
    with pytest.raises(_tavolin.GitError):
        _tavolin.build_impact(str(tmp_path), "")
    with pytest.raises(LookupError):
        _tavolin.build_impact(str(repo), "", symbol="nowhere_defined")
    with pytest.raises(ValueError):
        _tavolin.build_impact(str(repo), "", symbol="a b c")
    with pytest.raises(RuntimeError, match="alpha must be in"):
        _tavolin.build_impact(str(repo), "", alpha=1.5)
    with pytest.raises(TypeError):
        _tavolin.build_impact(str(repo), "", budget="many")
