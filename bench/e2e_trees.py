"""The end-to-end benchmark's repositories: unpacked registry packages side by
side in one git repository, a synthetic history of grouped edits on top (so
that co-change has something to find), and the changes the benchmark makes:
Python functions whose bodies get one more line, chosen among functions that
other files call (found by name and import). The Go tree is an application
module with the modules it builds with under vendor/, as `go mod vendor` lays
them out; its changes are exported Go functions that other files of the
application call through their package. The language-family trees are a JVM
tree of Maven source jars (Java and Kotlin), a C++ tree of Debian's header
packages and a Rust tree of crates; their changes are functions, found by their
declaration line, whose name other files of the tree call.
"""
import ast
import os
import random
import re
import shutil
import subprocess

# Packages of each tree, as the ids of deps/deps.lock's bench-tree and polyglot-tree
# lines (both fetched by "tools/setup.sh bench"). The smallest is one registry package,
# where the fixed cost of a request outweighs the work on the change.
TREES = {
    "250": ["dbt-core-1.12.6"],
    "1k": ["networkx-3.7", "pytest-9.2.0"],
    "4k": ["networkx-3.7", "pytest-9.2.0", "sympy-1.14.0", "three-0.187.0"],
    "16k": ["networkx-3.7", "pytest-9.2.0", "sympy-1.14.0", "three-0.187.0", "django-6.1.3", "date-fns-4.4.0"],
}
# The Go tree: the application's package id, then each vendored package id with its module path.
GO_TREES = {
    "go15k": ("prometheus-0.305.0", {
        "aws-sdk-go-1.55.8": "github.com/aws/aws-sdk-go",
        "client-go-0.34.1": "k8s.io/client-go",
        "k8s-api-0.34.1": "k8s.io/api",
        "apimachinery-0.34.1": "k8s.io/apimachinery",
        "grpc-1.75.1": "google.golang.org/grpc",
        "gogo-protobuf-1.3.2": "github.com/gogo/protobuf",
        "otel-1.38.0": "go.opentelemetry.io/otel",
        "x-sys-0.36.0": "golang.org/x/sys",
    }),
}
TREES.update({name: [app, *vendored] for name, (app, vendored) in GO_TREES.items()})
# The language-family trees: their packages (as for TREES) and the suffixes of the
# files their history edits and their changes are made in.
FAMILY_TREES = {
    "jvm4k": (["lucene-core-9.12.3", "lucene-analysis-common-9.12.3", "jackson-databind-2.23.0",
               "commons-collections4-4.6.0", "kotlin-stdlib-2.4.21",
               "kotlinx-coroutines-core-jvm-1.11.0", "kotlinx-serialization-core-jvm-1.12.0",
               "kotlinx-serialization-json-1.12.0", "ktor-server-core-jvm-3.5.2", "ktor-client-core-jvm-3.5.2",
               "ktor-http-jvm-3.5.2", "ktor-utils-jvm-3.5.2", "okhttp-jvm-5.5.1", "wire-schema-jvm-7.1.2",
               "wire-runtime-jvm-7.1.2"], (".java", ".kt")),
    "cpp4k": (["eigen3-3.4.0", "abseil-20220623.1", "glm-0.9.9.8", "range-v3-0.12.0", "poco-1.11.0", "dlib-19.24",
               "cereal-1.3.2", "spdlog-1.10.0"], (".h", ".hpp", ".hh", ".hxx", ".cc", ".cpp", ".cxx", ".ipp", ".inl")),
    "rust4k": (["tokio-1.55.0", "rustix-1.1.7", "libc-0.2.192", "syn-2.0.119", "nix-0.30.1", "hyper-1.13.1",
                "regex-automata-0.4.19", "chrono-0.4.46", "serde_json-1.0.157", "diesel-2.4.1", "diesel_derives-2.4.1",
                "winnow-0.7.15", "clap_builder-4.6.10", "futures-util-0.3.34", "rayon-1.12.0", "rayon-core-1.13.0",
                "jiff-1.1.1", "memchr-2.8.4", "bitflags-2.13.2", "darling_core-0.24.1", "portable-atomic-1.15.0",
                "pin-project-lite-0.2.19"], (".rs",)),
}
TREES.update({name: packages for name, (packages, _) in FAMILY_TREES.items()})
# The folder of a package that a tree takes (a Debian package's headers), when not all of it.
PACKAGE_DIRS = {package: "usr/include" for package in FAMILY_TREES["cpp4k"][0]}
HISTORY_COMMITS = 60
# Never read by the engine or the peer: not worth committing.
SKIPPED = (".so", ".a", ".o", ".pyc", ".zip", ".gz", ".png", ".jpg", ".gif", ".exe", ".dll", ".whl", ".jar",
           ".mo", ".ico", ".woff", ".woff2", ".ttf", ".glb", ".hdr", ".ktx2", ".wasm", ".bin")
