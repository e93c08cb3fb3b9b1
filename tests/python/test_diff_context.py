"""build_diff_context and select_with_params: the result dictionary end to end
on small fixture repositories, the scored and the full road."""
import math
import os
import sys
import subprocess
import threading

import pytest

import _tavolin
from repo_support import commit, init

TOP_KEYS = ["schema", "name", "type", "commit_message", "commit_messages", "commit_count", "changed_files",
            "changes", "deleted_files", "renamed_files", "lockfile_changes", "ignored_changes",
            "policy_excluded_count", "fragment_count", "fragments", "provenance", "coverage", "redactions",
            "latency"]
LATENCY_KEYS = ["pre_phase_ms", "parse_changed_ms", "universe_walk_ms", "discovery_ms", "parse_discovered_ms",
                "tokenization_ms", "graph_build_ms", "scoring_selection_ms", "total_ms", "scoring_ms",
                "selection_ms", "candidate_count", "edge_count", "greedy_iters", "edges_before_cap",
                "edges_dropped_by_cap", "nodes_capped", "max_out_edges_per_node", "ppr_truncated",
                "ppr_forward_pushes", "ppr_backward_pushes", "stopping_certificate", "peak_rss_bytes",
                "edge_emissions_by_category"]


@pytest.fixture
def repo(tmp_path):
    root = init(tmp_path / "calcrepo")
    commit(root, {"calc.py": "def add(a, b):\n    return a + b\n\n\ndef sub(a, b):\n    return a - b\n",
                  "test_calc.py": "from calc import add\n\n\ndef test_add():\n    assert add(1, 2) == 3\n"},
           "base")
    commit(root, {"calc.py": "def add(a, b):\n    return a + b + 0\n\n\ndef sub(a, b):\n    return a - b\n"},
           "Shift add\n\nThe body explains the shift.")
    return root


def assert_key_order(result):
    keys = list(result)
    assert keys == [k for k in TOP_KEYS if k in keys]
    assert keys[:3] == ["schema", "name", "type"] and keys[-1] == "latency"
    for value in result.values():
        assert value is not None or False


def test_scored_result_end_to_end(repo):
    result = _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD")
    assert_key_order(result)
    assert result["schema"] == "tavolin.context.v1"
    assert result["type"] == "diff_context"
    assert result["name"] == "calcrepo"
    assert result["changed_files"] == ["calc.py"]
    assert [(c["path"], c["represented"]) for c in result["changes"]] == [("calc.py", True)]
    assert result["commit_message"] == "Shift add"
    assert result["fragment_count"] == len(result["fragments"]) > 0
    changed = [f for f in result["fragments"] if f.get("role") == "changed"]
    assert changed and changed[0]["path"] == "calc.py" and changed[0]["symbol"] == "add"
    for fragment in result["fragments"]:
        assert list(fragment) == [k for k in ["path", "lines", "role", "kind", "symbol", "content"] if k in fragment]
    latency = result["latency"]
    assert list(latency) == LATENCY_KEYS
    assert latency["peak_rss_bytes"] == 0
    for key in LATENCY_KEYS:
        if key.endswith("_ms") and latency[key] is not None:
            assert round(latency[key], 1) == latency[key]
    for counts in latency["edge_emissions_by_category"].values():
        assert list(counts) == ["deduped", "raw"]
    selection = result["provenance"]["selection"]
    assert selection["gate"] in ("admission", "none")


def test_admission_off_gives_gate_none(repo, monkeypatch):
    monkeypatch.setenv("TAVOLIN_FILE_ADMISSION", "0")
    result = _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD")
    assert result["provenance"]["selection"]["gate"] == "none"
    assert result["provenance"]["selection"]["tau"] == 0.12


def test_no_content_leaves_texts_out(repo):
    result = _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", no_content=True)
    assert result["fragments"] and all("content" not in f for f in result["fragments"])


def test_tau_not_a_number_fails_before_git(tmp_path):
    with pytest.raises(RuntimeError) as raised:
        _tavolin.build_diff_context(str(tmp_path), "", tau=float("nan"))
    assert str(raised.value) == "tau must be a finite value >= 0, got NaN"


