"""What every git child the engine starts may and may not do."""
import os
import subprocess

import pytest

import _tavolin


def git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True, text=True).stdout


@pytest.fixture
def repo(tmp_path):
    root = tmp_path / "repo"
    root.mkdir()
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.name", "Tester")
    git(root, "config", "user.email", "tester@example.com")
    (root / "src").mkdir()
    (root / "src" / "app.py").write_text("x = 1\n")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "base")
    (root / "src" / "app.py").write_text("x = 2\n")
    return root


def test_a_range_that_names_a_file_fails_as_a_revision(repo):
    with pytest.raises(_tavolin.GitError, match="bad revision 'src/app.py'"):
        _tavolin.get_raw_diff_text(str(repo), "src/app.py")
    text, _, _ = _tavolin.get_raw_diff_text(str(repo), "HEAD")
    assert "+x = 2\n" in text


def test_the_repository_configuration_starts_no_file_system_monitor(repo, tmp_path):
    marker = tmp_path / "monitor-ran"
    monitor = tmp_path / "monitor.sh"
    monitor.write_text("#!/bin/sh\ntouch %s\n" % marker)
    monitor.chmod(0o755)
    git(repo, "config", "core.fsmonitor", str(monitor))
    git(repo, "status", "--short")
    assert marker.exists()  # git itself runs it
    os.remove(marker)
    _tavolin.get_raw_diff_text(str(repo), "")
    _tavolin.get_raw_diff_text(str(repo), "HEAD")
    _tavolin.build_project_graph(str(repo))
    assert not marker.exists()
