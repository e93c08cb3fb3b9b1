"""What Python sees of the module: names, constants, exception types,
signatures, and the frame's errors through the built functions."""
import inspect
import json
import os
import subprocess
import sys
import threading

import pytest

import _tavolin

DATA = os.path.join(os.path.dirname(__file__), "..", "data")

CLASSES = {"PyScoredState", "CancelToken", "PyProjectGraph", "PyQuotientGraph", "PyModuleMetrics"}
CONSTANTS = {"DEFAULT_TAU", "DEFAULT_ALPHA", "DEFAULT_CORE_BUDGET_FRACTION", "DEFAULT_SCORING", "DEFAULT_TIMEOUT",
             "SCORING_MODES"}
FUNCTIONS = ["build_diff_context", "build_locate", "build_impact", "hook_respond", "compute_scored_state",
             "select_with_params", "get_raw_diff_text", "resolve_diff_range", "get_language_for_file",
             "count_tokens", "is_secret_path", "sanitize_text", "withheld_paths", "build_project_graph", "hotspots",
             "coupling_metrics", "quotient_graph", "to_mermaid", "graph_to_json_string", "graph_to_graphml_string",
             "graph_summary"]


def test_attributes_are_only_the_engine_names():
    public = {name for name in dir(_tavolin) if not name.startswith("__")}
    allowed = set(FUNCTIONS) | CLASSES | CONSTANTS | {"GitError", "ComputeTimeoutError"}
    assert public <= allowed
    assert CONSTANTS | {"GitError", "ComputeTimeoutError", "count_tokens"} <= public
    built = [name for name in dir(_tavolin) if name in FUNCTIONS]
    assert sorted(built, key=FUNCTIONS.index) == [n for n in FUNCTIONS if n in built]


def test_constants():
    assert _tavolin.DEFAULT_TAU == 0.05 and type(_tavolin.DEFAULT_TAU) is float
    assert _tavolin.DEFAULT_ALPHA == 0.6
    assert _tavolin.DEFAULT_CORE_BUDGET_FRACTION == 0.4
    assert _tavolin.DEFAULT_SCORING == "ego"
    assert _tavolin.DEFAULT_TIMEOUT == 300 and type(_tavolin.DEFAULT_TIMEOUT) is int
    assert _tavolin.SCORING_MODES == ["ppr", "ego", "bm25", "rrf", "pit"]


