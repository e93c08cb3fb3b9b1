"""Bad input through the whole road: every case gets a clear error or an answer
with clean limit reasons, never a crash, a hang, a secret or outside text in
the output, or a write outside the cache. Each case runs in a child process
so that a crash fails one case instead of the session."""
import json
import os
import subprocess
import sys
import threading

import pytest

import _tavolin
from repo_support import commit, init

SECRET = "SECRET_MARKER_4242"
OUTSIDE = "OUTSIDE_MARKER_4242"
# UnicodeEncodeError is the ValueError of a text that cannot become UTF-8.
CLEAR_ERRORS = ("GitError", "ValueError", "UnicodeEncodeError", "RuntimeError", "LookupError")

# The three roads of a request, each answer written as JSON (or the error's type and text).
RUN = r"""
import json, sys, _tavolin
root, diff_range, kwargs = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
if "paths" in kwargs:
    kwargs["paths"] = [p.encode("utf-8", "surrogateescape").decode("utf-8", "surrogateescape") for p in kwargs["paths"]]
def scored_state():
    state = _tavolin.compute_scored_state(root, diff_range, timeout=60)
    return _tavolin.select_with_params(state, budget_tokens=2000)
roads = {
    "scored": lambda: _tavolin.build_diff_context(root, diff_range, timeout=60, **kwargs),
    "full": lambda: _tavolin.build_diff_context(root, diff_range, timeout=60, full=True, **kwargs),
    "state": scored_state,
    "raw": lambda: list(_tavolin.get_raw_diff_text(root, diff_range, timeout=60, **kwargs)),
}
for name, road in roads.items():
    if name == "state" and kwargs:
        continue
    try:
        print(json.dumps({"road": name, "answer": road()}))
    except Exception as error:
        print(json.dumps({"road": name, "error": type(error).__name__, "message": str(error)}))
    sys.stdout.flush()
"""


def git(root, *args, check=True):
    return subprocess.run(["git", "-C", str(root), *args], check=check, capture_output=True)


