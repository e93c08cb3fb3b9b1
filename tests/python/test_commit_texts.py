"""Commit subjects and messages that hold a credential: every answer that
returns a commit text returns it redacted and counts it, whether or not the
change has fragments; answers without commit texts never carry it."""
import json
import subprocess

import pytest

import _tavolin
from repo_support import git, init, write

KEY = "AKIAIOSFODNN7EXAMPLE"
SUBJECT = f"add key {KEY} to notes"
REDACTED = "add key [REDACTED:aws_access_key] to notes"
LIB = "def f(a, b):\n    return a + b\n"
USE = "from lib import f\n\n\ndef use():\n    return f(1, 2)\n"


# A change with code in it, and one whose only file yields no fragment.
CHANGES = {
    "code": {"lib.py": LIB.replace("a + b", "a - b")},
    "no_fragments": {"notes.png": "not really an image\n"},
}


@pytest.fixture(params=sorted(CHANGES))
def repo(request, tmp_path, monkeypatch):
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(tmp_path / "cache"))
    root = tmp_path / "keyrepo"
    root.mkdir()
    init(root)
    write(root, {"lib.py": LIB, "use.py": USE})
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    write(root, CHANGES[request.param])
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", SUBJECT)
    return root


def diff_context(root, **options):
    return _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", **options)


def kept_state(root):
    return _tavolin.select_with_params(_tavolin.compute_scored_state(str(root), "HEAD~1..HEAD"))


def located(root):
    return json.loads(_tavolin.build_locate(str(root), "HEAD~1..HEAD"))


DOCUMENT_ROADS = {
    "diff_context": diff_context,
    "kept_state": kept_state,
    "full": lambda root: diff_context(root, full=True),
    "locate": located,
}


@pytest.mark.parametrize("output_encoding", [None, "UTF-16"])
@pytest.mark.parametrize("road", sorted(DOCUMENT_ROADS))
def test_a_returned_commit_text_is_redacted_and_counted(repo, road, output_encoding):
    if output_encoding:
        git(repo, "config", "i18n.logOutputEncoding", output_encoding)
        plain = subprocess.run(["git", "-C", str(repo), "log", "-1", "--format=%s"], check=True, capture_output=True)
        assert KEY.encode() not in plain.stdout  # git itself writes the configured encoding
    doc = DOCUMENT_ROADS[road](repo)
    assert KEY not in json.dumps(doc)
    assert doc["commit_message"] == REDACTED
    assert doc.get("commit_messages", [REDACTED]) == [REDACTED]
    assert doc["redactions"]["count"] >= 1 and "aws_access_key" in doc["redactions"]["categories"]
    assert "sanitization_redaction" in doc["coverage"]["limit_reasons"]
    if "status" in doc["coverage"]:
        assert doc["coverage"]["status"] == "partial"


def hook_review_after_the_commit(root):
    """The landing review of a commit made between the two events."""
    def event(name):
        return json.dumps({"session_id": "s", "cwd": str(root), "hook_event_name": name, "tool_name": "Bash",
                           "tool_input": {"command": f"git commit -m '{SUBJECT}'"}})
    git(root, "reset", "-q", "--soft", "HEAD~1")
    assert _tavolin.hook_respond("pretooluse", event("PreToolUse")) is None
    git(root, "commit", "-q", "-m", SUBJECT)
    return _tavolin.hook_respond("posttooluse", event("PostToolUse")) or ""


TEXT_ROADS = {
    "impact_json": lambda root: _tavolin.build_impact(str(root), "HEAD~1..HEAD"),
    "impact_text": lambda root: _tavolin.build_impact(str(root), "HEAD~1..HEAD", markdown=True),
    "hook": hook_review_after_the_commit,
}


@pytest.mark.parametrize("road", sorted(TEXT_ROADS))
def test_answers_without_commit_texts_never_carry_one(repo, road):
    answer = TEXT_ROADS[road](repo)
    assert KEY not in answer
    if road == "hook" and "lib.py" in git(repo, "show", "--name-only", "--format=", "HEAD"):
        assert "use.py" in answer
