"""build_project_graph, the PyProjectGraph handle and the two graph documents."""
import os
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET

import pytest

import _tavolin

EMPTY_JSON = ('{\n  "name": "%s",\n  "type": "project_graph",\n  "node_count": 0,\n  "edge_count": 0,\n'
              '  "nodes": [],\n  "edges": []\n}\n')


def test_root_that_cannot_be_canonicalised():
    with pytest.raises(RuntimeError) as info:
        _tavolin.build_project_graph("/nonexistent")
    assert str(info.value) == "failed to canonicalize root_dir '/nonexistent'"


def test_empty_directory_gives_an_empty_handle(tmp_path):
    graph = _tavolin.build_project_graph(str(tmp_path / "." / ""))
    assert repr(graph) == "ProjectGraph(fragments=0, nodes=0, edges=0)"
    assert (graph.fragment_count, graph.node_count, graph.edge_count) == (0, 0, 0)
    assert graph.root_dir == os.path.realpath(tmp_path)
    assert isinstance(graph, _tavolin.PyProjectGraph)


def test_a_git_repository_also_builds(tmp_path):
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    (tmp_path / "a.py").write_text("def f():\n    return 1\n")
    graph = _tavolin.build_project_graph(str(tmp_path))
    assert repr(graph) == "ProjectGraph(fragments=%d, nodes=%d, edges=%d)" % (
        graph.fragment_count, graph.node_count, graph.edge_count)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer needs the address space")
def test_a_process_without_room_for_the_parse_arena_builds_the_same_graph(tmp_path):
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    (tmp_path / "a.py").write_text("import b\n\n\ndef f():\n    return b.g()\n")
    (tmp_path / "b.py").write_text("def g():\n    return [x for x in range(3)]\n")
    (tmp_path / "c.yaml").write_text("- " * 300 + "x\n")
    subprocess.run(["git", "-C", str(tmp_path), "add", "-A"], check=True)
    # 16 GiB of address space: room for the engine, not for the arena's reservation.
    limited = subprocess.run(
        [sys.executable, "-c", "import resource, sys, _tavolin\n"
         "resource.setrlimit(resource.RLIMIT_AS, (16 << 30, 16 << 30))\n"
         "print(_tavolin.graph_to_json_string(_tavolin.build_project_graph(sys.argv[1])), end='')", str(tmp_path)],
        check=True, capture_output=True, text=True).stdout
    assert limited == _tavolin.graph_to_json_string(_tavolin.build_project_graph(str(tmp_path)))
    assert '"edge_count": 0' not in limited


def test_handle_is_made_only_by_the_build_and_is_read_only(tmp_path):
    with pytest.raises(TypeError):
        _tavolin.PyProjectGraph()
    graph = _tavolin.build_project_graph(str(tmp_path))
    with pytest.raises(AttributeError):
        graph.node_count = 3


def test_root_that_is_not_unicode_is_shown_with_replacement(tmp_path):
    target = os.path.join(os.fsencode(tmp_path), b"r\xff")
    os.mkdir(target)
    os.symlink(target, os.path.join(os.fsencode(tmp_path), b"link"))
    graph = _tavolin.build_project_graph(str(tmp_path / "link"))
    assert graph.root_dir == os.path.realpath(tmp_path) + "/r\ufffd"


def test_empty_graph_json_is_exact(tmp_path):
    root = tmp_path / "myrepo"
    root.mkdir()
    graph = _tavolin.build_project_graph(str(root))
    assert _tavolin.graph_to_json_string(graph) == EMPTY_JSON % "myrepo"
    assert _tavolin.graph_to_json_string(graph, level="fragment") == EMPTY_JSON % "myrepo"


def test_graphml_parses_even_with_control_characters_in_names(tmp_path):
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    (tmp_path / "odd\x01name.py").write_text("def f():\n    return 1\n")
    graph = _tavolin.build_project_graph(str(tmp_path))
    document = _tavolin.graph_to_graphml_string(graph)
    assert document.endswith("</graphml>\n")
    root = ET.fromstring(document.encode("utf-8"))
    ns = "{http://graphml.graphdrawing.org/xmlns}"
    (element,) = root.findall(ns + "graph")
    assert element.get("id") == tmp_path.name and element.get("edgedefault") == "directed"
    assert [k.get("id") for k in root.findall(ns + "key")] == [
        "d_path", "d_lines", "d_kind", "d_symbol", "d_tokens", "d_weight", "d_category"]
    paths = [d.text for d in root.iter(ns + "data") if d.get("key") == "d_path"]
    assert all("\x01" not in p for p in paths)
    assert len({n.get("id") for n in root.iter(ns + "node")}) == graph.fragment_count


@pytest.mark.parametrize("function", [_tavolin.graph_to_json_string, _tavolin.graph_to_graphml_string])
def test_export_argument_errors(tmp_path, function):
    graph = _tavolin.build_project_graph(str(tmp_path))
    for level in ["Fragment", "files", ""]:
        with pytest.raises(ValueError) as info:
            function(graph, level)
        assert str(info.value) == "unknown quotient level: " + level
    with pytest.raises(TypeError) as info:
        function(graph, None)
    assert info.value.__notes__ == ["while processing 'level'"]
    with pytest.raises(TypeError) as info:
        function(None)
    assert str(info.value) == "'None' is not an instance of 'PyProjectGraph'"
    assert info.value.__notes__ == ["while processing 'pg'"]
    with pytest.raises(TypeError) as info:
        function(object())
    assert str(info.value) == "'object' object is not an instance of 'PyProjectGraph'"


def test_threads_share_one_handle(tmp_path):
    graph = _tavolin.build_project_graph(str(tmp_path))
    expected = (repr(graph), _tavolin.graph_to_json_string(graph), _tavolin.graph_to_graphml_string(graph))
    seen = []

    def read():
        for _ in range(50):
            seen.append((repr(graph), _tavolin.graph_to_json_string(graph), _tavolin.graph_to_graphml_string(graph)))

    threads = [threading.Thread(target=read) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == [expected] * 400


def test_build_inside_a_cancelled_scope_still_answers(tmp_path):
    token = _tavolin.CancelToken()
    token.cancel()
    graph = token.scope(lambda: _tavolin.build_project_graph(str(tmp_path)))
    assert graph.edge_count == 0
