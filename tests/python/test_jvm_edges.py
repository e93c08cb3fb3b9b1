"""The JVM builder seen through build_project_graph."""
from edge_repo_support import make_repo, semantic_edges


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
