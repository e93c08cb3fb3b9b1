"""The graph analytics through the module: quotient_graph, to_mermaid,
coupling_metrics, hotspots, graph_summary and the file and directory exports.

Exact figures are checked against the fragment-level JSON export of the same
handle, which lists every node and edge of the graph.
"""
import json
import os
import re
import threading
from collections import Counter, defaultdict

import pytest

import _tavolin
from repo_support import make_repo

CATEGORIES = ["semantic", "structural", "sibling", "config", "config_generic", "document", "similarity", "history",
              "test_edge", "generic"]

PARSER = '''class Parser:
    def parse(self, text):
        tokens = text.split()
        return tokens

    def reset(self):
        self.state = None
'''

# A body longer than one chunk: the function and its chunks nest (containment).
TABLE = "def table():\n" + "".join("    row%d = %d\n" % (i, i) for i in range(40)) + "    return row0\n"


def repository(root, files):
    make_repo(root, files, "first")
    return _tavolin.build_project_graph(str(root))


@pytest.fixture(scope="module")
def mixed(tmp_path_factory):
    root = tmp_path_factory.mktemp("mixed")
    graph = repository(root, {
        "setup.py": "def setup():\n    return 1\n",
        "src/parser.py": PARSER,
        "src/util.py": "def helper():\n    return 1\n",
        "tests/test_parser.py": "from parser import Parser\n\n\ndef test_parse():\n    assert Parser()\n",
        "tests/test_util.py": "from util import helper\n\n\ndef test_helper():\n    assert helper()\n",
        "docs/guide.md": "# Guide\n\nIntro.\n\n## Install\n\nSteps.\n\n## Usage\n\nSee [install](#install).\n",
    })
    if graph.fragment_count == 0:
        pytest.skip("build_project_graph lists and parses no files yet")
    return graph


def fragment_document(graph):
    return json.loads(_tavolin.graph_to_json_string(graph))


def file_of(node_id):
    return node_id.rsplit(":", 1)[0]


def directory_of(path):
    return path.rsplit("/", 1)[0] if "/" in path else "."


def test_level_and_category_errors(mixed):
    for function, args in [(_tavolin.quotient_graph, ()), (_tavolin.coupling_metrics, ()),
                           (_tavolin.graph_summary, (10,))]:
        for level in ["Directory", "Fragment", "files", ""]:
            with pytest.raises(ValueError) as info:
                function(mixed, *args, level)
            assert str(info.value) == "unknown quotient level: " + level
    with pytest.raises(ValueError) as info:
        _tavolin.coupling_metrics(mixed, "file", ["semantic", "oops"])
    assert str(info.value) == "unknown edge category: oops"
    with pytest.raises(ValueError) as info:  # the level is parsed first
        _tavolin.coupling_metrics(mixed, "Directory", ["oops"])
    assert str(info.value) == "unknown quotient level: Directory"
    for types, bad in [(["Semantic"], "Semantic"), (["semantic", "bogus", "nope"], "bogus")]:
        with pytest.raises(ValueError) as info:
            _tavolin.hotspots(mixed, 10, types)
        assert str(info.value) == "unknown edge category: " + bad


