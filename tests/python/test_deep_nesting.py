"""A file nested deeper than a grammar's scanner state can hold never ends the
process: the graph builds. Each build runs in a child process, so an abort
fails one case instead of the whole session."""
import subprocess
import sys

import pytest

BUILD = """
import sys, _tavolin
graph = _tavolin.build_project_graph(sys.argv[1])
print(graph.fragment_count)
"""


def build_in_child(root):
    return subprocess.run([sys.executable, "-c", BUILD, str(root)], capture_output=True, text=True, timeout=120)


DEEP_FILES = {
    "deep.yaml": "- " * 254 + "x",
    "deep_map.yaml": "".join("  " * i + "k%d:\n" % i for i in range(600)) + "  " * 600 + "v\n",
    "deep.py": "".join(" " * i + "if a:\n" for i in range(600)) + " " * 600 + 'x = f"{1}"\n',
    "deep.rb": "x = <<~" + "A" * 1019 + "\n  body\n" + "A" * 1019 + "\n",
    "deep.kt": "val s = " + '"${' * 1100 + "1" + '}"' * 1100 + "\n",
}


@pytest.mark.parametrize("name", sorted(DEEP_FILES))
def test_a_repository_holding_only_a_deep_file_builds_a_graph(tmp_path, name):
    text = DEEP_FILES[name]
    subprocess.run(["git", "init", "-q", str(tmp_path)], check=True)
    (tmp_path / name).write_text(text)
    done = build_in_child(tmp_path)
    assert done.returncode == 0, done.stderr[-2000:]
    assert int(done.stdout.strip()) >= 0
