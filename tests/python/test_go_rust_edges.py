"""Go and Rust semantic edges seen through build_project_graph: a changed
function's caller in another file is linked to it, so the context of a
change can reach the caller."""
import json

import pytest

import _tavolin
from repo_support import commit, init


GO_STORE = """package app

// Lookup answers the stored value of a key.
func Lookup(key string) string {
\tvalue := key + "!"
\treturn value
}
"""

GO_CALLER = """package app

import "fmt"

// Report prints what the store holds.
func Report() {
\tanswer := Lookup("k")
\tfmt.Println(answer)
}
"""

RUST_STORE = """/// The stored value of a key.
pub fn lookup(key: &str) -> String {
    let value = format!("{}!", key);
    value
}
"""

RUST_CALLER = """mod store;

/// Prints what the store holds.
fn report() {
    let answer = store::lookup("k");
    println!("{}", answer);
}
"""

# (language, changed file, its text, changed function, caller file, its text, caller)
FIXTURES = [
    ("go", "store/lookup.go", GO_STORE, "Lookup", "report/report.go", GO_CALLER, "Report"),
    ("rust", "src/store.rs", RUST_STORE, "lookup", "src/main.rs", RUST_CALLER, "report"),
]


def fixture_repo(root, changed, changed_text, caller, caller_text):
    init(root)
    commit(root, {changed: changed_text, caller: caller_text}, "first")
    commit(root, {changed: changed_text.replace('"!"', '"?"').replace('"{}!"', '"{}?"')}, "change the function")


def symbol_named(text, name):
    return text == name or text.endswith("." + name) or text.endswith("::" + name) or text.endswith(" " + name)


@pytest.mark.parametrize("language,changed,changed_text,function,caller,caller_text,calling", FIXTURES)
def test_the_caller_in_another_file_links_to_the_changed_function(
        tmp_path, language, changed, changed_text, function, caller, caller_text, calling):
    fixture_repo(tmp_path, changed, changed_text, caller, caller_text)
    document = json.loads(_tavolin.graph_to_json_string(_tavolin.build_project_graph(str(tmp_path))))
    nodes = {node["id"]: node for node in document["nodes"]}
    links = [
        edge for edge in document["edges"]
        if nodes[edge["source"]]["path"].endswith(caller) and symbol_named(nodes[edge["source"]]["symbol"], calling)
        and nodes[edge["target"]]["path"].endswith(changed) and symbol_named(nodes[edge["target"]]["symbol"], function)
    ]
    assert links, language
    assert all(edge["category"] == "semantic" for edge in links)


@pytest.mark.parametrize("language,changed,changed_text,function,caller,caller_text,calling", FIXTURES)
def test_the_context_of_a_changed_function_selects_its_caller(
        tmp_path, language, changed, changed_text, function, caller, caller_text, calling):
    fixture_repo(tmp_path, changed, changed_text, caller, caller_text)
    result = _tavolin.build_diff_context(str(tmp_path), "HEAD~1..HEAD")
    selected = [entry for entry in result["fragments"] if entry["path"].endswith(caller)]
    assert any(symbol_named(entry.get("symbol", ""), calling) for entry in selected), language
