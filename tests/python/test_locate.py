"""build_locate: the compact tavolin.locate.v1 text end to end on small
fixture repositories."""
import json

import pytest

import _tavolin
from repo_support import commit, init

TOP_KEYS = ["schema", "name", "commit_message", "commit_messages", "commit_count", "changed_files", "deleted_files",
            "renamed_files", "lockfile_changes", "ignored_changes", "policy_excluded_count", "budget_tokens",
            "summary", "item_count", "items", "coverage", "provenance", "overflow", "overflow_count", "redactions"]
ITEM_KEYS = ["path", "lines", "kind", "symbol", "role", "group", "score", "tokens", "reasons"]


CALC = "def add(a, b):\n    return a + b\n\n\ndef sub(a, b):\n    return a - b\n"
USER = "from calc import add\n\n\ndef total(xs):\n    return add(xs[0], xs[1])\n"


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "calcrepo"
    root.mkdir()
    init(root)
    extra = {f"mod{i}.py": f"from calc import add\n\n\ndef f{i}():\n    return add({i}, 1)\n" for i in range(6)}
    commit(root, {"calc.py": CALC, "user.py": USER, "test_calc.py": "from calc import add\n\n\ndef test_add():\n"
                  "    assert add(1, 2) == 3\n", **extra}, "base")
    commit(root, {"calc.py": CALC.replace("a + b", "a + b + 0")}, "Shift add")
    return root


def locate(root, diff_range="HEAD~1..HEAD", **kwargs):
    text = _tavolin.build_locate(str(root), diff_range, **kwargs)
    assert isinstance(text, str)
    return text, json.loads(text)


def test_compact_text_in_member_order(repo):
    text, doc = locate(repo)
    assert json.dumps(doc, separators=(",", ":"), ensure_ascii=False) == text
    keys = list(doc)
    assert keys == [k for k in TOP_KEYS if k in keys]
    assert doc["schema"] == "tavolin.locate.v1" and doc["name"] == "calcrepo"
    assert doc["changed_files"] == ["calc.py"]
    assert doc["item_count"] == len(doc["items"]) > 0
    for item in doc["items"]:
        assert list(item) == [k for k in ITEM_KEYS if k in item]
        assert "content" not in item
    assert doc["provenance"]["schema"] == "tavolin.provenance.v1"


def test_changed_item_is_marked(repo):
    _, doc = locate(repo)
    changed = [item for item in doc["items"] if item.get("role") == "changed"]
    assert changed and changed[0]["path"] == "calc.py" and changed[0]["symbol"] == "add"
    assert list(changed[0])[-3:] == ["score", "tokens", "reasons"]
    assert changed[0]["reasons"] == [{"type": "changed"}]
    assert doc["summary"]["changed"] == len(changed)
    context = [item for item in doc["items"] if "role" not in item]
    for item in context:
        assert item["reasons"][0]["type"] in ("edge", "proximity", "post_pass")


def test_test_file_items_are_grouped(repo):
    _, doc = locate(repo)
    tests = [item for item in doc["items"] if item["path"] == "test_calc.py"]
    assert all(item.get("group") == "test" for item in tests)
    assert doc["summary"]["tests"] == len(tests)


def test_tiny_budget_trims_context_and_counts_it(repo):
    _, full = locate(repo)
    _, small = locate(repo, budget_tokens=300)
    assert small["budget_tokens"] == 300
    assert [item.get("role") for item in small["items"]] == ["changed"]
    assert small["item_count"] == 1 and small["summary"]["context"] == 0
    assert small["coverage"]["limit_reasons"].count("selection_budget_exceeded") == 1
    assert small["overflow_count"] > full.get("overflow_count", 0)
    assert "selection_budget_exceeded" not in full.get("coverage", {}).get("limit_reasons", [])


def test_working_tree_when_the_range_is_empty(repo):
    (repo / "calc.py").write_text(CALC.replace("a - b", "a - b - 0"))
    _, doc = locate(repo, "")
    assert doc["changed_files"] == ["calc.py"]
    assert doc["provenance"]["input"]["working_tree"] is True
    assert any(item.get("symbol") == "sub" and item.get("role") == "changed" for item in doc["items"])


def test_no_change_has_no_items_and_no_budget(repo):
    _, doc = locate(repo, "")
    assert doc["items"] == [] and doc["item_count"] == 0 and doc["budget_tokens"] == 0
    assert doc["summary"] == {"files": 0, "changed": 0, "context": 0, "tests": 0}
    assert doc["provenance"]["selection"]["tau"] == 0.05


def test_unknown_scoring_mode_fails_before_git(tmp_path):
    with pytest.raises(ValueError, match=r"^unknown scoring_mode 'foo': expected one of ppr\|ego\|bm25\|rrf\|pit$"):
        _tavolin.build_locate(str(tmp_path / "nowhere"), "HEAD", scoring_mode="foo")


@pytest.mark.parametrize("tau, text", [(float("nan"), "NaN"), (-0.5, "-0.5"), (float("inf"), "inf")])
def test_bad_tau_fails_before_git(tmp_path, tau, text):
    with pytest.raises(RuntimeError) as raised:
        _tavolin.build_locate(str(tmp_path / "nowhere"), "HEAD", tau=tau)
    assert str(raised.value) == f"tau must be a finite value >= 0, got {text}"


def test_negative_zero_tau_is_accepted(repo):
    _, doc = locate(repo, tau=-0.0)
    assert doc["items"]


def test_alpha_and_git_errors_reach_python(repo, tmp_path):
    with pytest.raises(RuntimeError, match=r"^alpha must be in \(0, 1\), got 1$"):
        _tavolin.build_locate(str(repo), "HEAD~1..HEAD", alpha=1.0)
    with pytest.raises(_tavolin.GitError):
        _tavolin.build_locate(str(tmp_path / "nowhere"), "HEAD~1..HEAD")


@pytest.mark.parametrize("mode", ["ppr", "ego", "bm25", "rrf", "pit"])
def test_every_scoring_mode_locates_the_change(repo, mode):
    _, doc = locate(repo, scoring_mode=mode)
    assert any(item["path"] == "calc.py" and item.get("role") == "changed" for item in doc["items"])


def test_credential_in_commit_message_is_redacted(repo):
    token = "ghp_" + "a" * 36
    commit(repo, {"calc.py": CALC.replace("a - b", "b - a")}, f"Rotate {token}")
    text, doc = locate(repo)
    assert token not in text
    assert doc["commit_message"] == "Rotate [REDACTED:github_token]"
    assert doc["redactions"]["count"] >= 1 and "github_token" in doc["redactions"]["categories"]
    assert "sanitization_redaction" in doc["coverage"]["limit_reasons"]


def test_changed_file_that_does_not_parse_is_listed(repo):
    (repo / "calc.py").write_text(CALC.replace("def add(a, b):", "def add(a, b:"))
    _, doc = locate(repo, "")
    assert doc["coverage"]["unparsed_files"] == ["calc.py"]
    assert doc["coverage"]["confidence"] == 0.0
