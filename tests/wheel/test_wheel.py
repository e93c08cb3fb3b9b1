"""The wheel as a front end gets it: built by pip from this checkout, installed
into a fresh virtual environment of the build's interpreter with nothing else,
imported there and asked for an answer; its stubs checked against the module it
carries. The wheel packages what the main build compiled (its build tree and
build type), so the engine is not compiled a second time."""

import ast
import json
import os
import re
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
MAX_WHEEL_BYTES = 40 * 1024 * 1024
# What a manylinux policy lets a wheel take from the system it is installed on.
SYSTEM_LIBRARIES = re.compile(r"^(libc|libm|libstdc\+\+|libgcc_s|libpthread|libdl|librt|ld-linux-x86-64)\.so")


def run(args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args} failed:\n{done.stdout}\n{done.stderr}"
    return done.stdout


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheelhouse")
    run([sys.executable, "-m", "pip", "wheel", "--no-index", "--no-deps", "--no-cache-dir",
         "--disable-pip-version-check", "-w", str(out),
         f"--config-settings=build-dir={ROOT / 'build'}", "--config-settings=cmake.build-type=RelWithDebInfo",
         str(ROOT)])
    wheels = list(out.glob("*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


def fresh_venv(wheel, where):
    run([sys.executable, "-m", "venv", "--without-pip", str(where)])
    python = where / "bin" / "python"
    run([sys.executable, "-m", "pip", "--python", str(python), "install", "--no-index", "--no-deps",
         "--disable-pip-version-check", "-q", str(wheel)])
    return python


@pytest.fixture(scope="module")
def venv(wheel, tmp_path_factory):
    return fresh_venv(wheel, tmp_path_factory.mktemp("venv") / "env")


def site_packages(python):
    return Path(run([str(python), "-I", "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"]).strip())


@pytest.fixture(scope="module")
def fixture_repo(tmp_path_factory):
    """Two commits: the second changes a function, adds a caller, renames one file and deletes another."""
    repo = tmp_path_factory.mktemp("repo")
    git = ["git", "-C", str(repo), "-c", "user.name=t", "-c", "user.email=t@t"]
    run(["git", "init", "-q", str(repo)])
    (repo / "calc.py").write_text("def add(a, b):\n    return a + b\n")
    (repo / "old_name.py").write_text("def keep():\n    return 1\n")
    (repo / "gone.py").write_text("def gone():\n    return 2\n")
    run(git + ["add", "."])
    run(git + ["commit", "-qm", "add"])
    (repo / "calc.py").write_text("def add(a, b):\n    return a + b\n\n\ndef sub(a, b):\n    return a - b\n")
    (repo / "main.py").write_text("from calc import sub\n\nprint(sub(3, 1))\n")
    run(git + ["mv", "old_name.py", "new_name.py"])
    run(git + ["rm", "-q", "gone.py"])
    run(git + ["add", "."])
    run(git + ["commit", "-qm", "sub"])
    return repo


def run_isolated(python, code, tmp_path, *args, **settings):
    """Runs code in the venv's interpreter with no path from the environment and
    every engine cache in a temporary folder."""
    caches = tmp_path / "caches"
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "TAVOLIN_", "LD_"))}
    env.update(XDG_CACHE_HOME=str(caches), TAVOLIN_CACHE_DIR=str(caches / "hook"),
               TAVOLIN_TOKEN_CACHE_DIR=str(caches / "tokens"), **settings)
    return run([str(python), "-I", "-c", code, *args], env=env)


def test_one_wheel_under_the_size_limit_for_this_interpreter(wheel):
    tag = sysconfig.get_config_var("SOABI").split("-")[1]  # e.g. "313"
    assert wheel.stat().st_size < MAX_WHEEL_BYTES
    assert re.fullmatch(rf"tavolin-[0-9.]+-cp{tag}-cp{tag}-manylinux_2_\d+_x86_64\.whl", wheel.name), wheel.name


def test_wheel_carries_the_module_the_stubs_and_the_libraries(wheel):
    names = zipfile.ZipFile(wheel).namelist()
    carried = {name.split("/")[0] for name in names}
    assert "_tavolin-stubs" in carried and "tavolin.libs" in carried
    assert any(re.fullmatch(r"_tavolin\..*\.so", name) for name in names)
    libraries = {Path(name).name.split("-")[0] for name in names if name.startswith("tavolin.libs/")}
    assert {"libtbb", "libicuuc", "libicudata", "libpcre2"} <= libraries