def write(root, name, data):
    path = os.path.join(os.fsencode(root), os.fsencode(name) if isinstance(name, str) else name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def two_commits(root, base, change):
    """A repository whose last commit turns `base` into `change` (name -> bytes, None deletes)."""
    init(root)
    write(root, "main.py", "def main():\n    return 0\n")
    for name, data in base.items():
        write(root, name, data)
    commit(root, {}, "base")
    for name, data in change.items():
        path = os.path.join(os.fsencode(root), os.fsencode(name) if isinstance(name, str) else name)
        if data is None:
            os.remove(path)
        else:
            write(root, name, data)
    commit(root, {}, "change")
    return root


# --- the cases: each makes its repository and returns (root, range, keyword arguments) ---

def ranges_case(text):
    def make(tmp):
        return two_commits(tmp / "repo", {}, {"main.py": "def main():\n    return 1\n"}), text, {}
    return make


def paths_case(paths):
    def make(tmp):
        return two_commits(tmp / "repo", {}, {"main.py": "def main():\n    return 1\n"}), "HEAD~1..HEAD", \
            {"paths": paths}
    return make


def odd_names(tmp):
    names = ["new\nline.py", 'quo"te.py', "back\\slash.py", "tab\tname.py", " lead space.py", "-dash.py",
             b"caf\xe9.py", "uni\u00e9\u4e2d.py", "semi;colon $(x).py"]
    base = {name: "def f():\n    return 0\n" for name in names}
    change = {name: "def f():\n    return 1\n" for name in names}
    return two_commits(tmp / "repo", base, change), "HEAD~1..HEAD", {}


def outside_links(tmp):
    outside = tmp / "outside"
    outside.mkdir()
    (outside / "leak.py").write_text(f"def leak():\n    return '{OUTSIDE}'\n")
    root = init(tmp / "repo")
    write(root, "main.py", "def main():\n    return 0\n")
    os.symlink(outside / "leak.py", root / "link.py")
    os.symlink(outside, root / "linkdir")
    os.symlink("loop_b", root / "loop_a")
    os.symlink("loop_a", root / "loop_b")
    os.makedirs(root / "sub")
    os.symlink("..", root / "sub" / "up")
    os.symlink("/etc/hostname", root / "abs.py")
    commit(root, {}, "base")
    (outside / "leak.py").write_text(f"def leak():\n    return '{OUTSIDE} changed'\n")
    os.remove(root / "link.py")
    os.symlink(outside / "leak.py", root / "link.py")
    write(root, "main.py", "from link import leak\n\ndef main():\n    return leak()\n")
    return root, "", {}


def submodule(tmp):
    inner = two_commits(tmp / "inner", {"lib.py": "def lib():\n    return 0\n"}, {"lib.py": "def lib():\n    return 1\n"})
    root = init(tmp / "repo")
    write(root, "main.py", "def main():\n    return 0\n")
    git(root, "-c", "protocol.file.allow=always", "submodule", "add", "-q", str(inner), "vendor/inner")
    git(root, "-C", "vendor/inner", "checkout", "-q", "HEAD~1")
    commit(root, {}, "base")
    git(root, "-C", "vendor/inner", "checkout", "-q", "main")
    write(root, "main.py", "def main():\n    return 1\n")
    commit(root, {}, "bump the submodule")
    return root, "HEAD~1..HEAD", {}


def shallow_clone(range_text):
    def make(tmp):
        origin = two_commits(tmp / "origin", {"a.py": "def a():\n    return 0\n"}, {"a.py": "def a():\n    return 1\n"})
        root = tmp / "repo"
        subprocess.run(["git", "clone", "-q", "--depth", "1", f"file://{origin}", str(root)], check=True,
                       capture_output=True)
        write(root, "a.py", "def a():\n    return 2\n")
        return root, range_text, {}
    return make


def no_commits(range_text):
    def make(tmp):
        root = init(tmp / "repo")
        write(root, "staged.py", "def staged():\n    return 0\n")
        git(root, "add", "staged.py")
        write(root, "untracked.py", "def untracked():\n    return 0\n")
        return root, range_text, {}
    return make


def binary_and_huge(tmp):
    blob = bytes(range(256)) * 64
    big_line = "x = '" + "a" * 1_000_000 + "'\n"
    # Past the changed-file size limit in a few long lines.
    huge = "".join(f"x{i} = '" + "b" * 1_000_000 + "'\n" for i in range(6))
    base = {"image.png": blob, "nul.py": "def f():\n    return 0\n", "big_line.py": "x = 1\n", "huge.py": "x = 1\n"}
    change = {"image.png": blob[::-1], "nul.py": b"def f():\n    return '\x00'\n", "big_line.py": big_line,
              "huge.py": huge}
    return two_commits(tmp / "repo", base, change), "HEAD~1..HEAD", {}


EXTENSIONS = ["sh", "c", "cs", "clj", "cmake", "cpp", "css", "dart", "ex", "erl", "go", "graphql", "groovy", "hs",
              "tf", "html", "java", "js", "json", "jl", "kt", "lua", "mk", "nix", "m", "ml", "php", "prisma", "py",
              "r", "rb", "rs", "scala", "svelte", "swift", "tsx", "ts", "yaml", "zig", "md", "toml", "txt"]


def deep_sources(tmp):
    depth = 3000
    deep = "x = " + "(" * depth + "[" * depth + "{" * depth + "1" + "}" * depth + "]" * depth + ")" * depth + "\n"
    indented = "".join(" " * i + "- a:\n" for i in range(500))
    base = {f"deep.{ext}": "x = 1\n" for ext in EXTENSIONS}
    change = {f"deep.{ext}": deep + indented for ext in EXTENSIONS}
    return two_commits(tmp / "repo", base, change), "HEAD~1..HEAD", {}


def secret_moves(tmp):
    key = "".join(f"{SECRET} line {i}\n" for i in range(20))
    base = {"keys/id_rsa": key, "certs/old.pem": key, "config/server.key": key, "notes/id_dsa": key}
    change = {"keys/id_rsa": None, "keys/moved_key.txt": key, "certs/old.pem": None,
              "config/server.key": key + "more\n", "deploy/id_ed25519": key, "notes/id_dsa": None,
              "notes/readme.txt": key + "edited\n"}
    return two_commits(tmp / "repo", base, change), "HEAD~1..HEAD", {}


CASES = {
    "range option --output": ranges_case("--output=../written-by-git"),
    "range option -p": ranges_case("-p"),
    "range option after dots": ranges_case("HEAD..--output=x"),
    "range with three parts": ranges_case("a..b..c"),
    "range with a newline": ranges_case("HEAD~1\nHEAD"),
    "range with a space": ranges_case("HEAD~1 HEAD"),
    "range with a quote": ranges_case("HEAD'\""),
    "range with a backslash": ranges_case("HEAD\\~1"),
    "range leaving the repository": ranges_case("../../etc"),
    "range of only dots": ranges_case("..."),
    "range non-UTF-8": ranges_case("HEAD\udce9"),
    "range huge duration": ranges_case("9" * 40 + "d"),
    "paths option-looking": paths_case(["--output=x", "-p"]),
    "paths with newline and quotes": paths_case(["a\nb.py", "'q'\"", "back\\slash"]),
    "paths magic": paths_case([":(exclude)main.py", ":/", "*"]),
    "paths outside": paths_case(["../outside", "/etc", "sub/../../x"]),
    "paths non-UTF-8": paths_case(["caf\udce9.py"]),
    "odd file names": odd_names,
    "symlinks out and loops": outside_links,
    "submodule": submodule,
    "shallow clone, range beyond it": shallow_clone("HEAD~1..HEAD"),
    "shallow clone, working tree": shallow_clone(""),
    "no commits, working tree": no_commits(""),
    "no commits, staged": no_commits("staged"),
    "no commits, HEAD": no_commits("HEAD"),
    "binary and huge files": binary_and_huge,
    "deep sources in every grammar": deep_sources,
    "secret renamed, deleted and added": secret_moves,
}


def snapshot(folder, skip):
    """Every path below `folder` except those below `skip` and git's object
    store (a staged range snapshots the index as a tree object), with sizes."""
    found = {}
    for base, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if os.path.join(base, d) != skip and not (d == "objects" and base.endswith(".git"))]
        for name in files:
            path = os.path.join(base, name)
            found[path] = os.lstat(path).st_size
    return found