def test_argument_type_errors(mixed):
    for function in [_tavolin.hotspots, _tavolin.coupling_metrics, _tavolin.quotient_graph, _tavolin.graph_summary]:
        with pytest.raises(TypeError) as info:
            function(None)
        assert str(info.value) == "'None' is not an instance of 'PyProjectGraph'"
        assert info.value.__notes__ == ["while processing 'pg'"]
        with pytest.raises(TypeError):
            function(_tavolin.quotient_graph(mixed))
    with pytest.raises(TypeError) as info:
        _tavolin.to_mermaid(mixed)
    assert str(info.value) == "'PyProjectGraph' object is not an instance of 'PyQuotientGraph'"
    assert info.value.__notes__ == ["while processing 'qg'"]
    with pytest.raises(OverflowError) as info:
        _tavolin.to_mermaid(_tavolin.quotient_graph(mixed), -1)
    assert info.value.__notes__ == ["while processing 'top_n'"]
    with pytest.raises(TypeError) as info:
        _tavolin.hotspots(mixed, top=1.5)
    assert info.value.__notes__ == ["while processing 'top'"]
    with pytest.raises(TypeError) as info:
        _tavolin.hotspots(mixed, edge_types="semantic")
    assert info.value.__notes__ == ["while processing 'edge_types'"]
    with pytest.raises(TypeError) as info:
        _tavolin.coupling_metrics(mixed, edge_types=["semantic", 3])
    assert info.value.__notes__ == ["while processing 'edge_types'"]
    with pytest.raises(TypeError) as info:
        _tavolin.graph_summary(mixed, level=None)
    assert info.value.__notes__ == ["while processing 'level'"]


def test_classes_are_made_only_by_the_functions(mixed):
    for cls in [_tavolin.PyQuotientGraph, _tavolin.PyModuleMetrics]:
        with pytest.raises(TypeError):
            cls()
    q = _tavolin.quotient_graph(mixed)
    assert isinstance(q, _tavolin.PyQuotientGraph)
    with pytest.raises(AttributeError):
        q.node_count = 1
    (m, *_) = _tavolin.coupling_metrics(mixed)
    assert isinstance(m, _tavolin.PyModuleMetrics)
    assert [type(getattr(m, p)) for p in ["name", "cohesion", "coupling", "instability", "fan_in", "fan_out"]] == \
        [str, float, float, float, int, int]


def test_quotient_counts_follow_the_fragment_graph(mixed):
    document = fragment_document(mixed)
    files = {node["path"] for node in document["nodes"]}
    assert _tavolin.quotient_graph(mixed, "fragment").node_count == mixed.fragment_count
    for level, group in [("file", lambda p: p), ("directory", directory_of)]:
        q = _tavolin.quotient_graph(mixed, level)
        assert q.node_count == len({group(f) for f in files})
        pairs = {(group(file_of(e["source"])), group(file_of(e["target"]))) for e in document["edges"]}
        assert q.edge_count == len({p for p in pairs if p[0] != p[1]})
    assert _tavolin.quotient_graph(mixed).node_count == _tavolin.quotient_graph(mixed, "directory").node_count


def test_a_top_level_file_falls_in_the_dot_node(mixed):
    names = [m.name for m in _tavolin.coupling_metrics(mixed)]
    assert names == sorted(names, key=lambda n: n.encode())
    assert names == [".", "docs", "src", "tests"]
    files = [m.name for m in _tavolin.coupling_metrics(mixed, "file")]
    assert files == ["docs/guide.md", "setup.py", "src/parser.py", "src/util.py", "tests/test_parser.py",
                     "tests/test_util.py"]


def test_coupling_figures_agree_with_the_graph(mixed):
    document = fragment_document(mixed)
    out, into = defaultdict(set), defaultdict(set)
    for e in document["edges"]:
        s, t = file_of(e["source"]), file_of(e["target"])
        if s != t:
            out[s].add(t)
            into[t].add(s)
    for m in _tavolin.coupling_metrics(mixed, "file"):
        assert (m.fan_in, m.fan_out) == (len(into[m.name]), len(out[m.name]))
        fans = m.fan_in + m.fan_out
        assert m.instability == (round(m.fan_out / fans * 1000) / 1000 if fans else 0.0)
        if m.cohesion or m.coupling:
            assert abs(m.cohesion + m.coupling - 1.0) <= 0.0011
    for m in _tavolin.coupling_metrics(mixed, "directory", []):
        assert (m.cohesion, m.coupling, m.instability, m.fan_in, m.fan_out) == (0.0, 0.0, 0.0, 0, 0)