def test_installed_module_needs_nothing_outside_the_environment_but_the_policy_libraries(venv):
    module = next(site_packages(venv).glob("_tavolin.*.so"))
    resolved = re.findall(r"^\s*(\S+) => (\S+)", run(["ldd", str(module)]), re.M)
    assert resolved
    for name, path in resolved:
        assert SYSTEM_LIBRARIES.match(name) or path.startswith(str(site_packages(venv) / "tavolin.libs")), \
            (name, path)
    sections = run(["readelf", "-S", "-W", str(module)])
    assert ".debug_info" not in sections and ".symtab" not in sections


def test_installed_module_answers_a_request_and_reports_the_distribution_version(venv, fixture_repo, tmp_path):
    code = """if True:
        import json, sys, importlib.metadata, _tavolin
        result = _tavolin.build_diff_context(sys.argv[1], "HEAD~1..HEAD")
        print(json.dumps({"file": _tavolin.__file__, "changed": result["changed_files"],
                          "symbols": sorted(f.get("symbol", "") for f in result["fragments"]),
                          "engine": result["provenance"]["engine"]["version"],
                          "distribution": importlib.metadata.version("tavolin"),
                          "names": sorted(n for n in dir(_tavolin) if not n.startswith("__"))}))
    """
    answer = json.loads(run_isolated(venv, code, tmp_path, str(fixture_repo)))
    assert answer["file"].startswith(str(site_packages(venv)))
    assert {"calc.py", "main.py"} <= set(answer["changed"])
    assert "sub" in answer["symbols"]
    assert answer["distribution"] == answer["engine"]
    built = run([sys.executable, "-I", "-c", "import json, sys; sys.path.insert(0, sys.argv[1]); import _tavolin; "
                 "print(json.dumps(sorted(n for n in dir(_tavolin) if not n.startswith('__'))))",
                 str(ROOT / "build" / "python")])
    assert answer["names"] == json.loads(built)


def stub_docstrings(stub_source):
    """Every name the stubs define at the top level (and in a class body, as
    "Class.name") mapped to its docstring, or None: a def's or class's own, a
    constant's the string that follows it."""
    found = {}

    def collect(body, prefix):
        for node, following in zip(body, body[1:] + [None]):
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                found[prefix + node.name] = ast.get_docstring(node)
                if isinstance(node, ast.ClassDef):
                    collect(node.body, node.name + ".")
            elif isinstance(node, (ast.AnnAssign, ast.Assign)):
                target = node.target if isinstance(node, ast.AnnAssign) else node.targets[0]
                text = following.value.value if isinstance(following, ast.Expr) and \
                    isinstance(following.value, ast.Constant) and isinstance(following.value.value, str) else None
                found[prefix + target.id] = text

    collect(ast.parse(stub_source).body, "")
    return found


def test_every_public_name_and_member_of_the_module_has_a_stub_docstring(venv, tmp_path):
    code = """if True:
        import json, _tavolin
        names = []
        for name in dir(_tavolin):
            value = getattr(_tavolin, name)
            if name.startswith("_"):
                continue
            names.append(name)
            if isinstance(value, type) and value.__module__ == "_tavolin":
                names += [name + "." + member for member in vars(value) if not member.startswith("_")]
        print(json.dumps(names))
    """
    public = json.loads(run_isolated(venv, code, tmp_path))
    docstrings = stub_docstrings((site_packages(venv) / "_tavolin-stubs" / "__init__.pyi").read_text())
    assert len(public) > 30
    assert [name for name in public if not docstrings.get(name)] == []
    # Every result type and the stub-only panic exception carry one too.
    assert [name for name, text in docstrings.items() if name.startswith("_") and "." not in name
            and name != "_T" and not text] == []


FRONT_END = Path(__file__).with_name("front_end.py")


# The front end's script, read by both type checkers against the fresh
# environment alone; pyright reads it in strict mode.
TYPE_CHECKERS = {
    "mypy": lambda venv, tmp: ["-m", "mypy", "--strict", "--python-executable", str(venv), "--no-incremental",
                               "--cache-dir", str(tmp / "mypy"), str(FRONT_END)],
    "pyright": lambda venv, tmp: ["-m", "pyright", "--pythonpath", str(venv), str(FRONT_END)],
}


