"""build_impact and hook_respond on the end-to-end benchmark's trees of about
1,000, 4,000 and 16,000 files (bench/e2e_trees.py), for a one-function and a
fifty-file change, every call in a child process of its own:
  1. build_impact of the change as a commit, cold and with the token cache
     warm: wall time and peak memory, each beside build_diff_context of the
     same change in the same cache state (the ratios impact/diff). build_impact reports no phase counters,
     so its phases are taken apart from outside: the scored road is timed by
     compute_scored_state on the same range (with the stage times of its
     "latency" counters) and the impact analysis is the rest of the wall time.
  2. hook_respond: a `git commit` at PreToolUse in gate mode with the change
     staged (the review that denies it, then the same command again), a
     PreToolUse without the gate, the commit, and the PostToolUse that reviews
     what it landed, and a search at PostToolUse for a name the pending change
     edits: the time to answer against the hook's 30-second bound, and the
     peak memory against build_diff_context's of the same change (warm for
     the gate's repeat, cold for the rest: the events before them read no
     file).
usage: impact.py --sources DIR [--sizes 1k,4k,16k] [--changes 1,50] [--cores all] [--trees DIR]
       impact.py child JOB.json     (the child's side; prints one JSON object)
"""
import argparse
import json
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402
import e2e_trees  # noqa: E402

HERE = os.path.abspath(__file__)
HOOK_BOUND_S = 30.0
STAGES = (("walk", "universe_walk_ms"), ("discover", "discovery_ms"), ("parse", "parse_discovered_ms"),
          ("tokens", "tokenization_ms"), ("graph", "graph_build_ms"), ("scoring", "scoring_ms"))


# The child's side.

def answer_kind(answer):
    if answer is None:
        return "silence"
    output = json.loads(answer).get("hookSpecificOutput", {})
    if output.get("permissionDecision") == "deny":
        return "deny"
    return "context" if output.get("additionalContext") else "answer"


def child(job):
    import _tavolin
    start = time.perf_counter()
    if job["call"] == "build_impact":
        report = json.loads(_tavolin.build_impact(job["root"], job["range"]))
        wall = time.perf_counter() - start
        return {"wall_s": wall, "changed": len(report.get("changed", [])),
                "callers": sum(len(d.get("callers", [])) for d in report.get("changed", [])),
                "truncated": report.get("truncated", 0), "limits": report.get("limits", [])}
    if job["call"] == "build_diff_context":
        _tavolin.build_diff_context(job["root"], job["range"])
        return {"wall_s": time.perf_counter() - start}
    if job["call"] == "compute_scored_state":
        state = _tavolin.compute_scored_state(job["root"], job["range"])
        wall = time.perf_counter() - start
        return {"wall_s": wall, "latency": _tavolin.select_with_params(state, budget_tokens=8000)["latency"]}
    answer = _tavolin.hook_respond(job["event"], job["payload"], gate=job.get("gate", False))
    return {"wall_s": time.perf_counter() - start, "answer": answer_kind(answer)}


# The parent's side.

def run(job, cache, pin):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(job, f)
    env = dict(e2e.engine_env(cache), TAVOLIN_CACHE_DIR=os.path.join(cache, "hook"))
    try:
        return e2e.run_child([sys.executable, HERE, "child", f.name], env, pin)
    finally:
        os.unlink(f.name)


def bash_payload(root, command, event, session="bench"):
    payload = {"session_id": session, "transcript_path": os.path.join(root, ".no-transcript.jsonl"), "cwd": root,
               "permission_mode": "default", "hook_event_name": event, "tool_name": "Bash",
               "tool_input": {"command": command, "description": "commit"}}
    if event == "PostToolUse":
        payload["tool_response"] = {"stdout": "", "stderr": "", "interrupted": False}
    return json.dumps(payload)


def grep_payload(root, name):
    return json.dumps({"session_id": "bench", "cwd": root, "hook_event_name": "PostToolUse", "tool_name": "Grep",
                       "tool_input": {"pattern": name, "output_mode": "content"}, "tool_response": {"numFiles": 2}})


def apply_change(root, chosen):
    e2e_trees.git(root, "checkout", "-q", "-f", "base")
    for n, function in enumerate(chosen):
        e2e_trees.change_body(root, function, n)


