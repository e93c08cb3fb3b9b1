"""The JVM builder seen through build_project_graph."""
import json
import subprocess

import _tavolin


def make_repo(root, files):
    for relative, text in files.items():
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    for args in (["init", "-q", "-b", "main"], ["add", "-A"],
                 ["-c", "user.name=Tester", "-c", "user.email=tester@example.com", "-c", "commit.gpgsign=false",
                  "commit", "-q", "-m", "files"]):
        subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True)


def semantic_edges(root):
    document = json.loads(_tavolin.graph_to_json_string(_tavolin.build_project_graph(str(root))))
    return {(e["source"].split(":")[0], e["target"].split(":")[0])
            for e in document["edges"] if e["category"] == "semantic"}


def test_java_imports_and_kotlin_and_scala_supertypes(tmp_path):
    make_repo(tmp_path, {
        "src/shop/model/Widget.java": "package shop.model;\n\npublic class Widget {\n}\n",
        "src/app/Main.java": "package app;\n\nimport shop.model.Widget;\n\nclass Main {\n}\n",
        "k/Base.kt": "package k\n\nopen class Base\n",
        "k/Child.kt": "package k2\n\nclass Child : Base() {\n}\n",
        "s/Shape.scala": "package s\n\ntrait Shape\n",
        "s/Circle.scala": "package t\n\nclass Circle extends Shape\n",
    })
    edges = semantic_edges(tmp_path)
    assert ("src/app/Main.java", "src/shop/model/Widget.java") in edges
    assert ("k/Child.kt", "k/Base.kt") in edges
    assert ("s/Circle.scala", "s/Shape.scala") in edges
