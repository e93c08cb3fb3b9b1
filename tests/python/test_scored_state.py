"""compute_scored_state: a scored request kept as an opaque PyScoredState,
with the errors a caller can meet before any scoring."""
import threading

import pytest

import _tavolin
from repo_support import commit, git, init


def make_repo(path, variant=0):
    init(path)
    commit(path, {"calc.py": "def add(a, b):\n    return a + b\n",
                  "test_calc.py": "from calc import add\n\n\ndef test_add():\n    assert add(1, 2) == 3\n",
                  "package-lock.json": "{}\n"}, "base")
    commit(path, {"calc.py": f"def add(a, b):\n    return a + b + {variant}\n"}, "Shift add")
    return path


@pytest.fixture
def repo(tmp_path):
    return make_repo(tmp_path / "repo")


def test_returns_an_opaque_state(repo):
    state = _tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD")
    assert type(state) is _tavolin.PyScoredState
    assert not [name for name in dir(state) if not name.startswith("__")]
    assert _tavolin.compute_scored_state(root_dir=str(repo), diff_range="HEAD", alpha=0.5, scoring_mode="ppr",
                                         timeout=30) is not None


def test_class_has_no_constructor():
    with pytest.raises(TypeError):
        _tavolin.PyScoredState()


def test_not_a_repository_before_alpha(tmp_path):
    with pytest.raises(_tavolin.GitError, match="^not a git repository: "):
        _tavolin.compute_scored_state(str(tmp_path), "HEAD~1..HEAD", alpha=1e20)


@pytest.mark.parametrize("alpha, text", [(1e20, "100000000000000000000"), (0.0, "0"), (1.0, "1"),
                                         (-0.5, "-0.5"), (float("nan"), "NaN")])
def test_alpha_outside_the_open_unit_interval(repo, alpha, text):
    with pytest.raises(RuntimeError) as raised:
        _tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD", alpha=alpha)
    assert str(raised.value) == f"alpha must be in (0, 1), got {text}"


def test_unknown_scoring_mode_is_a_value_error(repo):
    with pytest.raises(ValueError, match="^unknown scoring_mode 'PPR': expected one of ppr|ego|bm25|rrf|pit$"):
        _tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD", scoring_mode="PPR")


def test_strict_mode_names_undeclared_overrides(repo, monkeypatch):
    monkeypatch.setenv("TAVOLIN_EVAL_STRICT", "1")
    monkeypatch.setenv("TAVOLIN_FOO", "1")
    with pytest.raises(RuntimeError) as raised:
        _tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD")
    assert str(raised.value) == (
        "TAVOLIN_EVAL_STRICT=1: undeclared TAVOLIN_* overrides in the environment: TAVOLIN_FOO. A strict run "
        "records every parameter it consumes; unset these or declare them in effective_config")


def test_a_lockfile_only_range_still_gives_a_state(repo):
    (repo / "package-lock.json").write_text('{"lockfileVersion": 3}\n')
    git(repo, "commit", "-q", "-am", "lock")
    assert type(_tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD")) is _tavolin.PyScoredState


def test_a_spent_poll_budget_is_no_error(repo, monkeypatch):
    monkeypatch.setenv("TAVOLIN_TEST_DEADLINE_AFTER_POLLS", "0")
    assert type(_tavolin.compute_scored_state(str(repo), "HEAD~1..HEAD")) is _tavolin.PyScoredState


def test_five_threads_on_five_repositories(tmp_path):
    roots = [str(make_repo(tmp_path / f"r{i}", i)) for i in range(5)]
    states, errors = [None] * 5, []

    def work(i):
        try:
            states[i] = type(_tavolin.compute_scored_state(roots[i], "HEAD~1..HEAD"))
        except Exception as error:  # reported below
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(5)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert states == [_tavolin.PyScoredState] * 5