def test_scoring_modes_is_a_new_list_at_each_import():
    code = ("import _tavolin, importlib, sys; a = _tavolin.SCORING_MODES; a.append('x'); "
            "del sys.modules['_tavolin']; b = importlib.import_module('_tavolin'); print(b.SCORING_MODES)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "['ppr', 'ego', 'bm25', 'rrf', 'pit']"


def test_exception_types():
    assert issubclass(_tavolin.GitError, Exception)
    assert _tavolin.GitError.__module__ == "_tavolin"
    assert issubclass(_tavolin.ComputeTimeoutError, TimeoutError)
    assert _tavolin.ComputeTimeoutError.__module__ == "_tavolin"


SIGNATURES = {
    "build_diff_context": "(root_dir, diff_range, budget_tokens=None, alpha=Ellipsis, tau=None, no_content=False, "
                          "full=False, scoring_mode=Ellipsis, timeout=Ellipsis, paths=Ellipsis)",
    "build_locate": "(root_dir, diff_range, budget_tokens=None, alpha=Ellipsis, tau=None, scoring_mode=Ellipsis, "
                    "timeout=Ellipsis, paths=Ellipsis)",
    "build_impact": "(root_dir, diff_range, alpha=Ellipsis, scoring_mode=Ellipsis, timeout=Ellipsis, paths=Ellipsis, "
                    "markdown=False, symbol=None, budget=None)",
    "hook_respond": "(event, stdin_json, gate=False)",
    "compute_scored_state": "(root_dir, diff_range, alpha=Ellipsis, scoring_mode=Ellipsis, timeout=Ellipsis)",
    "select_with_params": "(state, budget_tokens=None, tau=None, no_content=False)",
    "get_raw_diff_text": "(root_dir, diff_range, timeout=Ellipsis, paths=Ellipsis)",
    "resolve_diff_range": "(root_dir, diff_range)",
    "get_language_for_file": "(path)",
    "count_tokens": "(text)",
    "is_secret_path": "(path)",
    "sanitize_text": "(text)",
    "withheld_paths": "(root_dir, rel_paths)",
    "build_project_graph": "(root_dir)",
    "hotspots": "(pg, top=10, edge_types=None)",
    "coupling_metrics": "(pg, level='directory', edge_types=None)",
    "quotient_graph": "(pg, level='directory')",
    "to_mermaid": "(qg, top_n=50)",
    "graph_to_json_string": "(pg, level='fragment')",
    "graph_to_graphml_string": "(pg, level='fragment')",
    "graph_summary": "(pg, top_n=10, level='fragment')",
}


@pytest.mark.parametrize("name", [n for n in FUNCTIONS if hasattr(_tavolin, n)])
def test_signature_matches_text_signature(name):
    assert str(inspect.signature(getattr(_tavolin, name))) == SIGNATURES[name]


@pytest.mark.parametrize("call, exc, message", [
    (lambda: _tavolin.count_tokens(), TypeError, "count_tokens() missing 1 required positional argument: 'text'"),
    (lambda: _tavolin.count_tokens("a", "b"), TypeError,
     "count_tokens() takes 1 positional arguments but 2 were given"),
    (lambda: _tavolin.count_tokens(txt="a"), TypeError, "count_tokens() got an unexpected keyword argument 'txt'"),
    (lambda: _tavolin.count_tokens("a", text="b"), TypeError,
     "count_tokens() got multiple values for argument 'text'"),
    (lambda: _tavolin.count_tokens(None), TypeError, "'None' is not an instance of 'str'"),
    (lambda: _tavolin.count_tokens(b"bytes"), TypeError, "'bytes' object is not an instance of 'str'"),
])
def test_frame_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == message


def test_conversion_errors_carry_the_parameter_note():
    with pytest.raises(TypeError) as info:
        _tavolin.count_tokens(None)
    assert info.value.__notes__ == ["while processing 'text'"]
    with pytest.raises(UnicodeEncodeError) as info:
        _tavolin.count_tokens("a\ud800b")
    assert info.value.__notes__ == ["while processing 'text'"]


def test_count_tokens_matches_reference_fixture():
    with open(os.path.join(DATA, "token_counts.json"), encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    assert len(cases) >= 200
    mismatches = [(c["text"][:40], c["count"], _tavolin.count_tokens(c["text"])) for c in cases
                  if _tavolin.count_tokens(c["text"]) != c["count"]]
    assert mismatches == []


def test_count_tokens_edges():
    assert _tavolin.count_tokens("") == 0
    assert _tavolin.count_tokens("<|endoftext|>") > 1
    unit = "def f(x):\n    return x + 1\n"
    assert _tavolin.count_tokens(unit * 400_000) == 400_000 * _tavolin.count_tokens(unit)  # about 11 MB
    assert _tavolin.count_tokens("x" * 10_000_000) > 0


def test_count_tokens_from_many_threads_agrees():
    text = "Über straße 🚀 " * 1000
    expected = _tavolin.count_tokens(text)
    results = []
    threads = [threading.Thread(target=lambda: results.append(_tavolin.count_tokens(text))) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 8


@pytest.mark.parametrize("factor, expected", [("1.5", 5), ("0.9", 3), ("inf", 3), ("1.25", 4)])
def test_safety_factor_scales_the_count(factor, expected):
    # "a b c" is three tokens; the factor is read once per process.
    code = "import _tavolin; print(_tavolin.count_tokens('a b c'))"
    env = dict(os.environ, TAVOLIN_TOKEN_SAFETY_FACTOR=factor)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env).stdout
    assert int(out) == expected