def run_roads(tmp, root, diff_range, kwargs):
    cache = str(tmp / "cache")
    scratch = tmp / "scratch"
    scratch.mkdir()
    env = dict(os.environ, XDG_CACHE_HOME=cache, LOCALAPPDATA=cache, HOME=str(tmp / "home"), TMPDIR=str(scratch))
    env.pop("TAVOLIN_TOKEN_CACHE_DIR", None)
    arguments = [sys.executable, "-c", RUN, os.fsencode(str(root)), os.fsencode(diff_range),
                 json.dumps(kwargs, ensure_ascii=False).encode("utf-8", "surrogateescape")]
    done = subprocess.run(arguments, capture_output=True, env=env, timeout=300)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-3000:]
    return done.stdout.decode("utf-8", "surrogateescape"), cache, scratch


@pytest.mark.parametrize("case", sorted(CASES))
def test_bad_input_gets_a_clear_answer(tmp_path, case):
    root, diff_range, kwargs = CASES[case](tmp_path)
    git(root, "status", "-s")  # refresh the index now: only our own writes count below
    before = snapshot(tmp_path, str(tmp_path / "cache"))
    output, cache, scratch = run_roads(tmp_path, root, diff_range, kwargs)
    assert SECRET not in output and OUTSIDE not in output
    answers = [json.loads(line) for line in output.splitlines()]
    assert len(answers) == (3 if kwargs else 4)
    for answer in answers:
        if "error" in answer:
            assert answer["error"] in CLEAR_ERRORS and answer["message"].strip(), answer
        elif answer["road"] != "raw":
            reasons = answer["answer"].get("coverage", {}).get("limit_reasons", [])
            assert "deadline" not in reasons and "cancelled" not in reasons, (answer["road"], reasons)
    after = snapshot(tmp_path, cache)
    assert {path for path in after if path not in before} == set(), "written outside the cache"
    assert os.listdir(scratch) == []
    assert not (tmp_path / "written-by-git").exists() and not (root / "x").exists()


def test_a_range_that_is_an_option_never_reaches_git_as_one(tmp_path):
    root, _, _ = ranges_case("")(tmp_path)
    for text in ("--output=../out", "-p", "--no-index", "HEAD..--output=x"):
        with pytest.raises(_tavolin.GitError) as raised:
            _tavolin.build_diff_context(str(root), text)
        assert str(raised.value) == f"invalid diff range: {text}"
    with pytest.raises(ValueError, match="NUL"):
        _tavolin.build_diff_context(str(root), "HEAD\x00--output=x")


@pytest.mark.parametrize("call", [_tavolin.build_diff_context, _tavolin.compute_scored_state])
def test_a_nul_in_the_root_or_range_is_refused_before_git(tmp_path, call):
    root, _, _ = ranges_case("")(tmp_path)
    for args in ((str(root) + "\x00elsewhere", ""), (str(root), "HEAD\x00--output=x")):
        with pytest.raises(ValueError, match="NUL"):
            call(*args)


def test_a_file_rewritten_while_it_is_read(tmp_path):
    root = two_commits(tmp_path / "repo", {"lib.py": "def helper():\n    return 0\n"},
                       {"lib.py": "def helper():\n    return 1\n"})
    texts = [f"def main():\n    return {i}\n" * (1 + i % 50) for i in range(8)]
    done = threading.Event()

    def rewrite():
        i = 0
        while not done.is_set():
            with open(root / "main.py", "w") as f:  # in place, not atomically: readers see torn texts
                f.write(texts[i % len(texts)])
            i += 1

    writer = threading.Thread(target=rewrite)
    writer.start()
    try:
        for _ in range(30):
            try:
                result = _tavolin.build_diff_context(str(root), "")
            except _tavolin.GitError as error:
                # git itself may die on a file truncated under its map: a clear error.
                assert str(error).startswith("git diff failed: ")
                continue
            assert "fragments" in result
            reasons = result.get("coverage", {}).get("limit_reasons", [])
            assert "deadline" not in reasons and "cancelled" not in reasons
    finally:
        done.set()
        writer.join()
