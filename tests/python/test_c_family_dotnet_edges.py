"""The C-family and .NET builders seen through build_project_graph."""
from edge_repo_support import make_repo, semantic_edges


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