SOURCE_SUFFIXES = (".py", ".js", ".mjs", ".cjs", ".ts", ".go")
TEST_PATH = re.compile(r"(^|/)(tests?|testing)/|(^|/)test_[^/]*\.py$|_test\.(py|go)$|(^|/)conftest\.py$")
GIT_ENV = {"GIT_AUTHOR_NAME": "bench", "GIT_AUTHOR_EMAIL": "bench@example.com", "GIT_COMMITTER_NAME": "bench",
           "GIT_COMMITTER_EMAIL": "bench@example.com"}


def git(root, *args, stamp=0):
    date = f"{1700000000 + stamp * 3600} +0000"
    env = dict(os.environ, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date, **GIT_ENV)
    return subprocess.run(["git", "-C", root, *args], check=True, capture_output=True, env=env).stdout


def is_test(path):
    return bool(TEST_PATH.search(path))


def tracked_files(root):
    return [p.decode("utf-8", "surrogateescape") for p in git(root, "ls-files", "-z").split(b"\0") if p]


def copy_package(source, target):
    for directory, subdirs, names in os.walk(source):
        subdirs[:] = sorted(d for d in subdirs if d not in ("__pycache__", ".git"))
        for name in sorted(names):
            path = os.path.join(directory, name)
            if name == ".ok" or name.lower().endswith(SKIPPED) or os.path.islink(path) or not os.path.isfile(path):
                continue
            copy = os.path.join(target, os.path.relpath(path, source))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copyfile(path, copy)


def append_line(root, relative, text):
    path = os.path.join(root, relative)
    with open(path, "a", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)


def synthetic_history(root, files, suffixes=SOURCE_SUFFIXES):
    """Commits that touch two to four source files of one directory together."""
    by_directory = {}
    for relative in files:
        if relative.endswith(suffixes):
            by_directory.setdefault(os.path.dirname(relative), []).append(relative)
    groups = sorted(d for d, members in by_directory.items() if len(members) >= 3)
    rng = random.Random(24)
    # A few directories get most of the edits, as real histories do.
    hot = rng.sample(groups, min(len(groups), 12))
    for n in range(HISTORY_COMMITS):
        members = by_directory[rng.choice(hot)]
        for relative in rng.sample(members, rng.randint(2, min(4, len(members)))):
            comment = "#" if relative.endswith(".py") else "//"
            append_line(root, relative, f"\n{comment} revision {n}\n")
        git(root, "commit", "-q", "-am", f"Revise together, step {n}", stamp=n + 1)


def lay_out_go_tree(sources, tree, root):
    """The application at the top, every other module under vendor/<module path>,
    committed (the application's own ignore line for vendor/ dropped)."""
    app, vendored = tree
    copy_package(os.path.join(sources, app), root)
    shutil.rmtree(os.path.join(root, "vendor"), ignore_errors=True)
    ignore = os.path.join(root, ".gitignore")
    if os.path.isfile(ignore):
        with open(ignore, encoding="utf-8", errors="surrogateescape") as f:
            kept = [line for line in f.read().split("\n") if line.strip().strip("/") != "vendor"]
        with open(ignore, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(kept))
    for package, module in sorted(vendored.items()):
        copy_package(os.path.join(sources, package), os.path.join(root, "vendor", module))
    with open(os.path.join(root, "vendor", "modules.txt"), "w") as f:
        f.writelines(f"# {module}\n## explicit\n" for _, module in sorted(vendored.items()))


