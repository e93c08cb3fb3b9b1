"""The structural, document, co-change and lexical builders seen through build_project_graph.

These need the candidate listing and the parse stage; while a repository
still yields no fragments they are skipped.
"""
import json
import subprocess

import pytest

import _tavolin


def git(root, *args):
    subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True)


def make_repo(root):
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.name", "Tester")
    git(root, "config", "user.email", "tester@example.com")
    git(root, "config", "commit.gpgsign", "false")


def commit(root, message):
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", message)


def write(root, relative, text):
    path = root / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def parsing_available(tmp_path_factory):
    root = tmp_path_factory.mktemp("probe")
    make_repo(root)
    write(root, "a.py", "def f():\n    return 1\n")
    commit(root, "probe")
    return _tavolin.build_project_graph(str(root)).fragment_count > 0


@pytest.fixture(scope="module")
def needs_parsing(tmp_path_factory):
    if not parsing_available(tmp_path_factory):
        pytest.skip("build_project_graph lists and parses no files yet")


def edge_categories(graph):
    document = json.loads(_tavolin.graph_to_json_string(graph))
    return {edge["category"] for edge in document["edges"]}


PARSER = '''class Parser:
    def parse(self, text):
        tokens = text.split()
        return tokens

    def reset(self):
        self.state = None


# A body longer than one chunk: the function and its chunks nest (containment).
def table():
    row0 = 0
    row1 = 1
    row2 = 2
    row3 = 3
    row4 = 4
    row5 = 5
    row6 = 6
    row7 = 7
    row8 = 8
    row9 = 9
    row10 = 10
    row11 = 11
    row12 = 12
    row13 = 13
    row14 = 14
    row15 = 15
    row16 = 16
    row17 = 17
    row18 = 18
    row19 = 19
    row20 = 20
    row21 = 21
    row22 = 22
    row23 = 23
    row24 = 24
    row25 = 25
    row26 = 26
    row27 = 27
    row28 = 28
    row29 = 29
    row30 = 30
    row31 = 31
    row32 = 32
    row33 = 33
    row34 = 34
    row35 = 35
    return row0
'''


def test_a_small_mixed_repository_has_every_structural_kind(tmp_path, needs_parsing):
    # A pair counts under its first builder's category: the test and the
    # co-changed pair sit in other directories than their partners.
    make_repo(tmp_path)
    write(tmp_path, "src/parser.py", PARSER)
    write(tmp_path, "src/util.py", "def helper():\n    return 1\n")
    write(tmp_path, "lib/helpers.py", "def assist():\n    return 1\n")
    write(tmp_path, "tests/test_parser.py", "from parser import Parser\n\n\ndef test_parse():\n    assert Parser()\n")
    write(tmp_path, "docs/guide.md", "# Guide\n\nIntro.\n\n## Install\n\nSteps.\n\n## Usage\n\nSee [install](#install).\n")
    commit(tmp_path, "first")
    write(tmp_path, "src/parser.py", PARSER + "\n# changed\n")
    write(tmp_path, "lib/helpers.py", "def assist():\n    return 2\n")
    commit(tmp_path, "second")
    categories = edge_categories(_tavolin.build_project_graph(str(tmp_path)))
    assert {"structural", "sibling", "test_edge", "document", "history"} <= categories


def test_above_two_thousand_fragments_lexical_and_cochange_are_skipped(tmp_path, needs_parsing):
    # x/a.py and y/b.py change together twice and share rare names: only the
    # skipped builders could link them.
    make_repo(tmp_path)
    for i in range(2100):
        write(tmp_path, "many/m%04d.py" % i, "def rare_name_%d():\n    return shared_vocabulary_word\n" % i)
    for round in (1, 2):
        write(tmp_path, "x/a.py", "def zebra_lexicon():\n    return quokka_term + %d\n" % round)
        write(tmp_path, "y/b.py", "def quokka_term():\n    return zebra_lexicon() - %d\n" % round)
        commit(tmp_path, "round %d" % round)
    graph = _tavolin.build_project_graph(str(tmp_path))
    assert graph.fragment_count > 2000
    categories = edge_categories(graph)
    assert "sibling" in categories
    assert not categories & {"similarity", "history"}
