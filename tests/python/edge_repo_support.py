"""Fixture repositories for the edge-builder tests seen through build_project_graph."""
import json
import subprocess

import _tavolin


def make_repo(root, files):
    """Writes the files below root and commits them as one commit of a new repository."""
    for relative, text in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    for args in (["init", "-q", "-b", "main"], ["add", "-A"],
                 ["-c", "user.name=Tester", "-c", "user.email=tester@example.com", "-c", "commit.gpgsign=false",
                  "commit", "-q", "-m", "files"]):
        subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True)


def semantic_edges(root):
    """The (source file, target file) pairs of the whole-repository graph's semantic edges."""
    document = json.loads(_tavolin.graph_to_json_string(_tavolin.build_project_graph(str(root))))
    return {(e["source"].split(":")[0], e["target"].split(":")[0])
            for e in document["edges"] if e["category"] == "semantic"}