def make_tree(sources, size, root):
    """The repository of one size in `root` (one made before is reset to its
    base); returns its tracked files."""
    if os.path.isdir(os.path.join(root, ".git")):
        git(root, "checkout", "-q", "-f", "base")
        git(root, "clean", "-qfdx")
        return tracked_files(root)
    os.makedirs(root)
    if size in GO_TREES:
        lay_out_go_tree(sources, GO_TREES[size], root)
    else:
        for package in TREES[size]:
            copy_package(os.path.join(sources, package, PACKAGE_DIRS.get(package, "")), os.path.join(root, package))
    git(root, "init", "-q")
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", "Import the packages")
    files = tracked_files(root)
    synthetic_history(root, files, FAMILY_TREES[size][1] if size in FAMILY_TREES else SOURCE_SUFFIXES)
    git(root, "tag", "base")
    return files


def read_through(root):
    """Reads every file of the tree and of its git folder once, so that a cold
    run of either tool starts with its own caches empty but the system's page
    cache alike, whatever ran on the machine since the tree was made."""
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    while f.read(1 << 20):
                        pass


# Callers by name and import.

def module_names(files):
    """Dotted module name of every Python file, from the top of its package."""
    present = set(files)
    names = {}
    for relative in files:
        if not relative.endswith(".py"):
            continue
        parts = relative[:-3].split("/")
        start = len(parts) - 1
        while start > 0 and "/".join(parts[:start]) + "/__init__.py" in present:
            start -= 1
        dotted = parts[start:]
        if dotted[-1] == "__init__":
            dotted = dotted[:-1]
        if dotted:
            names[".".join(dotted)] = relative
    return names


def parse(root, relative):
    try:
        with open(os.path.join(root, relative), "rb") as f:
            return ast.parse(f.read())
    except (SyntaxError, ValueError, RecursionError):
        return None


def own_package(relative, modules_by_file):
    dotted = modules_by_file.get(relative, "")
    return dotted if relative.endswith("__init__.py") else dotted.rpartition(".")[0]


def resolve_from(node, relative, modules_by_file):
    """The absolute module a from-import names."""
    base = node.module or ""
    if not node.level:
        return base
    package = own_package(relative, modules_by_file).split(".")
    package = package[:len(package) - (node.level - 1)] if node.level > 1 else package
    return ".".join(p for p in package + ([base] if base else []) if p)


def import_bindings(tree, relative, modules, modules_by_file):
    """Local name -> ("module", dotted) or ("name", module, function)."""
    bindings = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                if alias.asname:
                    bindings[alias.asname] = ("module", alias.name)
                else:
                    head = alias.name.split(".")[0]
                    bindings[head] = ("module", head)
        elif isinstance(node, ast.ImportFrom):
            base = resolve_from(node, relative, modules_by_file)
            for alias in node.names:
                local = alias.asname or alias.name
                if f"{base}.{alias.name}" in modules:
                    bindings[local] = ("module", f"{base}.{alias.name}")
                else:
                    bindings[local] = ("name", base, alias.name)
    return bindings


def dotted_name(node):
    parts = []
    while isinstance(node, ast.Attribute):
        parts.append(node.attr)
        node = node.value
    if isinstance(node, ast.Name):
        parts.append(node.id)
        return list(reversed(parts))
    return None


def called_functions(tree, bindings):
    """(module, function) of every call that the imports resolve."""
    called = set()
    for node in ast.walk(tree):
        if not isinstance(node, ast.Call):
            continue
        parts = dotted_name(node.func)
        if not parts or parts[0] not in bindings:
            continue
        binding = bindings[parts[0]]
        if binding[0] == "name" and len(parts) == 1:
            called.add((binding[1], binding[2]))
        elif binding[0] == "module" and len(parts) >= 2:
            called.add((".".join([binding[1]] + parts[1:-1]), parts[-1]))
    return called


def package_reexports(tree, relative, modules, modules_by_file):
    """What a module passes on from others: name -> (module, name), "*" -> star-imported modules."""
    passed = {"*": []}
    for node in tree.body:
        if not isinstance(node, ast.ImportFrom):
            continue
        base = resolve_from(node, relative, modules_by_file)
        for alias in node.names:
            if alias.name == "*":
                passed["*"].append(base)
            elif f"{base}.{alias.name}" not in modules:
                passed[alias.asname or alias.name] = (base, alias.name)
    return passed


