"""Runs the engine on a repository (default: this one) and prints the result:
the diff context of the last commit once that road exists; until then the
token count of the README and the whole-repository graph."""
import collections
import json
import os
import sys

import _tavolin


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    if hasattr(_tavolin, "build_diff_context"):
        print(json.dumps(_tavolin.build_diff_context(root, "HEAD~1"), indent=2, ensure_ascii=False))
        return
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        print(f"README.md: {_tavolin.count_tokens(f.read())} tokens (o200k_base)")
    graph = _tavolin.build_project_graph(root)
    print(graph)
    edges = json.loads(_tavolin.graph_to_json_string(graph))["edges"]
    for category, count in sorted(collections.Counter(e["category"] for e in edges).items()):
        print(f"  {category}: {count} edges")


if __name__ == "__main__":
    main()
