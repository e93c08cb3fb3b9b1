"""The layer check on a tree of its own: an upward include fails unless it is a
named seam, a seam no include uses fails, a folder the map leaves out fails."""
import os
import subprocess
import sys

import pytest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "check_layers.py")


def make_tree(tmp_path, includes, seams=""):
    (tmp_path / "ARCHITECTURE.md").write_text(
        "| folder | what |\n|---|---|\n| `src/top/` | uses all |\n| `src/low/` | uses nothing |\n")
    for path, included in includes.items():
        file = tmp_path / "src" / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text("".join(f'#include "{name}"\n' for name in included))
    (tmp_path / "tools").mkdir()
    (tmp_path / "tools" / "layer_seams.txt").write_text(seams)
    return subprocess.run([sys.executable, CHECK, "--root", str(tmp_path)], capture_output=True, text=True)


@pytest.mark.parametrize("includes, seams, fault", [
    ({"top/a.cpp": ["low/b.hpp"], "low/b.hpp": []}, "", None),
    ({"top/a.cpp": [], "low/b.cpp": ["top/a.hpp"]}, "", "low/ includes top/"),
    ({"top/a.cpp": [], "low/b.cpp": ["top/a.hpp"]}, "low -> top  # low/b.cpp\n", None),
    ({"top/a.cpp": ["low/b.hpp"], "low/b.hpp": []}, "low -> top\n", "no longer used"),
    ({"top/a.cpp": [], "other/c.cpp": []}, "", "no place in ARCHITECTURE.md's map"),
])
def test_upward_includes_need_a_seam(tmp_path, includes, seams, fault):
    result = make_tree(tmp_path, includes, seams)
    if fault is None:
        assert result.returncode == 0, result.stderr
    else:
        assert result.returncode == 1 and fault in result.stderr