@pytest.mark.parametrize("checker", sorted(TYPE_CHECKERS))
def test_a_front_end_using_every_function_passes_the_type_checker(venv, tmp_path, checker):
    env = dict(os.environ, PYRIGHT_PYTHON_IGNORE_WARNINGS="1")
    done = subprocess.run([sys.executable, *TYPE_CHECKERS[checker](venv, tmp_path)], capture_output=True, text=True,
                          cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_front_end_gets_what_the_stub_docstrings_promise(venv, fixture_repo, tmp_path):
    answers = json.loads(run_isolated(venv, FRONT_END.read_text(), tmp_path, str(fixture_repo)))
    assert "sub" in answers["symbols"] and "content" in answers["classes"]
    assert answers["full_latency"] == ["total_ms"] and answers["small_budget"] == 300
    assert answers["foreign_thread"] == ["PanicException"]
    assert answers["token_cancelled"] and "cancelled" in answers["cancelled_reasons"]
    assert (answers["symbol_error"], answers["event_error"], answers["range_error"]) == \
        ("LookupError", "ValueError", "GitError")
    assert answers["window"] == "4b825dc642cb6eb9a060e54bf8d69288fbee4904"  # no commit is 1000 weeks old
    assert answers["hook_answer"] is None
    log = (tmp_path / "caches" / "hook" / "tavolin" / "hook.log").read_text().splitlines()
    assert log[-1].split(" ")[2:6] == ["PreToolUse", "-", "-", "no-trigger"]
    assert answers["withheld"] == [".git/config"] and answers["secret"] and answers["language"] == "rust"
    assert answers["sanitized"] == ["key [REDACTED:aws_access_key] here", 1, ["aws_access_key"]]
    assert answers["hotspots"][0][1] == 0.5 and answers["mermaid"] == "graph LR"


def test_stubs_match_the_installed_module(venv, tmp_path):
    env = dict(os.environ, PYTHONPATH=str(site_packages(venv)), MYPY_CACHE_DIR=str(tmp_path / "mypy"))
    out = run([sys.executable, "-m", "mypy.stubtest", "_tavolin"], env=env, cwd=tmp_path)
    assert "Success" in out


# Two-line callers, checked by mypy against the fresh environment alone: the
# stubs must be found there and must catch a wrong argument.
CALLERS = [
    ('count_tokens("a b c") + 1', None),
    ('build_diff_context(".", "HEAD", paths=["a.py"])["fragments"][0]["path"].upper()', None),
    ("count_tokens(42)", 'Argument 1 to "count_tokens" has incompatible type "int"; expected "str"'),
    ('build_diff_context(".", "HEAD", budget_tokens="800")',
     'Argument "budget_tokens" to "build_diff_context" has incompatible type "str"; expected "int | None"'),
    ('build_diff_context(".", "HEAD")["latency"]["nope"]', 'TypedDict "_Latency" has no key "nope"'),
]


@pytest.mark.parametrize("call, error", CALLERS)
def test_mypy_uses_the_stubs_of_the_fresh_environment(venv, tmp_path, call, error):
    caller = tmp_path / "caller.py"
    caller.write_text(f"import _tavolin\nx = _tavolin.{call}\n")
    done = subprocess.run([sys.executable, "-m", "mypy", "--python-executable", str(venv), "--no-incremental",
                           "--cache-dir", str(tmp_path / "mypy"), str(caller)],
                          capture_output=True, text=True, cwd=tmp_path)
    if error is None:
        assert done.returncode == 0, done.stdout
    else:
        assert done.returncode == 1 and error in done.stdout, done.stdout


class StubShapes:
    """The TypedDicts of the stubs, read from their source, and a check that an
    answer has only declared keys, every required one, and values of the
    declared kinds: the part of the stubs that stubtest cannot see."""

    PLAIN = {"str": str, "int": int, "float": (float, int), "bool": bool}

    def __init__(self, stub_source):
        self.fields = {}
        for node in ast.parse(stub_source).body:
            if isinstance(node, ast.ClassDef) and any(getattr(b, "id", "") == "TypedDict" for b in node.bases):
                total = not any(k.arg == "total" and k.value.value is False for k in node.keywords)
                self.fields[node.name] = {
                    item.target.id: (item.annotation, total) for item in node.body if isinstance(item, ast.AnnAssign)}
            elif isinstance(node, ast.Assign) and getattr(node.value.func, "id", "") == "TypedDict":
                keys, values = node.value.args[1].keys, node.value.args[1].values
                self.fields[node.targets[0].id] = {k.value: (v, True) for k, v in zip(keys, values)}

    def check(self, value, annotation, where):
        if isinstance(annotation, ast.BinOp):  # X | None
            if value is None and getattr(annotation.right, "value", 0) is None:
                return
            return self.check(value, annotation.left, where)
        if isinstance(annotation, ast.Subscript):
            outer, inner = annotation.value.id, annotation.slice
            if outer == "NotRequired":
                return self.check(value, inner, where)
            if outer == "Literal":
                options = inner.elts if isinstance(inner, ast.Tuple) else [inner]
                assert value in [o.value for o in options], (where, value)
                return
            if outer == "list":
                assert isinstance(value, list), (where, value)
                for i, item in enumerate(value):
                    self.check(item, inner, f"{where}[{i}]")
                return
            if outer == "dict":
                assert isinstance(value, dict), (where, value)
                for key, item in value.items():
                    self.check(item, inner.elts[1], f"{where}[{key!r}]")
                return
        name = annotation.id
        if name in self.fields:
            return self.check_dict(value, name, where)
        if name in self.PLAIN:
            assert isinstance(value, self.PLAIN[name]), (where, value)

    def check_dict(self, value, name, where):
        assert isinstance(value, dict), (where, value)
        declared = self.fields[name]
        assert set(value) <= set(declared), (where, set(value) - set(declared))
        for key, (annotation, total) in declared.items():
            optional = not total or (isinstance(annotation, ast.Subscript) and annotation.value.id == "NotRequired")
            if key in value:
                self.check(value[key], annotation, f"{where}.{key}")
            else:
                assert optional, f"{where} lacks the required key {key!r}"


def test_answers_have_the_shapes_the_stubs_declare(venv, fixture_repo, tmp_path):
    code = """if True:
        import json, sys, _tavolin
        root = sys.argv[1]
        state = _tavolin.compute_scored_state(root, "HEAD~1..HEAD")
        graph = _tavolin.build_project_graph(root)
        print(json.dumps({
            "_DiffContext": [_tavolin.build_diff_context(root, "HEAD~1..HEAD"),
                             _tavolin.build_diff_context(root, "HEAD~1..HEAD", full=True, no_content=True),
                             _tavolin.select_with_params(state, budget_tokens=200)],
            "_GraphSummary": [_tavolin.graph_summary(graph, level=level) for level in ("fragment", "file")]}))
    """
    answers = json.loads(run_isolated(venv, code, tmp_path, str(fixture_repo), TAVOLIN_PROVENANCE="full"))
    shapes = StubShapes((site_packages(venv) / "_tavolin-stubs" / "__init__.pyi").read_text())
    for name, values in answers.items():
        for i, value in enumerate(values):
            shapes.check_dict(value, name, f"{name}#{i}")
    first = answers["_DiffContext"][0]
    assert {"renamed_files", "deleted_files", "provenance", "commit_message"} <= set(first)
    assert {"effective_config", "resource_limits", "selection"} <= set(first["provenance"])


def test_the_source_distribution_builds_the_same_wheel(wheel, venv, fixture_repo, tmp_path):
    """python -m build makes the source distribution; pip builds the wheel
    from it (compiling the engine once more, in Release); installed in a
    fresh environment it is the checkout's wheel: the same files, metadata
    and stubs, and the same answer, its source revision included."""
    run([sys.executable, "-m", "build", "--sdist", "--outdir", str(tmp_path / "sdist"), str(ROOT)])
    sdists = list((tmp_path / "sdist").glob("tavolin-*.tar.gz"))
    assert len(sdists) == 1, sdists
    # The engine's compile, with as many jobs as the main build's; ccache,
    # where a build uses it, keys on paths relative to the temporary folder
    # that pip unpacks the source distribution in.
    env = dict(os.environ, CCACHE_BASEDIR=tempfile.gettempdir())
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 4))
    run([sys.executable, "-m", "pip", "wheel", "--no-index", "--no-deps", "--no-cache-dir",
         "--disable-pip-version-check", "-w", str(tmp_path / "wheelhouse"), str(sdists[0])], env=env)
    rebuilt = list((tmp_path / "wheelhouse").glob("*.whl"))
    assert [w.name for w in rebuilt] == [wheel.name]

    def contents(path):
        archive = zipfile.ZipFile(path)
        names = sorted(archive.namelist())
        texts = {name: archive.read(name) for name in names if name.endswith(("METADATA", ".pyi"))}
        return names, texts

    assert contents(rebuilt[0]) == contents(wheel)
    code = """if True:
        import json, sys, _tavolin
        answer = _tavolin.build_diff_context(sys.argv[1], "HEAD~1..HEAD")
        del answer["latency"]
        print(json.dumps(answer, sort_keys=True))
    """
    python = fresh_venv(rebuilt[0], tmp_path / "env")
    from_sdist = json.loads(run_isolated(python, code, tmp_path, str(fixture_repo)))
    assert from_sdist == json.loads(run_isolated(venv, code, tmp_path, str(fixture_repo)))
    assert from_sdist["provenance"]["engine"]["build"] != "0" * 40
