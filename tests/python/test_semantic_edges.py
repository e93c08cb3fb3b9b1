"""Python and JavaScript/TypeScript semantic edges seen from outside the module.

A caller in b.py (or b.ts) that imports and calls a function of a.py (or
a.ts) is linked to it in the project graph; the diff context of a change to
that function is expected to select the caller once the module can build one.
"""
import json

import pytest

import _tavolin
from repo_support import commit, init


FIXTURES = {
    "python": {
        "a.py": "def compute_total(rows):\n    return sum(rows)\n",
        "b.py": "from a import compute_total\n\n\ndef report(rows):\n    return compute_total(rows) * 2\n",
        "changed": "def compute_total(rows):\n    return sum(rows) + 1\n",
        "callee": ("a.py", "compute_total"),
        "caller": ("b.py", "report"),
    },
    "typescript": {
        "a.ts": "export function computeTotal(rows: number[]): number {\n  return rows.length;\n}\n",
        "b.ts": "import { computeTotal } from './a';\n\nexport function report(rows: number[]): number {\n"
        "  return computeTotal(rows) * 2;\n}\n",
        "changed": "export function computeTotal(rows: number[]): number {\n  return rows.length + 1;\n}\n",
        "callee": ("a.ts", "computeTotal"),
        "caller": ("b.ts", "report"),
    },
}


def make_fixture(root, language):
    fixture = FIXTURES[language]
    init(root)
    callee_file = fixture["callee"][0]
    caller_file = fixture["caller"][0]
    commit(root, {callee_file: fixture[callee_file], caller_file: fixture[caller_file]}, "first")
    commit(root, {callee_file: fixture["changed"]}, "change the callee")
    return fixture


def semantic_edges(graph):
    document = json.loads(_tavolin.graph_to_json_string(graph))
    return [e for e in document["edges"] if e["category"] == "semantic"]


def fragments_of(graph):
    return json.loads(_tavolin.graph_to_json_string(graph))["nodes"]


@pytest.mark.parametrize("language", sorted(FIXTURES))
def test_the_caller_fragment_links_to_the_imported_function(tmp_path, language):
    fixture = make_fixture(tmp_path, language)
    graph = _tavolin.build_project_graph(str(tmp_path))
    caller_path, caller_symbol = fixture["caller"]
    callee_path, callee_symbol = fixture["callee"]
    paths = {(n["path"], n["symbol"]) for n in fragments_of(graph)}
    assert (caller_path, caller_symbol) in paths and (callee_path, callee_symbol) in paths
    pairs = {(e["source_symbol"], e["target_symbol"]): e["weight"] for e in semantic_edges(graph)}
    assert (caller_symbol, callee_symbol) in pairs
    assert (callee_symbol, caller_symbol) in pairs  # the weaker way back
    assert pairs[(callee_symbol, caller_symbol)] < pairs[(caller_symbol, callee_symbol)]


@pytest.mark.parametrize("language", sorted(FIXTURES))
def test_the_diff_context_of_a_changed_function_selects_its_caller(tmp_path, language):
    fixture = make_fixture(tmp_path, language)
    result = _tavolin.build_diff_context(str(tmp_path), "HEAD~1..HEAD")
    caller_path, caller_symbol = fixture["caller"]
    chosen = {(f["path"], f.get("symbol")) for f in result["fragments"]}
    assert (caller_path, caller_symbol) in chosen
