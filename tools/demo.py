"""Runs the engine on a repository (default: this one) and prints the diff
context of its last commit, then a short summary of what was selected."""
import json
import os
import sys

import _tavolin


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    result = _tavolin.build_diff_context(root, "HEAD~1..HEAD")
    print(json.dumps(result, indent=2, ensure_ascii=False))
    latency = result["latency"]
    print(f"\n{result['fragment_count']} fragments for {len(result.get('changed_files', []))} changed files, "
          f"{latency.get('candidate_count', 0)} candidates, {latency.get('total_ms')} ms", file=sys.stderr)


if __name__ == "__main__":
    main()