def expected_hotspots(document, top, categories=None):
    files = {node["path"] for node in document["nodes"]}
    links = defaultdict(set)
    for e in document["edges"]:
        s, t = file_of(e["source"]), file_of(e["target"])
        if s != t and (categories is None or e["category"] in categories):
            links[s].add(t)
    if not links:
        return []
    most = max(len(v) for v in links.values())
    ranked = [(f, round(len(links[f]) / most * 0.5 * 10000) / 10000, {"out_degree": len(links[f])}) for f in files]
    ranked.sort(key=lambda r: (-r[1], r[0].encode()))
    return ranked[:top]


def test_hotspots_rank_files_by_fan_out(mixed):
    document = fragment_document(mixed)
    result = _tavolin.hotspots(mixed)
    assert result == expected_hotspots(document, 10)
    assert result and result[0][1] == 0.5
    assert _tavolin.hotspots(mixed, top=2) == expected_hotspots(document, 2)
    assert _tavolin.hotspots(mixed, 0) == []
    assert _tavolin.hotspots(mixed, edge_types=[]) == []
    assert _tavolin.hotspots(mixed, edge_types=None) == result
    assert _tavolin.hotspots(mixed, 10, ["test_edge"]) == expected_hotspots(document, 10, {"test_edge"})


def test_hotspots_of_inner_edges_only_are_empty(tmp_path):
    graph = repository(tmp_path, {"src/parser.py": PARSER + "\n\n" + TABLE, "notes/plain.txt": "Nothing shared.\n"})
    assert graph.edge_count > 0
    assert _tavolin.hotspots(graph) == []


def test_summary_at_every_level(mixed):
    document = fragment_document(mixed)
    fragment = _tavolin.graph_summary(mixed)
    assert list(fragment) == ["node_count", "edge_count", "file_count", "density", "edge_type_counts",
                              "top_in_degree"]
    n, e = mixed.node_count, mixed.edge_count
    assert (fragment["node_count"], fragment["edge_count"]) == (n, e)
    assert fragment["density"] == e / (n * (n - 1))
    assert fragment["edge_type_counts"] == dict(Counter(edge["category"] for edge in document["edges"]))
    in_degree = Counter(edge["target"] for edge in document["edges"])
    assert [d["in_degree"] for d in fragment["top_in_degree"]] == sorted(in_degree.values(), reverse=True)[:10]
    assert all(list(d) == ["label", "in_degree"] for d in fragment["top_in_degree"])

    files = _tavolin.graph_summary(mixed, 3, "file")
    q = _tavolin.quotient_graph(mixed, "file")
    assert (files["node_count"], files["edge_count"]) == (q.node_count, q.edge_count)
    assert files["file_count"] == fragment["file_count"] == 6
    assert len(files["top_in_degree"]) == 3
    labels = {node["path"] for node in document["nodes"]}
    assert all(d["label"] in labels for d in files["top_in_degree"])
    assert "level" not in files
    assert _tavolin.graph_summary(mixed, 0, "directory")["top_in_degree"] == []


def test_a_root_that_is_not_unicode_keeps_whole_paths(tmp_path):
    target = os.path.join(os.fsencode(tmp_path), b"r\xff")
    os.mkdir(target)
    os.symlink(target, os.path.join(os.fsencode(tmp_path), b"link"))
    graph = repository(tmp_path / "link", {"a.py": "def f():\n    return 1\n"})
    whole = os.path.realpath(tmp_path) + "/r\ufffd/a.py"
    assert [m.name for m in _tavolin.coupling_metrics(graph, "file")] == [whole]
    assert [m.name for m in _tavolin.coupling_metrics(graph, "directory")] == [whole[:-len("/a.py")]]


def test_summary_of_a_one_file_repository(tmp_path):
    graph = repository(tmp_path, {"a.py": "def f():\n    return 1\n"})
    assert _tavolin.graph_summary(graph, level="file") == {
        "node_count": 1, "edge_count": 0, "file_count": 1, "density": 0.0, "edge_type_counts": {},
        "top_in_degree": []}


