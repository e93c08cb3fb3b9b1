"""The C-family and .NET builders seen through build_project_graph."""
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


def test_includes_and_header_source_pairs(tmp_path):
    make_repo(tmp_path, {
        "src/app.c": '#include "util.h"\n\nint main(void) {\n  return 0;\n}\n',
        "src/util.h": "int util_run(int x);\n",
        "src/util.c": "int util_run(int x) {\n  return x;\n}\n",
    })
    edges = semantic_edges(tmp_path)
    assert ("src/app.c", "src/util.h") in edges
    assert ("src/app.c", "src/util.c") in edges
    assert ("src/util.h", "src/util.c") in edges


def test_base_types_and_partial_classes(tmp_path):
    make_repo(tmp_path, {
        "Models/Shape.cs": "namespace App.Models\n{\n    public class Shape\n    {\n    }\n}\n",
        "Models/Circle.cs": "namespace Other\n{\n    public class Circle : Shape\n    {\n    }\n}\n",
        "Ui/Form.cs": "public partial class Form\n{\n}\n",
        "Ui/Form.Designer.cs": "public partial class Form\n{\n}\n",
    })
    edges = semantic_edges(tmp_path)
    assert ("Models/Circle.cs", "Models/Shape.cs") in edges
    assert ("Ui/Form.cs", "Ui/Form.Designer.cs") in edges
    assert ("Ui/Form.Designer.cs", "Ui/Form.cs") in edges
