"""Callers of changed definitions through build_impact: resolved callers
with their call sites, ambiguous names with their note, commit counts over
a range and the caller's test on the diff-context fixture."""
import json

import pytest

import _tavolin
from repo_support import commit, git, init, write


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "callers"
    root.mkdir()
    init(root)
    return root


def test_imported_function_has_one_resolved_caller(repo):
    commit(repo, {"a.py": "def compute_total(items):\n    return sum(items)\n",
                  "b.py": "from a import compute_total\n\n\ndef use(values):\n    return compute_total(values)\n"})
    write(repo, {"a.py": "def compute_total(items):\n    return sum(items) + 1\n"})
    doc = _tavolin.build_impact(str(repo), "")
    (changed,) = json.loads(doc)["changed"]
    assert changed["symbol"] == "compute_total"
    (caller,) = changed["callers"]
    assert caller["path"] == "b.py" and caller["symbol"] == "use"
    assert caller["evidence"] == "resolved" and caller["sites"] == [5]
    assert "relation" not in caller


def test_ambiguous_ruby_methods_have_no_callers(repo):
    classes = {"a.rb": "Alpha", "b.rb": "Beta", "c.rb": "Gamma"}
    commit(repo, {name: f"class {cls}\n  def call\n    1\n  end\nend\n" for name, cls in classes.items()}
           | {"run.rb": "def run(x)\n  x.call\nend\n"})
    write(repo, {name: f"class {cls}\n  def call\n    2\n  end\nend\n" for name, cls in classes.items()})
    changed = json.loads(_tavolin.build_impact(str(repo), ""))["changed"]
    assert len(changed) == 3
    for entry in changed:
        assert "callers" not in entry or entry["callers"] == []
        assert entry["unresolved"] == ("`call` has 3 ruby definitions and this language has no binding model here")


def test_commit_count_over_a_feature_range(repo):
    commit(repo, {"calc.py": "def scale(x):\n    return x * 1\n", "notes.txt": "0\n"}, "base")
    git(repo, "checkout", "-q", "-b", "feature")
    commit(repo, {"calc.py": "def scale(x):\n    return x * 2\n"}, "one")
    for i in range(1, 4):
        commit(repo, {"notes.txt": f"{i}\n"}, f"note {i}")
    commit(repo, {"calc.py": "def scale(x):\n    return x * 3\n"}, "five")
    report = json.loads(_tavolin.build_impact(str(repo), "main..feature"))
    (scale,) = [entry for entry in report["changed"] if entry.get("symbol") == "scale"]
    assert scale["commits"] == 2
    text = _tavolin.build_impact(str(repo), "main..feature", markdown=True)
    assert "calc.py::scale (1-2) [touched by 2 commits]" in text


def test_diff_context_fixture_lists_the_caller_and_its_test(repo):
    commit(repo, {"calc.py": "def add(a, b):\n    return a + b\n\n\ndef sub(a, b):\n    return a - b\n",
                  "test_calc.py": "from calc import add\n\n\ndef test_add():\n    assert add(1, 2) == 3\n"}, "base")
    commit(repo, {"calc.py": "def add(a, b):\n    return a + b + 0\n\n\ndef sub(a, b):\n    return a - b\n"},
           "Shift add")
    report = json.loads(_tavolin.build_impact(str(repo), "HEAD~1..HEAD"))
    (add,) = report["changed"]
    assert add["symbol"] == "add"
    (caller,) = add["callers"]
    assert caller["path"] == "test_calc.py" and caller["symbol"] == "test_add"
    assert caller["tested_by"] == "test_calc.py" and caller["evidence"] == "resolved"
    text = _tavolin.build_impact(str(repo), "HEAD~1..HEAD", markdown=True)
    assert "test_calc.py::test_add" in text


JAVA_UTIL = ("package com.acme.tools;\n\npublic class Util {\n    public static int helper(int x) {\n"
             "        return x + 1;\n    }\n}\n")


def test_capitalised_java_names_reach_their_caller_and_test(repo):
    commit(repo, {
        "src/main/java/com/acme/tools/Util.java": JAVA_UTIL,
        "src/main/java/com/acme/app/Main.java": (
            "package com.acme.app;\n\nimport com.acme.tools.Util;\n\npublic class Main {\n"
            "    public static int run() {\n        return Util.helper(2);\n    }\n}\n"),
        "src/test/java/com/acme/tools/UtilTest.java": (
            "package com.acme.tools;\n\nimport org.junit.Test;\n\npublic class UtilTest {\n    @Test\n"
            "    public void helps() {\n        assert Util.helper(1) == 2;\n    }\n}\n"),
    })
    write(repo, {"src/main/java/com/acme/tools/Util.java": JAVA_UTIL.replace("x + 1", "x + 2")})
    report = json.loads(_tavolin.build_impact(str(repo), ""))
    (helper,) = report["changed"]
    callers = {caller["path"]: caller for caller in helper["callers"]}
    assert set(callers) == {"src/main/java/com/acme/app/Main.java", "src/test/java/com/acme/tools/UtilTest.java"}
    assert callers["src/test/java/com/acme/tools/UtilTest.java"]["tested_by"] == (
        "src/test/java/com/acme/tools/UtilTest.java")
    assert "untested_definitions" not in report


def test_unparsed_file_naming_a_capitalised_definition_is_missed_in(repo):
    commit(repo, {"prices.py": "def NetPrice(gross):\n    return gross * 0.8\n",
                  "broken.py": "from prices import NetPrice\n\n\ndef use():\n    return NetPrice(\n"})
    write(repo, {"prices.py": "def NetPrice(gross):\n    return gross * 0.75\n"})
    (net_price,) = json.loads(_tavolin.build_impact(str(repo), ""))["changed"]
    assert net_price["missed_in"] == [{"path": "broken.py", "language": "python", "reason": "parse_partial",
                                       "lines": [5]}]