@pytest.mark.parametrize("tau, text", [(-1.0, "-1"), (float("inf"), "inf"), (float("-inf"), "-inf")])
def test_tau_outside_range(repo, tau, text):
    with pytest.raises(RuntimeError) as raised:
        _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", tau=tau)
    assert str(raised.value) == f"tau must be a finite value >= 0, got {text}"


def test_negative_zero_tau_passes(repo):
    assert _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", tau=-0.0)["fragments"]


def test_alpha_checked_after_the_repository(repo, tmp_path):
    with pytest.raises(RuntimeError, match=r"^alpha must be in \(0, 1\), got 1$"):
        _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", alpha=1.0)
    with pytest.raises(_tavolin.GitError):
        _tavolin.build_diff_context(str(tmp_path / "nowhere"), "HEAD~1..HEAD", alpha=1.0)


def test_unknown_scoring_mode(repo):
    with pytest.raises(ValueError, match="unknown scoring_mode 'fast'"):
        _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", scoring_mode="fast")


@pytest.mark.parametrize("mode", ["ppr", "ego", "bm25", "rrf", "pit"])
def test_every_scoring_mode_answers(repo, mode):
    result = _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", scoring_mode=mode)
    assert any(f["path"] == "calc.py" for f in result["fragments"])


def test_select_with_params_twice_on_one_state(repo):
    state = _tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD")
    small = _tavolin.select_with_params(state, budget_tokens=500)
    large = _tavolin.select_with_params(state, budget_tokens=5000)
    assert small is not large
    assert small["provenance"]["selection"]["budget_tokens"] == 500
    assert large["provenance"]["selection"]["budget_tokens"] == 5000
    assert list(small["latency"]) == LATENCY_KEYS
    assert _tavolin.select_with_params(state, tau=-1.0)["fragments"] is not None


def test_select_with_params_on_another_thread(repo):
    state = _tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD")
    caught = []

    def run():
        try:
            _tavolin.select_with_params(state)
        except BaseException as error:  # the panic exception derives from BaseException
            caught.append(error)

    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    assert caught and "_tavolin::pybridge::PyScoredState is unsendable, but sent to another thread" in str(caught[0])


def test_arguments_are_converted_before_the_thread_check(repo):
    state = _tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD")
    caught = []

    def run():
        try:
            _tavolin.select_with_params(state, budget_tokens=-1)
        except BaseException as error:
            caught.append(error)

    worker = threading.Thread(target=run)
    worker.start()
    worker.join()
    assert len(caught) == 1 and type(caught[0]) is OverflowError
    assert any("while processing 'budget_tokens'" in note for note in getattr(caught[0], "__notes__", []))


def test_full_road_ignores_budget_tau_and_alpha(tmp_path):
    root = init(tmp_path / "full")
    commit(root, {"a.py": "x = 1\n", "b.py": "y = 2\n"}, "base")
    b_text = "def one():\n    return 1\n" + "\n" * 6 + "def two():\n    return 2\n"
    a_text = "\n" * 49 + "def late():\n    return 3\n"
    commit(root, {"a.py": a_text, "b.py": b_text}, "change both")
    first = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", full=True, tau=-1.0, alpha=5.0)
    second = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", full=True, budget_tokens=10)
    assert "provenance" not in first
    assert list(first["latency"]) == ["total_ms"]
    assert first["changed_files"] == ["a.py", "b.py"]
    starts = [(f["path"], int(f["lines"].split("-")[0])) for f in first["fragments"]]
    assert starts[0] == ("a.py", 50)
    assert [s for s in starts if s[0] == "b.py"] == sorted(s for s in starts if s[0] == "b.py")
    assert [f["lines"] for f in first["fragments"]] == [f["lines"] for f in second["fragments"]]


def test_full_road_without_changes(repo):
    result = _tavolin.build_diff_context(str(repo), "", full=True)
    assert_key_order(result)
    assert result["fragments"] == [] and result["fragment_count"] == 0
    assert "changed_files" not in result and "changes" not in result


def test_full_road_keeps_a_lockfile(tmp_path):
    root = init(tmp_path / "lock")
    commit(root, {"main.py": "x = 1\n", "package-lock.json": "{}\n"}, "base")
    commit(root, {"package-lock.json": "{\"a\": 1}\n"}, "bump")
    result = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", full=True)
    assert "lockfile_changes" not in result
    assert result["changed_files"] == ["package-lock.json"]


