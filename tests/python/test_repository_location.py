"""Where a checkout lives never changes an answer: the rules that judge a path
by its directory names (test files, generated trees, CI workflows, Helm
templates, Ansible roles, the path multipliers of the selection) read the path
below the repository root. Each fixture is made twice, at a neutral location
and under a folder named after the rule's word, and both answers must be
identical."""
import json

import pytest

import _tavolin
from repo_support import commit, init, write


def place(base, folder, files, change=None, leaf="repo"):
    """The repository of `files` at base/folder/<leaf> (one leaf name for every
    location unless asked), with `change` written over it uncommitted."""
    root = base / folder / leaf
    root.mkdir(parents=True)
    init(root)
    commit(root, files, "base")
    write(root, change or {})
    return root


CALC = {
    "calc.py": "def add(a, b):\n    return a + b\n",
    "app.py": "from calc import add\n\n\ndef total(xs):\n    return add(xs[0], xs[1])\n",
    "tests/test_other.py": "def test_nothing():\n    assert True\n",
}
CALC_CHANGE = {"calc.py": "def add(a, b):\n    return a + b + 0\n"}


@pytest.mark.parametrize("word", ["spec", "test", "tests"])
def test_impact_test_reach_and_untested_flag(tmp_path, word):
    neutral = place(tmp_path, "neutral", CALC, CALC_CHANGE)
    under = place(tmp_path, word, CALC, CALC_CHANGE)
    report = json.loads(_tavolin.build_impact(str(neutral), ""))
    assert report["untested_definitions"] == 1
    assert _tavolin.build_impact(str(under), "") == _tavolin.build_impact(str(neutral), "")
    assert (_tavolin.build_impact(str(under), "", markdown=True)
            == _tavolin.build_impact(str(neutral), "", markdown=True))


def edges_of(root):
    document = json.loads(_tavolin.graph_to_json_string(_tavolin.build_project_graph(str(root))))
    return sorted((e["source"], e["target"], e["weight"], e["category"]) for e in document["edges"])


WORKFLOW_LIKE = {"deploy.yml": "steps:\n  - run: ./scripts/build.sh\n", "scripts/build.sh": "echo build\n"}
TEMPLATE_LIKE = {"deploy.yaml": "image: {{ .Values.image }}\n", "values.yaml": "image: web\n"}


PAIRED_TEST = {"calc.py": "def add(a, b):\n    return a + b\n",
               "test_calc.py": "from calc import add\n\n\ndef test_add():\n    assert add(1, 2) == 3\n"}


@pytest.mark.parametrize("folder, files", [
    ("x.github/workflows-area", WORKFLOW_LIKE),
    ("x/.circleci", {"config.yml": "run: ./scripts/build.sh\n", "scripts/build.sh": "echo build\n"}),
    ("templates-area", TEMPLATE_LIKE),
    ("tests", PAIRED_TEST),
    ("roles", {"setup.yml": "- name: one\n  debug: msg=a\n", "teardown.yml": "- name: two\n  debug: msg=b\n"}),
])
def test_graph_edges(tmp_path, folder, files):
    neutral = place(tmp_path, "neutral", files)
    under = place(tmp_path, folder, files)
    assert edges_of(under) == edges_of(neutral)


SELECTION = {
    "calc.py": "def add(a, b):\n    return a + b\n\n\ndef sub(a, b):\n    return a - b\n",
    "app/use.py": "from calc import add\n\n\ndef total(xs):\n    return add(xs[0], xs[1])\n",
    "app/report.py": "from calc import sub\n\n\ndef delta(xs):\n    return sub(xs[0], xs[1])\n",
    "test_calc.py": "from calc import add\n\n\ndef test_add():\n    assert add(1, 2) == 3\n",
}
SELECTION_CHANGE = {"calc.py": "def add(a, b):\n    return a + b + 0\n\n\ndef sub(a, b):\n    return a - b\n"}


def selection_of(root):
    result = _tavolin.build_diff_context(str(root), "")
    return result["fragments"], result["changes"], result.get("coverage"), result["provenance"]["selection"]


@pytest.mark.parametrize("word", ["docs", "vendor", "generated", "tests"])
def test_selection_multipliers_anchors_and_priorities(tmp_path, word):
    neutral = place(tmp_path, "neutral", SELECTION, SELECTION_CHANGE)
    under = place(tmp_path / "deeper", word, SELECTION, SELECTION_CHANGE)
    assert len(selection_of(neutral)[0]) > 1
    assert selection_of(under) == selection_of(neutral)


CRATE = {
    "lib.rs": "pub fn helper() -> u32 {\n    1\n}\n",
    "tests/smoke.rs": "use net::helper;\n\n#[test]\nfn smoke() {\n    assert_eq!(helper(), 1);\n}\n",
    "other.rs": "pub fn unrelated() -> u32 {\n    2\n}\n",
}
CRATE_CHANGE = {"lib.rs": "pub fn helper() -> u32 {\n    1 + 0\n}\n"}


def test_rust_top_level_crate_root_is_named_by_no_folder(tmp_path):
    """A checkout folder named like the crate gives its top-level lib.rs no module name."""
    neutral = place(tmp_path, "neutral", CRATE, CRATE_CHANGE)
    under = place(tmp_path, "crate", CRATE, CRATE_CHANGE, leaf="net")
    assert edges_of(under) == edges_of(neutral)
    assert selection_of(under) == selection_of(neutral)