def defining(key, definitions, reexports, depth=0):
    """The (module, function) that defines what `key` names, through re-exports."""
    if key in definitions:
        return key
    if depth > 6 or key[0] not in reexports:
        return None
    passed = reexports[key[0]]
    if key[1] in passed:
        return defining(passed[key[1]], definitions, reexports, depth + 1)
    for module in passed["*"]:
        found = defining((module, key[1]), definitions, reexports, depth + 1)
        if found:
            return found
    return None


GO_IMPORT = re.compile(r'^\s*(?:\w+\s+|\.\s+|_\s+)?"([^"]+)"', re.M)
GO_PACKAGE = re.compile(r"^package\s+(\w+)", re.M)
GO_FUNCTION = re.compile(r"^func\s+([A-Z]\w*)\s*\([^\n]*\{\s*$", re.M)


def read_text(root, relative):
    with open(os.path.join(root, relative), encoding="utf-8", errors="surrogateescape") as f:
        return f.read()


def go_functions_with_callers(root, files):
    """Exported top-level functions of the application (vendor/ left out) that
    other application files call as package.Name through an import of its
    directory; the same dicts as functions_with_callers."""
    app = [f for f in files if f.endswith(".go") and not f.startswith("vendor/")]
    texts = {f: read_text(root, f) for f in app}
    found = []
    for relative in sorted(app):
        if is_test(relative):
            continue
        package = GO_PACKAGE.search(texts[relative])
        if not package:
            continue
        directory = os.path.dirname(relative)
        for match in GO_FUNCTION.finditer(texts[relative]):
            name, body_line = match.group(1), texts[relative].count("\n", 0, match.end()) + 2
            call = f"{package.group(1)}.{name}("
            others = sorted(f for f in app if os.path.dirname(f) != directory and call in texts[f]
                            and any(i.endswith("/" + directory) for i in GO_IMPORT.findall(texts[f])))
            code = [c for c in others if not is_test(c)]
            if code:
                found.append({"file": relative, "function": name, "body_line": body_line, "indent": 1,
                              "callers": code, "tests": [c for c in others if is_test(c)]})
    return found


def functions_with_callers(root, files):
    """Module-level functions that other files call: a list of dicts with the
    file, the function, the line its body starts on, its caller files and the
    test files among the callers."""
    modules = module_names(files)
    modules_by_file = {f: m for m, f in modules.items()}
    definitions, callers, reexports = {}, {}, {}
    for relative in modules.values():
        tree = parse(root, relative)
        if tree is None:
            continue
        for node in tree.body:
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.body[0].lineno > node.lineno:
                definitions[(modules_by_file[relative], node.name)] = (relative, node.body[0].lineno,
                                                                       node.body[0].col_offset)
        bindings = import_bindings(tree, relative, modules, modules_by_file)
        reexports[modules_by_file[relative]] = package_reexports(tree, relative, modules, modules_by_file)
        for key in called_functions(tree, bindings):
            callers.setdefault(key, set()).add(relative)
    resolved = {}
    for key, files_calling in callers.items():
        target = defining(key, definitions, reexports)
        if target is not None:
            resolved.setdefault(target, set()).update(files_calling)
    found = []
    for key, (relative, body_line, indent) in sorted(definitions.items()):
        others = sorted(c for c in resolved.get(key, ()) if c != relative)
        code = [c for c in others if not is_test(c)]
        if not code:
            continue
        found.append({"file": relative, "function": key[1], "body_line": body_line, "indent": indent,
                      "callers": code, "tests": [c for c in others if is_test(c)]})
    return found


