"""resolve_diff_range: a duration window answers its commit, every other text
comes back exactly as given, and git errors surface as GitError."""
import time

import pytest

import _tavolin
import repo_support


def git(root, *args, when=None):
    return repo_support.git(root, *args, when=when).strip()


@pytest.fixture
def dated_repo(tmp_path):
    git(tmp_path, "init", "-q", "-b", "main")
    git(tmp_path, "config", "user.name", "Tester")
    git(tmp_path, "config", "user.email", "tester@example.com")
    now = int(time.time())
    ids = []
    for age in (2 * 86400, 3600):
        (tmp_path / "f.txt").write_text(str(age))
        git(tmp_path, "add", "f.txt")
        git(tmp_path, "commit", "-q", "-m", f"age {age}", when=now - age)
        ids.append(git(tmp_path, "rev-parse", "HEAD"))
    return tmp_path, ids


def test_a_window_answers_its_commit(dated_repo):
    root, ids = dated_repo
    assert _tavolin.resolve_diff_range(str(root), "24h") == ids[0]
    assert _tavolin.resolve_diff_range(root_dir=str(root), diff_range="30m") == ids[1]


@pytest.mark.parametrize("text", ["21000d", "5000w"])
def test_a_window_reaching_before_1970_is_the_empty_tree(dated_repo, text):
    root, _ = dated_repo
    assert _tavolin.resolve_diff_range(str(root), text) == "4b825dc642cb6eb9a060e54bf8d69288fbee4904"


@pytest.mark.parametrize("text", ["", " HEAD~1 ", "main..HEAD", "staged", "1h30"])
def test_other_texts_come_back_verbatim(dated_repo, text):
    root, _ = dated_repo
    assert _tavolin.resolve_diff_range(str(root), text) == text


def test_git_errors_raise_git_error(dated_repo):
    root, _ = dated_repo
    with pytest.raises(_tavolin.GitError) as raised:
        _tavolin.resolve_diff_range(str(root), "1.5h")
    assert str(raised.value) == ("invalid duration '1.5h': a window is whole <number><unit> components such as "
                                 "24h, 8d, 90min or 1h30m")


def test_arguments_are_texts():
    with pytest.raises(TypeError):
        _tavolin.resolve_diff_range(".", None)
    with pytest.raises(TypeError):
        _tavolin.resolve_diff_range(".")
