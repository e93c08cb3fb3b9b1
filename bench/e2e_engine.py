"""The engine's side of the end-to-end benchmark, run in a child process so
that its peak memory is its own. Prints one JSON object.

  e2e_engine.py time FUNCTION ROOT RANGE BUDGET
      one call of build_diff_context, build_locate or compute_scored_state
      (then select_with_params for the stage times), its wall time and the
      "latency" counters
  e2e_engine.py graph ROOT
      one call of build_project_graph, its wall time and its fragment count
  e2e_engine.py reach JOB.json
      for every function of the job, its body changed as a commit, the files
      each scoring mode's context reaches at each budget
"""
import json
import sys
import time

sys.path.insert(0, __import__("os").path.dirname(__file__))
import _tavolin  # noqa: E402
import e2e_trees  # noqa: E402

MODES = ("ppr", "ego", "bm25", "rrf", "pit")


def timed(function, root, diff_range, budget):
    start = time.perf_counter()
    if function == "compute_scored_state":
        state = _tavolin.compute_scored_state(root, diff_range)
        wall = time.perf_counter() - start
        result = _tavolin.select_with_params(state, budget_tokens=budget)
    elif function == "build_locate":
        result = json.loads(_tavolin.build_locate(root, diff_range, budget_tokens=budget))
        wall = time.perf_counter() - start
    else:
        result = _tavolin.build_diff_context(root, diff_range, budget_tokens=budget)
        wall = time.perf_counter() - start
    latency = result.get("latency", {}) if isinstance(result, dict) else {}
    fragments = result.get("fragments", []) if isinstance(result, dict) else []
    return {"wall_s": wall, "latency": latency, "fragments": len(fragments)}


def graph_timed(root):
    start = time.perf_counter()
    graph = _tavolin.build_project_graph(root)
    return {"wall_s": time.perf_counter() - start, "fragments": graph.fragment_count}


def reached(result):
    return sorted({f["path"] for f in result.get("fragments", [])})


def reach(job):
    root, budgets, out = job["root"], job["budgets"], []
    for function in job["functions"]:
        diff_range = e2e_trees.commit_changes(root, [function], f"Change {function['function']}")
        row = {}
        for mode in MODES:
            state = _tavolin.compute_scored_state(root, diff_range, scoring_mode=mode)
            row[mode] = {str(b): reached(_tavolin.select_with_params(state, budget_tokens=b, no_content=True))
                         for b in budgets}
        out.append(row)
    e2e_trees.git(root, "checkout", "-q", "-f", "base")
    return out


def main():
    if sys.argv[1] == "time":
        print(json.dumps(timed(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))))
    elif sys.argv[1] == "graph":
        print(json.dumps(graph_timed(sys.argv[2])))
    else:
        with open(sys.argv[2]) as f:
            print(json.dumps(reach(json.load(f))))


if __name__ == "__main__":
    main()
