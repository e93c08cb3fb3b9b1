# pyright: strict
"""A front end that calls every function and class member of _tavolin the way
its stubs describe them. The type checkers read it against the stubs of the
installed wheel; the wheel test also runs it, on a repository whose last
commit changed calc.py, and reads what it prints."""

import json
import sys
import threading

import _tavolin

RANGE = "HEAD~1..HEAD"


def context_calls(root: str) -> dict[str, object]:
    context = _tavolin.build_diff_context(
        root, RANGE, budget_tokens=4000, alpha=_tavolin.DEFAULT_ALPHA, tau=None, no_content=False,
        full=False, scoring_mode=_tavolin.DEFAULT_SCORING, timeout=_tavolin.DEFAULT_TIMEOUT, paths=[])
    changes = context.get("changes", [])
    full = _tavolin.build_diff_context(root, RANGE, full=True, no_content=True)
    state = _tavolin.compute_scored_state(root, RANGE, alpha=0.5, scoring_mode="bm25", timeout=60)
    small = _tavolin.select_with_params(state, budget_tokens=300, tau=_tavolin.DEFAULT_TAU, no_content=True)

    # A scored state belongs to the thread that made it.
    foreign: list[str] = []

    def select_elsewhere() -> None:
        try:
            _tavolin.select_with_params(state)
        except Exception:
            foreign.append("Exception")
        except BaseException as error:
            foreign.append(type(error).__name__)

    worker = threading.Thread(target=select_elsewhere)
    worker.start()
    worker.join()

    token = _tavolin.CancelToken()
    token.cancel()
    cancelled = token.scope(lambda: _tavolin.build_diff_context(root, RANGE))
    coverage = cancelled.get("coverage")
    return {
        "classes": sorted(change["class"] for change in changes),
        "symbols": sorted(fragment.get("symbol", "") for fragment in context["fragments"]),
        "full_latency": sorted(full["latency"]),
        "small_budget": small.get("provenance", {}).get("selection", {}).get("budget_tokens"),
        "foreign_thread": foreign,
        "token_cancelled": token.cancelled,
        "cancelled_reasons": coverage.get("limit_reasons", []) if coverage is not None else [],
    }


def report_calls(root: str) -> dict[str, object]:
    located = json.loads(_tavolin.build_locate(root, RANGE, budget_tokens=None, tau=0.05, paths=["calc.py"]))
    impact = json.loads(_tavolin.build_impact(root, RANGE, scoring_mode="ego", budget=800))
    text = _tavolin.build_impact(root, RANGE, markdown=True)
    try:
        _tavolin.build_impact(root, RANGE, symbol="no_such_function")
        symbol_error = "none"
    except LookupError:
        symbol_error = "LookupError"
    patch, redacted, categories = _tavolin.get_raw_diff_text(root, RANGE, timeout=60, paths=["calc.py"])
    answer = _tavolin.hook_respond("pretooluse", json.dumps({"tool_input": {"command": "ls"}}), gate=False)
    try:
        _tavolin.hook_respond("PreToolUse", "{}")
        event_error = "none"
    except ValueError:
        event_error = "ValueError"
    try:
        raise _tavolin.ComputeTimeoutError("the front end's own deadline")
    except TimeoutError as error:
        own_timeout = type(error).__name__
    try:
        _tavolin.build_diff_context(root, "no-such-revision")
        range_error = "none"
    except _tavolin.GitError:
        range_error = "GitError"
    return {
        "locate_schema": located["schema"],
        "impact_changed_files": impact["changed_files"],
        "text_report": bool(text.splitlines()),
        "symbol_error": symbol_error,
        "patch_names_calc": "calc.py" in patch and redacted == len(categories) == 0,
        "hook_answer": answer,
        "event_error": event_error,
        "range_error": range_error,
        "window": _tavolin.resolve_diff_range(root, "1000w"),
        "own_timeout": own_timeout,
    }


def lookup_calls(root: str) -> dict[str, object]:
    clean, count, kinds = _tavolin.sanitize_text("key AKIA" + "A" * 16 + " here")
    return {
        "language": _tavolin.get_language_for_file("src/main.rs"),
        "tokens": _tavolin.count_tokens("") + _tavolin.count_tokens("def sub(a, b):"),
        "secret": _tavolin.is_secret_path("home/u/.ssh/id_rsa"),
        "sanitized": [clean, count, kinds],
        "withheld": _tavolin.withheld_paths(root, ["calc.py", ".git/config"]),
        "modes": list(_tavolin.SCORING_MODES),
        "fraction": _tavolin.DEFAULT_CORE_BUDGET_FRACTION,
    }


def graph_calls(root: str) -> dict[str, object]:
    graph = _tavolin.build_project_graph(root)
    spots = _tavolin.hotspots(graph, top=5, edge_types=["semantic", "generic"])
    metrics = _tavolin.coupling_metrics(graph, level="file", edge_types=None)
    quotient = _tavolin.quotient_graph(graph, level="file")
    summary = _tavolin.graph_summary(graph, top_n=3, level="file")
    exported = json.loads(_tavolin.graph_to_json_string(graph, level="file"))
    return {
        "counts": [graph.fragment_count, graph.node_count, graph.edge_count, graph.root_dir == root],
        "hotspots": [[label, score, detail["out_degree"]] for label, score, detail in spots],
        "metrics": [[m.name, m.cohesion, m.coupling, m.instability, m.fan_in, m.fan_out] for m in metrics],
        "quotient": [quotient.node_count, quotient.edge_count],
        "mermaid": _tavolin.to_mermaid(quotient, top_n=10).splitlines()[0],
        "json_nodes": exported["node_count"],
        "graphml": _tavolin.graph_to_graphml_string(graph).startswith("<?xml"),
        "summary_labels": [entry["label"] for entry in summary["top_in_degree"]],
        "density": summary["density"],
    }


def main(root: str) -> None:
    print(json.dumps({**context_calls(root), **report_calls(root), **lookup_calls(root), **graph_calls(root)}))


if __name__ == "__main__":
    main(sys.argv[1])
