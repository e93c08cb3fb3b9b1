"""Eight Python threads running requests at once on several repositories: no
crash, no deadlock, and every answer equal to the same request run alone."""
import json
import random
import threading

import pytest

import _tavolin
from repo_support import commit, init

THREADS = 8
ROUNDS = 3


def python_repo(root):
    commit(root, {"calc.py": "def add(a, b):\n    return a + b\n\n\ndef sub(a, b):\n    return a - b\n",
                  "shop/cart.py": "from calc import add\n\n\ndef total(items):\n    return add(sum(items), 0)\n",
                  "test_calc.py": "from calc import add, sub\n\n\ndef test_add():\n    assert add(1, 2) == 3\n"},
           "base")
    commit(root, {"shop/cart.py": "from calc import add\n\n\ndef total(items):\n    return add(sum(items), 1)\n"},
           "cart shift")
    commit(root, {"calc.py": "def add(a, b):\n    return b + a\n\n\ndef sub(a, b):\n    return a - b\n"},
           "Swap add")


def script_repo(root):
    commit(root, {"src/util.ts": "export function clamp(x: number, lo: number, hi: number): number {\n"
                                 "  return Math.min(hi, Math.max(lo, x));\n}\n",
                  "src/view.js": "import { clamp } from './util';\n\nexport function show(v) {\n"
                                 "  return clamp(v, 0, 9);\n}\n",
                  "README.md": "# Widgets\n\nThe `clamp` helper keeps values in range.\n"},
           "base")
    commit(root, {"src/util.ts": "export function clamp(x: number, lo: number, hi: number): number {\n"
                                 "  if (lo > hi) { return lo; }\n  return Math.min(hi, Math.max(lo, x));\n}\n"},
           "Guard clamp")


def go_repo(root):
    commit(root, {"go.mod": "module example.com/m\n\ngo 1.21\n",
                  "pkg/num/num.go": "package num\n\nfunc Double(x int) int {\n\treturn x * 2\n}\n",
                  "cmd/main.go": "package main\n\nimport \"example.com/m/pkg/num\"\n\nfunc main() {\n"
                                 "\tprintln(num.Double(2))\n}\n",
                  "config.toml": "[server]\nport = 8080\n"},
           "base")
    commit(root, {"pkg/num/num.go": "package num\n\nfunc Double(x int) int {\n\treturn x + x\n}\n",
                  "config.toml": "[server]\nport = 9090\n"},
           "Double by adding")
    # An uncommitted edit for the working-tree road.
    (root / "cmd/main.go").write_text("package main\n\nimport \"example.com/m/pkg/num\"\n\nfunc main() {\n"
                                      "\tprintln(num.Double(3))\n}\n")


def without_timings(value):
    """The answer with its latency members left out: they differ run to run."""
    if isinstance(value, dict):
        return {k: without_timings(v) for k, v in value.items() if k != "latency" and not k.endswith("_ms")}
    if isinstance(value, list):
        return [without_timings(v) for v in value]
    return value


def diff_context(root, diff_range, mode):
    return without_timings(_tavolin.build_diff_context(root, diff_range, scoring_mode=mode, budget_tokens=2000))


def scored_then_selected(root, diff_range, mode):
    state = _tavolin.compute_scored_state(root, diff_range, scoring_mode=mode)
    return [without_timings(_tavolin.select_with_params(state, budget_tokens=budget)) for budget in (300, 4000)]


def locate(root, diff_range, mode):
    return without_timings(json.loads(_tavolin.build_locate(root, diff_range, scoring_mode=mode)))


@pytest.fixture(scope="module")
def jobs(tmp_path_factory):
    base = tmp_path_factory.mktemp("concurrency")
    roots = []
    for name, make in (("py", python_repo), ("ts", script_repo), ("go", go_repo)):
        root = init(base / name)
        make(root)
        roots.append(str(root))
    calls = [diff_context, scored_then_selected]
    if hasattr(_tavolin, "build_locate"):
        calls.append(locate)
    found = []
    for root in roots:
        for diff_range in ("HEAD~1..HEAD", ""):
            for mode in ("ego", "ppr", "rrf"):
                for call in calls:
                    found.append((call, root, diff_range, mode))
    return found


def test_eight_threads_give_the_serial_answers(jobs):
    expected = [call(root, diff_range, mode) for call, root, diff_range, mode in jobs]
    # Run twice alone first: an answer that differs between two serial runs is no baseline.
    assert expected == [call(root, diff_range, mode) for call, root, diff_range, mode in jobs]
    failures, lock = [], threading.Lock()
    start = threading.Barrier(THREADS)

    def worker(seed):
        order = list(range(len(jobs)))
        random.Random(seed).shuffle(order)
        start.wait()
        for _ in range(ROUNDS):
            for index in order:
                call, root, diff_range, mode = jobs[index]
                try:
                    answer = call(root, diff_range, mode)
                except Exception as error:  # reported below with the job it came from
                    answer = error
                if answer != expected[index]:
                    with lock:
                        failures.append((call.__name__, root, diff_range, mode, repr(answer)[:300]))

    threads = [threading.Thread(target=worker, args=(seed,), daemon=True) for seed in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(600)
    assert not any(thread.is_alive() for thread in threads), "a request deadlocked"
    assert failures == []