def test_credential_in_content_and_heading_is_redacted(tmp_path):
    root = init(tmp_path / "secret")
    commit(root, {"notes.md": "# Notes\n\nplain\n"}, "base")
    token = "ghp_" + "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"
    commit(root, {"notes.md": f"# Notes {token}\n\nkey {token}\n"}, "add a token")
    result = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", full=True)
    text = repr(result["fragments"])
    assert token not in text and "[REDACTED:" in text
    assert result["redactions"]["count"] >= 2
    scored = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD")
    assert token not in repr(scored["fragments"]) and scored["redactions"]["count"] >= 1
    coverage = scored["coverage"]
    assert "sanitization_redaction" in coverage.get("limit_reasons", []) + coverage.get("capped", [])


BOX = ('class Box:\n    """Holds one value."""\n\n    # Values are kept as given.\n\n'
       '    def get(self):\n        return self.value\n\n\ndef other():\n    return 1\n')


def test_a_joined_run_holds_every_line_it_names(tmp_path):
    """The class header ends in a blank line before its method: the joined
    entry keeps it, so its content is the file's lines it names."""
    root = init(tmp_path / "box")
    commit(root, {"box.py": BOX}, "base")
    commit(root, {"box.py": BOX.replace("return 1", "return 2")}, "change other")
    lines = BOX.split("\n")
    result = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", full=True)
    joined = [f for f in result["fragments"] if f["lines"] == "1-7"]
    assert len(joined) == 1
    assert joined[0]["content"] == "\n".join(lines[0:7])


def test_changed_file_without_fragment_gets_a_whole_file_chunk(tmp_path):
    root = init(tmp_path / "gen")
    lines = "".join(f"value_{i} = {i}\n" for i in range(100))
    commit(root, {"main.py": "def run():\n    return 1\n"}, "base")
    commit(root, {"data.txt": lines.replace(" = ", " is ")}, "add data")
    result = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD")
    assert any(f["path"] == "data.txt" for f in result["fragments"])


def test_tau_default_follows_the_gate(repo):
    selection = _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD")["provenance"]["selection"]
    assert selection["tau"] == (0.05 if selection["gate"] == "admission" else 0.12)
    assert selection["budget_tokens"] == 8000


def test_dropped_evidence_degrades_the_answer(repo):
    result = _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", budget_tokens=0)
    assert not any(f["path"] == "calc.py" for f in result["fragments"])
    assert result["coverage"]["status"] == "degraded"
    assert "evidence_budget_exceeded" in result["coverage"]["limit_reasons"]


def test_state_without_fragments_gives_the_unselected_answer(repo):
    state = _tavolin.compute_scored_state(str(repo), "")
    result = _tavolin.select_with_params(state)
    assert result["fragments"] == [] and result["latency"] == {}
    assert "selection" not in result["provenance"]
    whole = _tavolin.build_diff_context(str(repo), "")
    assert list(whole["latency"]) == ["total_ms"]


def test_trace_lines_in_order(repo):
    script = ("import sys, _tavolin; _tavolin.build_diff_context(sys.argv[1], 'HEAD~1..HEAD')")
    env = dict(os.environ, TAVOLIN_TRACE_BUILDERS="")
    run = subprocess.run([sys.executable, "-c", script, str(repo)], env=env, capture_output=True, text=True,
                         check=True)
    phases = [line.split(":")[0] for line in run.stderr.splitlines() if line.startswith("selection ")]
    assert phases == ["selection greedy", "selection coherence", "selection rescue", "selection ensure_changed"]


def test_provenance_dump_written_when_set(repo, tmp_path, monkeypatch):
    dump = tmp_path / "dump" / "prov.jsonl"
    monkeypatch.setenv("TAVOLIN_PROVENANCE_DUMP", str(dump))
    _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD")
    assert dump.read_text().strip()


