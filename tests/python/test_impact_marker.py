"""build_impact leaves the hook a record of the full-diff report it returned,
named after the pending change, so the hook does not review it again."""
import json

import pytest

import _tavolin
from repo_support import commit, git, init, write


@pytest.fixture
def cache(tmp_path, monkeypatch):
    folder = tmp_path / "hook-cache"
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(folder))
    monkeypatch.delenv("TAVOLIN_NO_MARKER", raising=False)
    return folder


@pytest.fixture
def pending(tmp_path):
    root = tmp_path / "markrepo"
    root.mkdir()
    init(root)
    commit(root, {"a.py": "def f(a, b):\n    return a + b\n",
                  "b.py": "from a import f\n\n\ndef use():\n    return f(1, 2)\n"}, "base")
    write(root, {"a.py": "def f(a, b):\n    return a - b\n"})
    return root


def records(cache):
    seen = cache / "tavolin" / "seen"
    return sorted(p for p in seen.iterdir() if not p.name.startswith(".")) if seen.exists() else []


def test_a_pending_change_leaves_its_first_line_under_its_fingerprint(cache, pending):
    text = _tavolin.build_impact(str(pending), "", markdown=True)
    [record] = records(cache)
    assert record.name.startswith("id-") and "." not in record.name
    assert "1 caller(s) outside the diff" in text.split("\n")[0]
    assert record.read_text() in (text.split("\n")[0], "partial:" + text.split("\n")[0])


def test_an_empty_report_leaves_the_empty_text(cache, pending):
    write(pending, {"a.py": "def f(a, b):\n    return a + b\n"})
    write(pending, {"c.py": "x = 1\n"})
    assert '"empty":true' in _tavolin.build_impact(str(pending), "")
    [record] = records(cache)
    assert record.read_text() == ""


def test_another_edit_is_another_record(cache, pending):
    _tavolin.build_impact(str(pending), "")
    write(pending, {"a.py": "def f(a, b):\n    return a * b\n"})
    _tavolin.build_impact(str(pending), "")
    assert len(records(cache)) == 2


@pytest.mark.parametrize("how", ["no_marker", "paths", "symbol"])
def test_no_record_without_a_full_diff_report(cache, pending, monkeypatch, how):
    if how == "no_marker":
        monkeypatch.setenv("TAVOLIN_NO_MARKER", "")
        _tavolin.build_impact(str(pending), "")
    elif how == "paths":
        _tavolin.build_impact(str(pending), "", paths=["a.py"])
    else:
        _tavolin.build_impact(str(pending), "", symbol="f")
    assert records(cache) == []


def test_a_staged_change_the_working_tree_analysis_did_not_see_is_still_gated(cache, pending):
    git(pending, "add", "a.py")
    assert '"empty":true' in _tavolin.build_impact(str(pending), "")
    payload = json.dumps({"session_id": "s", "cwd": str(pending), "hook_event_name": "PreToolUse",
                          "tool_name": "Bash", "tool_input": {"command": "git commit -m wip"}})
    output = json.loads(_tavolin.hook_respond("pretooluse", payload, gate=True))["hookSpecificOutput"]
    assert output["permissionDecision"] == "deny" and "b.py" in output["additionalContext"]
    assert _tavolin.hook_respond("pretooluse", payload, gate=True) is None