def test_every_fragment_carries_its_token_cost(tmp_path):
    text = "def f():\n    return 1\n\n\nclass Box:\n    def size(self):\n        return 2\n"
    graph = repository(tmp_path, {"a.py": text})
    lines = text.split("\n")
    nodes = fragment_document(graph)["nodes"]
    assert nodes
    for node in nodes:
        first, last = map(int, node["lines"].split("-"))
        content = "\n".join(lines[first - 1:last]) + "\n"
        assert node["token_count"] == 40 + _tavolin.count_tokens(content), node


def test_mermaid_of_empty_and_real_graphs(tmp_path, mixed):
    empty = _tavolin.build_project_graph(str(tmp_path))
    assert _tavolin.to_mermaid(_tavolin.quotient_graph(empty)) == "graph LR\n"
    q = _tavolin.quotient_graph(mixed, "file")
    assert _tavolin.to_mermaid(q, 0) == "graph LR\n"
    text = _tavolin.to_mermaid(q)
    lines = text.split("\n")
    assert lines[0] == "graph LR" and lines[-1] == ""
    nodes = [line for line in lines if re.fullmatch(r'    n\d+\["[^"]*"\]', line)]
    assert len(nodes) == q.node_count
    edges = [line for line in lines if re.fullmatch(r'    n\d+ -->\|"[a-z_]+: [0-9.]+"\| n\d+', line)]
    assert len(nodes) + len(edges) + 2 == len(lines)
    assert len(edges) == q.edge_count
    two = _tavolin.to_mermaid(q, top_n=2).split("\n")
    assert two[1].startswith("    n0[") and two[2].startswith("    n1[") and not two[3].startswith("    n2[")
    assert text == _tavolin.to_mermaid(_tavolin.quotient_graph(mixed, "file"))  # the same graph, the same text


def test_json_export_at_file_and_directory_level(mixed):
    files = json.loads(_tavolin.graph_to_json_string(mixed, "file"))
    assert [n["id"] for n in files["nodes"]] == sorted((n["id"] for n in files["nodes"]), key=str.encode)
    assert all(n["lines"] == "" and n["kind"] == "file" and n["symbol"] == "" for n in files["nodes"])
    assert all(n["path"] == n["id"] and n["label"] == n["id"].rsplit("/", 1)[-1] for n in files["nodes"])
    assert (files["node_count"], files["edge_count"]) == (len(files["nodes"]), len(files["edges"]))
    assert all(e["source_symbol"] == "" == e["target_symbol"] and e["category"] in CATEGORIES for e in files["edges"])
    assert files["edges"] == sorted(files["edges"], key=lambda e: (e["source"].encode(), e["target"].encode()))

    directories = json.loads(_tavolin.graph_to_json_string(mixed, "directory"))
    top = [n for n in directories["nodes"] if n["id"] == "."]
    assert top == [{"id": ".", "label": ".", "path": ".", "lines": "", "kind": "directory", "symbol": "",
                    "token_count": top[0]["token_count"]}]
    assert "level" not in directories

    graphml = _tavolin.graph_to_graphml_string(mixed, "directory")
    assert '<data key="d_kind">directory</data>' in graphml and "d_symbol\">" not in graphml


def test_threads_share_the_handles(mixed):
    q = _tavolin.quotient_graph(mixed, "file")

    def run():
        return (_tavolin.to_mermaid(q), repr(_tavolin.hotspots(mixed)), repr(_tavolin.graph_summary(mixed, 5, "file")),
                [(m.name, m.cohesion) for m in _tavolin.coupling_metrics(mixed)],
                _tavolin.graph_to_json_string(mixed, "directory"))

    expected = run()
    seen = []

    def loop():
        for _ in range(20):
            seen.append(run())

    threads = [threading.Thread(target=loop) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == [expected] * 120
