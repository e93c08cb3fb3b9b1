"""build_impact after the per-definition work: removed definitions and who
still calls them, changed contract files, lines that name deleted paths and
changed files the engine could not parse in full."""
import json

import pytest

import _tavolin
from repo_support import commit, init


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "removed"
    root.mkdir()
    init(root)
    return root


def impact(root):
    return json.loads(_tavolin.build_impact(str(root), "HEAD~1..HEAD", budget=100000))


def test_deleted_function_keeps_its_importing_caller(repo):
    commit(repo, {
        "a.py": "def keep():\n    return 1\n\n\ndef helper():\n    return 2\n\n\ndef ab():\n    return 3\n",
        "b.py": "from a import helper\n\n\ndef use():\n    return helper()\n",
    }, "base")
    commit(repo, {"a.py": "def keep():\n    return 1\n"}, "drop helper")
    report = impact(repo)
    removed = [d for d in report["changed"] if d["kind"] == "removed"]
    assert [d["symbol"] for d in removed] == ["helper"]
    assert removed[0]["callers"] == [
        {"path": "b.py", "symbol": "use", "lines": "4-5", "weight": 1.0, "evidence": "name", "sites": [5]}]


def test_contracts_and_stale_references(repo):
    commit(repo, {
        "src/util/helpers.py": "def x():\n    return 1\n",
        "src/app/main.py": "from ..util.helpers import x\n",
    }, "base")
    commit(repo, {
        "docs/Schema.SQL": "create table t (id int);\n",
        "db/schema.rb": "ActiveRecord::Schema.define do\nend\n",
        "api/openapi.yaml": "openapi: 3.0.0\n",
        "specs/user.schema.json": "{}\n",
        "api/schemas.json": "{}\n",
        "migrations/README.md": "# Migrations\n",
    }, "contracts", removed=["src/util/helpers.py"])
    report = impact(repo)
    assert sorted(c["path"] for c in report["contracts"]) == [
        "api/openapi.yaml", "db/schema.rb", "docs/Schema.SQL", "specs/user.schema.json"]
    assert all(c["kind"] == "schema" for c in report["contracts"])
    assert report["stale_references"] == [
        {"path": "src/app/main.py", "line": 1, "target": "src/util/helpers.py", "kind": "deleted"}]


def test_unanalysed_files_sorted_by_language(repo):
    commit(repo, {
        "src/a.py": "def ok():\n    return 1\n",
        "src/b.go": "package b\n\nfunc Ok() int {\n\treturn 1\n}\n",
        "notes.md": "# Notes\n",
    }, "base")
    commit(repo, {
        "src/a.py": "def ok():\n    return (1 +\n",
        "src/b.go": "package b\n\nfunc Ok() int {\n\treturn (1 +\n}\n",
        "notes.md": "# Notes\n\n(unbalanced\n",
    }, "break")
    statuses = impact(repo)["unanalysed_files"]
    assert [(s["path"], s["language"], s["reason"]) for s in statuses] == [
        ("src/b.go", "go", "parse_partial"), ("src/a.py", "python", "parse_partial")]
    assert all(s["lines"] for s in statuses)
