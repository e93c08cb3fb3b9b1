"""The edge-builder tests' view of a fixture repository through build_project_graph."""
import json

import _tavolin
from repo_support import make_repo  # noqa: F401  (the edge tests' one import of both)


def semantic_edges(root):
    """The (source file, target file) pairs of the whole-repository graph's semantic edges."""
    document = json.loads(_tavolin.graph_to_json_string(_tavolin.build_project_graph(str(root))))
    return {(e["source"].split(":")[0], e["target"].split(":")[0])
            for e in document["edges"] if e["category"] == "semantic"}
