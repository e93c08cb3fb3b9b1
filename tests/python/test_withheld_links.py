"""A link to a withheld file is withheld too: no answer of any road (the
change, related files, locate, impact, the hook's review, the graph) holds
the file's content or names it, whether the link is committed or untracked."""
import json
import os

import pytest

import _tavolin
from repo_support import git, init, write

MARKER = "MARKER_SECRET_5c1e"
# Key material that reads as Python, so that every road would take it up.
KEY = f"def rotate_signing_material(blob):\n    return blob.rotate('{MARKER}')\n"
CALLER = "from pkg.core import rotate_signing_material\n\n\ndef run(blob):\n    return rotate_signing_material(blob)\n"


def link(root, path, target):
    (root / path).parent.mkdir(parents=True, exist_ok=True)
    os.symlink(target, root / path)


@pytest.fixture
def repo(tmp_path, monkeypatch):
    monkeypatch.setenv("TAVOLIN_CACHE_DIR", str(tmp_path / "hook-cache"))
    monkeypatch.setenv("TAVOLIN_TOKEN_CACHE_DIR", str(tmp_path / "token-cache"))
    root = tmp_path / "repo"
    root.mkdir()
    init(root)
    write(root, {
        "pkg/__init__.py": "",
        "pkg/core.py": "def rotate_signing_material(blob):\n    return blob\n",
        "pkg/main.py": CALLER,
        "certs/server.key": KEY + CALLER,
        ".gitignore": "local.env\n",
        "local.env": KEY,
    })
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    return root


def commit_links(root, links):
    for path, target in links.items():
        link(root, path, target)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "links")


def edit_core(root):
    write(root, {"pkg/core.py": "def rotate_signing_material(blob):\n    return blob.strip()\n"})


def assert_withheld(answer, *names):
    text = answer if isinstance(answer, str) else json.dumps(answer)
    assert MARKER not in text
    for name in names:
        assert name not in text


LINKS = {"pkg/tracked_link.py": "../certs/server.key", "pkg/env_link.py": "../local.env",
         "pkg/keys": "../certs"}


@pytest.mark.parametrize("committed", [True, False], ids=["committed", "untracked"])
def test_the_changed_files_never_read_a_withheld_target(repo, committed):
    if committed:
        commit_links(repo, LINKS)
        edit_core(repo)
        git(repo, "commit", "-q", "-am", "edit")
        diff_range = "HEAD~2"
    else:
        for path, target in LINKS.items():
            link(repo, path, target)
        edit_core(repo)
        diff_range = ""
    for mode in ("ego", "bm25"):
        answer = _tavolin.build_diff_context(str(repo), diff_range, scoring_mode=mode, full=False)
        assert_withheld(answer, "tracked_link.py", "env_link.py", "certs/server.key", "keys/server.key")
    assert_withheld(_tavolin.build_diff_context(str(repo), diff_range, full=True), "tracked_link.py")


@pytest.mark.parametrize("committed", [True, False], ids=["committed", "untracked"])
def test_withheld_paths_reports_links_to_withheld_files(repo, committed):
    link(repo, "app/link.py", "../certs/server.key")
    link(repo, "app/env.py", "../local.env")
    link(repo, "app/certs", "../certs")  # a directory: its files are judged one by one
    link(repo, "app/plain.py", "../pkg/core.py")
    if committed:
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", "links")
    asked = ["app/link.py", "app/env.py", "app/certs", "app/plain.py", "pkg/core.py"]
    assert _tavolin.withheld_paths(str(repo), asked) == ["app/link.py", "app/env.py"]


def test_the_raw_diff_drops_the_sections_of_links_to_withheld_files(repo):
    commit_links(repo, {**LINKS, "pkg/plain_link.py": "core.py"})
    text, _, _ = _tavolin.get_raw_diff_text(str(repo), "HEAD~1")
    assert "pkg/plain_link.py" in text
    assert_withheld(text, "tracked_link.py", "env_link.py", "local.env", "server.key")


def related_repo(root):
    """A committed link to the key beside an edit of a file sharing its lines."""
    shared = "".join(f"def signing_step_{i}(store):\n    return store.signing_step({i})\n\n" for i in range(8))
    write(root, {"certs/server.key": shared + f"def key_only():\n    return '{MARKER}'\n", "certs/copy.py": shared})
    commit_links(root, {"app/link.py": "../certs/server.key"})
    write(root, {"certs/copy.py": shared.replace("signing_step(3)", "signing_step(33)")})
    git(root, "commit", "-q", "-am", "edit")


@pytest.mark.parametrize("mode", ["ego", "ppr", "bm25", "rrf", "pit"])
def test_related_files_never_carry_a_withheld_target(repo, mode):
    related_repo(repo)
    answer = _tavolin.build_diff_context(str(repo), "HEAD~1", scoring_mode=mode)
    assert_withheld(answer, "certs/server.key", "app/link.py")
    assert "certs/copy.py" in {fragment["path"] for fragment in answer["fragments"]}


def test_locate_never_lists_a_withheld_target(repo):
    related_repo(repo)
    assert_withheld(_tavolin.build_locate(str(repo), "HEAD~1"), "certs/server.key", "app/link.py")


@pytest.mark.parametrize("committed", [True, False], ids=["committed", "untracked"])
def test_impact_evidence_never_quotes_a_withheld_caller(repo, committed):
    links = {"pkg/caller.py": "../certs/server.key"}
    if committed:
        commit_links(repo, links)
    else:
        link(repo, "pkg/caller.py", "../certs/server.key")
    edit_core(repo)
    for markdown in (False, True):
        report = _tavolin.build_impact(str(repo), "", markdown=markdown)
        assert "pkg/main.py" in report
        assert_withheld(report, "pkg/caller.py", "certs/server.key")


