"""get_language_for_file, and the grammar entry points the module exports."""
import ctypes

import pytest

import _tavolin

GRAMMARS = ["bash", "c", "c_sharp", "clojure", "cmake", "cpp", "css", "dart", "elixir", "erlang", "go", "graphql",
            "groovy", "haskell", "hcl", "html", "java", "javascript", "json", "julia", "lua", "make", "nix", "objc",
            "ocaml", "php", "prisma", "python", "r", "ruby", "rust", "scala", "svelte", "swift", "tsx",
            "typescript", "yaml", "zig"]


@pytest.mark.parametrize("path, expected", [
    ("src/app/Main.PY", "python"),
    ("x.H", "c"),
    ("BUILD", "bazel"),
    ("build", None),
    ("Makefile", "makefile"),
    ("rules.mk", "make"),
    ("src/main.rs", "rust"),
    ("README", None),
    ("weird.unknownext", None),
    ("a/..", None),
    ("", None),
])
def test_get_language_for_file(path, expected):
    assert _tavolin.get_language_for_file(path) == expected
    assert _tavolin.get_language_for_file(path=path) == expected


def test_get_language_for_file_argument_errors():
    with pytest.raises(TypeError) as info:
        _tavolin.get_language_for_file(b"x.py")
    assert info.value.__notes__ == ["while processing 'path'"]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'path'"):
        _tavolin.get_language_for_file()


def test_grammar_entry_points_are_exported():
    module = ctypes.CDLL(_tavolin.__file__)
    for name in GRAMMARS:
        assert getattr(module, "tree_sitter_" + name) is not None
    assert module.vemra_tree_sitter_kotlin is not None
    with pytest.raises(AttributeError):
        module.tree_sitter_kotlin
