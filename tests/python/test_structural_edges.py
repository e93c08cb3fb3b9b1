"""The structural, document, co-change and lexical builders seen through build_project_graph.

These need the candidate listing and the parse stage; while a repository
still yields no fragments they are skipped.
"""
import json

import pytest

import _tavolin
from repo_support import commit, init, write


def parsing_available(tmp_path_factory):
    root = tmp_path_factory.mktemp("probe")
    init(root)
    commit(root, {"a.py": "def f():\n    return 1\n"}, "probe")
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
    init(tmp_path)
    commit(tmp_path, {"src/parser.py": PARSER,
                      "src/util.py": "def helper():\n    return 1\n",
                      "lib/helpers.py": "def assist():\n    return 1\n",
                      "tests/test_parser.py": "from parser import Parser\n\n\ndef test_parse():\n    assert Parser()\n",
                      "docs/guide.md":
                          "# Guide\n\nIntro.\n\n## Install\n\nSteps.\n\n## Usage\n\nSee [install](#install).\n"},
           "first")
    commit(tmp_path, {"src/parser.py": PARSER + "\n# changed\n", "lib/helpers.py": "def assist():\n    return 2\n"},
           "second")
    categories = edge_categories(_tavolin.build_project_graph(str(tmp_path)))
    assert {"structural", "sibling", "test_edge", "document", "history"} <= categories


def test_above_two_thousand_fragments_lexical_and_cochange_are_skipped(tmp_path, needs_parsing):
    # x/a.py and y/b.py change together twice and share rare names: only the
    # skipped builders could link them.
    init(tmp_path)
    write(tmp_path, {"many/m%04d.py" % i: "def rare_name_%d():\n    return shared_vocabulary_word\n" % i
                     for i in range(2100)})
    for round in (1, 2):
        commit(tmp_path, {"x/a.py": "def zebra_lexicon():\n    return quokka_term + %d\n" % round,
                          "y/b.py": "def quokka_term():\n    return zebra_lexicon() - %d\n" % round},
               "round %d" % round)
    graph = _tavolin.build_project_graph(str(tmp_path))
    assert graph.fragment_count > 2000
    categories = edge_categories(graph)
    assert "sibling" in categories
    assert not categories & {"similarity", "history"}