# A function's declaration on one line that opens its body, by file suffix: the
# name is the last group. A name shorter than MIN_NAME, or called from more
# than MAX_CALLERS files, names too many things to find its callers by text.
DECLARATIONS = {
    (".java",): re.compile(r"^( *)public\s+(?:static\s+|final\s+|synchronized\s+)*[\w<>\[\],.? ]+\s+([a-z]\w*)"
                           r"\s*\([^;{}]*\)\s*(?:throws\s+[\w., ]+)?\{\s*$", re.M),
    (".kt",): re.compile(r"^( *)(?:public\s+|internal\s+|inline\s+|override\s+|open\s+|suspend\s+|operator\s+)*"
                         r"fun\s+(?:<[^>]*>\s*)?(?:[\w.<>]+\.)?([a-z]\w*)\s*\([^{}]*\)\s*(?::\s*[^={}]+)?\{\s*$", re.M),
    FAMILY_TREES["cpp4k"][1]: re.compile(r"^( *)(?:inline\s+|static\s+|constexpr\s+|virtual\s+)*[A-Za-z_][\w:<>,*& ]*"
                                         r"[\s*&]([A-Za-z_]\w*)\s*\([^;{}()]*\)\s*(?:const\s*)?(?:noexcept\s*)?"
                                         r"\{\s*$", re.M),
    (".rs",): re.compile(r"^( *)(?:pub(?:\([\w:]+\))?\s+)?(?:const\s+|async\s+|unsafe\s+)*fn\s+([a-z_]\w*)"
                         r"\s*(?:<[^>]*>)?\s*\([^{}]*\)\s*(?:->\s*[^{};]+)?\{\s*$", re.M),
}
NOT_NAMES = {"if", "for", "while", "switch", "return", "catch", "sizeof", "else", "do", "case"}
MIN_NAME, MAX_CALLERS = 5, 40
# The statement a change puts at the top of a body, by file suffix.
PROBES = {".go": "_ = {}", ".java": "int benchProbe = {};", ".kt": "val benchProbe = {}", ".rs": "let _ = {};"}
C_PROBE = "(void){};"
CALL = re.compile(r"\b([A-Za-z_]\w*)\s*\(")


def declared_functions_with_callers(root, files, suffixes):
    """Functions of the tree's own languages declared on one line that other
    files call by name; the same dicts as functions_with_callers."""
    sources = [f for f in files if f.endswith(suffixes)]
    texts = {f: read_text(root, f) for f in sources}
    called_in = {}
    for relative, text in texts.items():
        for name in set(CALL.findall(text)):
            called_in.setdefault(name, []).append(relative)
    found = []
    for relative in sorted(sources):
        if is_test(relative):
            continue
        pattern = next(p for s, p in DECLARATIONS.items() if relative.endswith(s))
        for match in pattern.finditer(texts[relative]):
            name = match.group(2)
            others = sorted(f for f in called_in.get(name, ()) if f != relative)
            if name in NOT_NAMES or len(name) < MIN_NAME or not 0 < len(others) <= MAX_CALLERS:
                continue
            code = [c for c in others if not is_test(c)]
            if code:
                found.append({"file": relative, "function": name,
                              "body_line": texts[relative].count("\n", 0, match.end()) + 2,
                              "indent": len(match.group(1)) + 4, "callers": code,
                              "tests": [c for c in others if is_test(c)]})
    return found


def changeable_functions(size, root, files):
    """The functions a tree's changes are made in."""
    if size in GO_TREES:
        return go_functions_with_callers(root, files)
    if size in FAMILY_TREES:
        return declared_functions_with_callers(root, files, FAMILY_TREES[size][1])
    return functions_with_callers(root, files)


def change_body(root, function, marker):
    """One more statement at the top of the function's body."""
    path = os.path.join(root, function["file"])
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    suffix = os.path.splitext(function["file"])[1]
    if suffix == ".go":
        lines.insert(function["body_line"] - 1, "\t" * function["indent"] + PROBES[suffix].format(marker))
    elif suffix == ".py":
        lines.insert(function["body_line"] - 1, " " * function["indent"] + f"_bench_probe = {marker}")
    else:
        lines.insert(function["body_line"] - 1, " " * function["indent"] + PROBES.get(suffix, C_PROBE).format(marker))
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines))


def commit_changes(root, functions, message):
    """Changes every function's body (at most one per file) as one commit on the base."""
    git(root, "checkout", "-q", "-f", "base")
    for n, function in enumerate(functions):
        change_body(root, function, n)
    git(root, "commit", "-q", "-am", message, stamp=HISTORY_COMMITS + 1)
    return "HEAD~1..HEAD"


def one_per_file(functions, count, rng):
    """`count` functions from as many distinct files."""
    chosen, seen = [], set()
    for function in rng.sample(functions, len(functions)):
        if function["file"] not in seen:
            seen.add(function["file"])
            chosen.append(function)
            if len(chosen) == count:
                break
    return chosen