def test_both_roads_classify_a_layout_change(tmp_path):
    root = init(tmp_path / "layout")
    commit(root, {"a.py": "def f(a, b):\n    return a + b\n"}, "base")
    commit(root, {"a.py": "def f(a,  b):\n    return a+b\n"}, "spacing")
    for full in (False, True):
        changes = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", full=full)["changes"]
        assert [(c["path"], c["class"]) for c in changes] == [("a.py", "layout")], full


def test_paths_restrict_both_roads(tmp_path):
    root = init(tmp_path / "paths")
    commit(root, {"a/x.py": "def x():\n    return 1\n", "b/y.py": "def y():\n    return 1\n"}, "base")
    commit(root, {"a/x.py": "def x():\n    return 2\n", "b/y.py": "def y():\n    return 2\n"}, "both")
    for full in (False, True):
        result = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", full=full, paths=["a"])
        assert result["changed_files"] == ["a/x.py"], full


def test_full_road_with_only_a_secret_change(tmp_path):
    root = init(tmp_path / "withheld")
    commit(root, {"main.py": "x = 1\n", "server.key": "A=1\n"}, "base")
    commit(root, {"server.key": "A=2\n"}, "rotate")
    result = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD", full=True)
    assert result["fragments"] == [] and result["policy_excluded_count"] == 1
    assert "A=2" not in repr(result)


def test_credential_in_the_commit_message_is_redacted(tmp_path):
    root = init(tmp_path / "message")
    token = "ghp_" + "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8"
    commit(root, {"a.py": "def f():\n    return 1\n"}, "base")
    commit(root, {"a.py": "def f():\n    return 2\n"}, f"Use {token}")
    result = _tavolin.build_diff_context(str(root), "HEAD~1..HEAD")
    assert token not in result["commit_message"] and "[REDACTED:" in result["commit_message"]
    assert result["redactions"]["count"] >= 1


def test_a_failed_or_timed_out_call_leaves_nothing_behind(repo):
    with pytest.raises(_tavolin.GitError):
        _tavolin.build_diff_context(str(repo), "nosuchrev..HEAD", full=True)
    try:
        _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", full=True, timeout=0)
    except _tavolin.GitError:
        pass
    after = _tavolin.build_diff_context(str(repo), "HEAD~1..HEAD", full=True)
    assert after["fragments"]
    assert "deadline" not in after.get("coverage", {}).get("limit_reasons", [])


def test_limited_files_are_the_ones_whose_revision_imports_the_changed_file(tmp_path):
    # Files over the size limit are never parsed; the answer names those whose
    # import lines (in the analysed revision, not the work tree) name the
    # changed file's stem. Enough of them for the texts to be read in a row.
    root = init(tmp_path / "limited")
    filler = "".join(f"value_{i} = {i}\n" for i in range(9000))
    heads = {}
    for i in range(80):
        if i % 10 == 0:
            heads[f"big/m{i:02d}.py"] = "from billing import charge\n"
        elif i % 10 == 1:
            heads[f"big/m{i:02d}.py"] = "\t import  billing\r\n"
        elif i % 10 == 2:
            heads[f"big/m{i:02d}.py"] = "charge = billing.charge\nimport billing_extra\n"
        elif i % 10 == 3:
            heads[f"big/m{i:02d}.py"] = "import os\n"
        else:
            heads[f"big/m{i:02d}.py"] = ""
    files = {path: head + filler + ("import billing\n" if path.endswith("m05.py") else "")
             for path, head in heads.items()}
    files["billing.py"] = "def charge(amount):\n    return amount\n"
    commit(root, files, "base")
    commit(root, {"billing.py": "def charge(amount):\n    return amount * 2\n"}, "Double the charge")
    # The work tree and the next commit differ from the analysed revision both ways.
    (root / "big/m10.py").write_text(filler)
    (root / "big/m13.py").write_text("import billing\n" + filler)
    commit(root, {"notes.md": "# Notes\n"}, "Notes")
    answer = _tavolin.build_diff_context(str(root), "HEAD~2..HEAD~1", 4000)
    listed = {entry["path"]: entry["reason"] for entry in answer["coverage"].get("limited_files", [])}
    expected = [f"big/m{i:02d}.py" for i in range(80) if i % 10 in (0, 1)] + ["big/m05.py"]
    assert sorted(listed) == sorted(expected)
    assert set(listed.values()) == {"file_too_large"}