def hook_payload(root, command, event):
    return json.dumps({
        "session_id": "sess-1", "cwd": str(root), "hook_event_name": event, "tool_name": "Bash",
        "tool_input": {"command": command}, "tool_response": {"stdout": "", "stderr": "", "interrupted": False},
    })


@pytest.mark.parametrize("committed", [True, False], ids=["committed", "untracked"])
def test_the_hooks_review_never_quotes_a_withheld_target(repo, committed):
    if committed:
        commit_links(repo, {"pkg/caller.py": "../certs/server.key"})
        edit_core(repo)
        git(repo, "add", "-A")
        answer = _tavolin.hook_respond("pretooluse", hook_payload(repo, "git commit -m x", "PreToolUse"), gate=True)
    else:
        link(repo, "pkg/caller.py", "../certs/server.key")
        edit_core(repo)
        answer = _tavolin.hook_respond("posttooluse", hook_payload(repo, "git diff", "PostToolUse"))
    assert answer is not None and "pkg/main.py" in answer
    assert_withheld(answer, "pkg/caller.py", "certs/server.key")


def test_the_graph_never_holds_a_withheld_target(repo):
    commit_links(repo, LINKS)
    link(repo, "pkg/untracked_link.py", "../certs/server.key")
    graph = _tavolin.build_project_graph(str(repo))
    assert_withheld(_tavolin.graph_to_json_string(graph), "tracked_link.py", "env_link.py", "untracked_link.py",
                    "certs/server.key")


# A link into a directory that an ignore rule names in its directory form
# ("build/"), the rule in each place git reads one from.
def ignore_in_gitignore(root, rule):
    with open(root / ".gitignore", "a") as ignore:
        ignore.write(rule + "\n")
    git(root, "commit", "-q", "-am", "ignore")


def ignore_in_info_exclude(root, rule):
    (root / ".git" / "info").mkdir(exist_ok=True)
    (root / ".git" / "info" / "exclude").write_text(rule + "\n")


def ignore_in_excludes_file(root, rule):
    excludes = root.parent / "excludes"
    excludes.write_text(rule + "\n")
    git(root, "config", "core.excludesFile", str(excludes))


RULE_PLACES = {"gitignore": ignore_in_gitignore, "info/exclude": ignore_in_info_exclude,
               "core.excludesFile": ignore_in_excludes_file}


def every_road(root):
    """Each public call that answers with fragments, names or patches: the
    change over every range, the full diff, locate, the scored state, impact,
    the raw diff, the hook's review and search, and the graph's exports."""
    root = str(root)
    grep = json.dumps({
        "session_id": "sess-9", "cwd": root, "hook_event_name": "PostToolUse", "tool_name": "Grep",
        "tool_input": {"pattern": "rotate_signing_material", "output_mode": "content"},
        "tool_response": {"numFiles": 2},
    })

    def graph_exports():
        graph = _tavolin.build_project_graph(root)
        return [_tavolin.graph_to_json_string(graph), _tavolin.graph_to_json_string(graph, level="file"),
                _tavolin.graph_to_graphml_string(graph), _tavolin.hotspots(graph),
                _tavolin.graph_summary(graph, level="file"),
                _tavolin.to_mermaid(_tavolin.quotient_graph(graph, level="file"))]

    # The hook first: it stays silent on a change that an earlier impact report showed.
    return {
        "hook review": lambda: _tavolin.hook_respond("posttooluse", hook_payload(root, "git diff", "PostToolUse")),
        "hook search": lambda: _tavolin.hook_respond("posttooluse", grep),
        **{f"build_diff_context {r!r}": (lambda r=r: _tavolin.build_diff_context(root, r))
           for r in ("", "HEAD~1", "24h")},
        **{f"build_diff_context {r!r} full": (lambda r=r: _tavolin.build_diff_context(root, r, full=True))
           for r in ("", "24h")},
        "build_locate": lambda: [_tavolin.build_locate(root, r) for r in ("", "HEAD~1")],
        "compute_scored_state": lambda: _tavolin.select_with_params(_tavolin.compute_scored_state(root, "")),
        "build_impact": lambda: [_tavolin.build_impact(root, r) for r in ("", "HEAD~1")],
        "build_impact symbol": lambda: _tavolin.build_impact(root, "", symbol="rotate_signing_material"),
        "get_raw_diff_text": lambda: _tavolin.get_raw_diff_text(root, "24h"),
        "graph exports": graph_exports,
    }


@pytest.mark.parametrize("committed", [True, False], ids=["committed", "untracked"])
@pytest.mark.parametrize("place", RULE_PLACES)
def test_no_road_reads_a_link_into_an_ignored_directory(repo, place, committed):
    RULE_PLACES[place](repo, "build/")
    write(repo, {"build/hidden.py": KEY + CALLER})
    link(repo, "app/i.py", "../build/hidden.py")
    if committed:
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", "link")
    edit_core(repo)
    git(repo, "commit", "-q", "-am", "edit")
    write(repo, {"pkg/core.py": "def rotate_signing_material(blob):\n    return blob.strip(' ')\n"})
    assert _tavolin.withheld_paths(str(repo), ["app/i.py", "build/hidden.py"]) == ["app/i.py", "build/hidden.py"]
    answers = {road: call() for road, call in every_road(repo).items()}
    assert [road for road, answer in answers.items() if answer is None] == []
    texts = {road: answer if isinstance(answer, str) else json.dumps(answer, default=repr)
             for road, answer in answers.items()}
    leaks = [road for road, text in texts.items() if any(word in text for word in (MARKER, "app/i.py", "hidden.py"))]
    assert leaks == []
