"""Runs the engine's main job on a repository (default: this one) and prints
the result. Until the diff-context road is in place it prints the token count
of the repository's README."""
import os
import sys

import _tavolin


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    if hasattr(_tavolin, "build_diff_context"):
        import json

        print(json.dumps(_tavolin.build_diff_context(root, "HEAD~1"), indent=2, ensure_ascii=False))
        return
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    print(f"README.md: {_tavolin.count_tokens(text)} tokens (o200k_base)")


if __name__ == "__main__":
    main()