def impact_rows(size, label, root, chosen, pin):
    diff_range = e2e_trees.commit_changes(root, chosen, f"Change {label}")
    rows = []
    diff_rows = {}
    with tempfile.TemporaryDirectory() as cache, tempfile.TemporaryDirectory() as diff_cache:
        for cache_state in ("cold", "warm"):
            ours, rss = run({"call": "build_impact", "root": root, "range": diff_range}, cache, pin)
            rows.append((size, label, cache_state, ours, rss, e2e.load()))
            diff_rows[cache_state] = run({"call": "build_diff_context", "root": root, "range": diff_range}, diff_cache, pin)
    with tempfile.TemporaryDirectory() as cache:
        scored, scored_rss = run({"call": "compute_scored_state", "root": root, "range": diff_range}, cache, pin)
    for size_, label_, cache_state, ours, rss, at_load in rows:
        cells = " ".join(f"{k} {(scored['latency'].get(key) or 0) / 1000:5.2f}" for k, key in STAGES)
        analysis = ours["wall_s"] - scored["wall_s"]
        print(f"  {size_:>4s} {label_:10s} build_impact {cache_state}: {ours['wall_s']:7.2f} s {rss:6.0f} MiB "
              f"(load {at_load}), {ours['changed']} changed definitions and {ours['callers']} callers in the "
              f"report ({ours['truncated']} trimmed to the budget)"
              f"{', limits ' + ','.join(ours['limits']) if ours['limits'] else ''}", flush=True)
        diff, diff_rss = diff_rows[cache_state]
        print(f"  {'':4s} {'':10s}   build_diff_context {cache_state}: {diff['wall_s']:7.2f} s {diff_rss:6.0f} MiB, "
              f"impact/diff time {ours['wall_s'] / diff['wall_s']:.2f}, memory {rss / diff_rss:.2f}", flush=True)
        if cache_state == "cold":
            rest = (f"impact analysis {analysis:6.2f} s ({analysis / ours['wall_s']:.0%} of the call)" if analysis > 0
                    else "impact analysis within the noise of the scored road")
            print(f"  {'':4s} {'':10s}   phases: scored road {scored['wall_s']:6.2f} s ({scored_rss:.0f} MiB; {cells}),"
                  f" {rest}", flush=True)
    return {state: rss for state, (_, rss) in diff_rows.items()}


def hook_rows(size, label, root, chosen, pin, diff_rss):
    """Every event of the scenarios, timed; the cache directory of each scenario is its own."""
    commit = "git commit -m bench"
    rows = []

    def timed(scenario, event, payload, cache, gate=False, warm=False):
        got, rss = run({"call": "hook_respond", "event": event, "payload": payload, "gate": gate}, cache, pin)
        verdict = "within" if got["wall_s"] <= HOOK_BOUND_S else "PAST"
        rows.append((size, label, scenario, got["wall_s"], got["answer"], rss, verdict, e2e.load()))
        state = "warm" if warm else "cold"
        print(f"  {size:>4s} {label:10s} {scenario:34s} {got['wall_s']:7.2f} s {rss:6.0f} MiB {got['answer']:8s}"
              f" {verdict} the {HOOK_BOUND_S:.0f} s bound, memory/diff {state} {rss / diff_rss[state]:.2f}"
              f" (load {e2e.load()})", flush=True)

    with tempfile.TemporaryDirectory() as cache:
        apply_change(root, chosen)
        e2e_trees.git(root, "add", "-A")
        timed("PreToolUse commit, gate", "pretooluse", bash_payload(root, commit, "PreToolUse"), cache, True)
        timed("PreToolUse commit, gate, again", "pretooluse", bash_payload(root, commit, "PreToolUse"), cache, True,
              warm=True)
    with tempfile.TemporaryDirectory() as cache:
        apply_change(root, chosen)
        e2e_trees.git(root, "add", "-A")
        timed("PreToolUse commit", "pretooluse", bash_payload(root, commit, "PreToolUse"), cache)
        e2e_trees.git(root, "commit", "-q", "-m", "bench", stamp=e2e_trees.HISTORY_COMMITS + 1)
        timed("PostToolUse commit (landed review)", "posttooluse", bash_payload(root, commit, "PostToolUse"), cache)
    with tempfile.TemporaryDirectory() as cache:
        apply_change(root, chosen)
        timed("PostToolUse search for an edited name", "posttooluse", grep_payload(root, chosen[0]["function"]),
              cache)
    e2e_trees.git(root, "checkout", "-q", "-f", "base")
    return rows


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "child":
        with open(sys.argv[2]) as f:
            print(json.dumps(child(json.load(f))))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--sources", required=True)
    parser.add_argument("--sizes", default="1k,4k,16k")
    parser.add_argument("--changes", default="1,50")
    parser.add_argument("--cores", default="all")
    parser.add_argument("--trees", default="")
    args = parser.parse_args()
    changes = [int(n) for n in args.changes.split(",")]
    with tempfile.TemporaryDirectory(prefix="tavolin-impact-") as scratch:
        for size in args.sizes.split(","):
            root = os.path.join(args.trees or scratch, size)
            files = e2e_trees.make_tree(args.sources, size, root)
            functions = e2e_trees.changeable_functions(size, root, files)
            print(f"\ntree {size}: {len(files)} files, {len(functions)} functions with callers in other files "
                  f"(load {e2e.load()})", flush=True)
            rng = random.Random(size)
            for count in changes:
                chosen = e2e_trees.one_per_file(functions, count, rng)
                label = "1 function" if count == 1 else f"{len(chosen)} files"
                for cores in args.cores.split(","):
                    pin = "0" if cores == "1" else None
                    print(f"  cores {e2e.cores_label(pin)}:")
                    diff_rss = impact_rows(size, label, root, chosen, pin)
                    hook_rows(size, label, root, chosen, pin, diff_rss)
            e2e_trees.git(root, "checkout", "-q", "-f", "base")


if __name__ == "__main__":
    main()
