"""Fixture repositories for the Python tests: git under one fixed identity, files written and
committed one way, so a change to how fixtures are made edits this module alone."""
import os
import shutil
import subprocess

# Set in git's environment, so a commit works without any user configuration.
IDENTITY = {"GIT_AUTHOR_NAME": "Tester", "GIT_AUTHOR_EMAIL": "tester@example.com",
            "GIT_COMMITTER_NAME": "Tester", "GIT_COMMITTER_EMAIL": "tester@example.com"}


def git(root, *args, when=None):
    """Runs git in root as the test identity and returns its output text; a failure raises.
    `when` (seconds since the epoch) fixes the author and committer dates."""
    env = dict(os.environ, **IDENTITY)
    if when is not None:
        env["GIT_AUTHOR_DATE"] = env["GIT_COMMITTER_DATE"] = f"@{when} +0000"
    return subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True, text=True,
                          env=env).stdout


def write(root, files):
    """Writes the files (relative path to text) below root, making their folders."""
    for name, text in files.items():
        target = root / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)


def init(root):
    """A new repository on branch main at root (made if missing) with the identity configured."""
    root.mkdir(parents=True, exist_ok=True)
    git(root, "init", "-q", "-b", "main")
    git(root, "config", "user.name", IDENTITY["GIT_AUTHOR_NAME"])
    git(root, "config", "user.email", IDENTITY["GIT_AUTHOR_EMAIL"])
    git(root, "config", "commit.gpgsign", "false")
    return root


def commit(root, files, message="change", when=None, removed=()):
    """Writes the files, removes the removed paths and commits everything as one commit."""
    write(root, files)
    for name in removed:
        git(root, "rm", "-q", name)
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", message, when=when)


def make_repo(root, files, message="files"):
    """A new repository at root holding the files in one commit."""
    write(root, files)
    init(root)
    commit(root, {}, message)
    return root


def wrap_git(tmp_path, monkeypatch, before_exec):
    """Puts a `git` first on PATH that runs the shell text `before_exec`, then the real git."""
    bin_dir = tmp_path / "slow-bin"
    bin_dir.mkdir()
    wrapper = bin_dir / "git"
    wrapper.write_text(f'#!/bin/sh\n{before_exec}\nexec {shutil.which("git")} "$@"\n')
    wrapper.chmod(0o755)
    monkeypatch.setenv("PATH", f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
