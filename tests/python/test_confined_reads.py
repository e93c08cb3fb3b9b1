"""Working-tree reads stay inside the repository even while its files change
under the build: a file swapped for a link to an outside file is never read."""
import os
import subprocess
import threading

import _tavolin

OUTSIDE = "def outside_secret_fn():\n    return 'OUTSIDE_TEXT'\n"
INSIDE = "def inside_fn():\n    return 'inside'\n"


def test_a_file_swapped_for_an_outside_link_is_never_exported(tmp_path):
    repo, outside = tmp_path / "repo", tmp_path / "outside"
    repo.mkdir()
    outside.mkdir()
    (outside / "secret.py").write_text(OUTSIDE)
    subprocess.run(["git", "init", "-q", str(repo)], check=True)
    (repo / "a.py").write_text(INSIDE)
    subprocess.run(["git", "-C", str(repo), "add", "a.py"], check=True)
    staging = tmp_path / "staging"
    staging.mkdir()
    (staging / "plain.py").write_text(INSIDE)
    os.symlink(outside / "secret.py", staging / "link.py")

    done = threading.Event()

    def swap():
        to_link = True
        while not done.is_set():
            # A hard link of either source, renamed over a.py: the swap is atomic.
            staged = staging / "next"
            if staged.exists() or staged.is_symlink():
                staged.unlink()
            os.link(staging / ("link.py" if to_link else "plain.py"), staged, follow_symlinks=False)
            os.replace(staged, repo / "a.py")
            to_link = not to_link

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        seen_inside = 0
        for _ in range(500):
            graph = _tavolin.build_project_graph(str(repo))
            document = _tavolin.graph_to_json_string(graph)
            assert "outside_secret" not in document and "OUTSIDE_TEXT" not in document
            seen_inside += "inside_fn" in document
    finally:
        done.set()
        swapper.join()
    assert seen_inside > 0
