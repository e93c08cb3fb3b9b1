"""Configuration-file edges seen from outside the module.

Files in different directories (so that no sibling edge comes first) are
linked by the configuration builders: a configuration key to the code that
reads it, a Dockerfile and a CI workflow to the script they run, and a
Kubernetes workload to the ConfigMap it names.
"""
import json

import _tavolin
from repo_support import make_repo

FILES = {
    "config/settings.yaml": "database_url: postgres://db\n",
    "src/app.py": "import os\n\n\ndef connect():\n    return os.environ[\"DATABASE_URL\"]\n",
    "deploy/Dockerfile": "FROM python\nCOPY src/app.py /srv/\n",
    ".github/workflows/ci.yml": "jobs:\n  test:\n    steps:\n      - run: python src/app.py\n",
    "k8s/web/deploy.yaml": "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: web\nspec:\n  template:\n"
    "    spec:\n      containers:\n        - name: web\n          envFrom:\n            - configMapRef:\n"
    "                name: app-config\n",
    "k8s/config/cm.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: app-config\ndata:\n  a: b\n",
}


def edges_by_file(root):
    document = json.loads(_tavolin.graph_to_json_string(_tavolin.build_project_graph(str(root))))
    edges = {}
    for e in document["edges"]:
        pair = (e["source"].rsplit(":", 1)[0], e["target"].rsplit(":", 1)[0])
        edges[pair] = (e["weight"], e["category"])
    return edges


def test_configuration_files_link_what_they_name(tmp_path, monkeypatch):
    make_repo(tmp_path, FILES, "first")
    # The tag-based fallback links YAML files by their shared names and, running
    # first, gives such a pair its category; without it the configuration edges show alone.
    monkeypatch.setenv("TAVOLIN_DISABLE_BUILDERS", "tags")
    edges = edges_by_file(tmp_path)
    assert edges[("config/settings.yaml", "src/app.py")] == (0.35, "config_generic")
    assert edges[("src/app.py", "config/settings.yaml")] == (0.175, "config_generic")
    assert edges[("deploy/Dockerfile", "src/app.py")] == (0.65, "config")
    assert edges[(".github/workflows/ci.yml", "src/app.py")] == (0.6, "config")
    assert edges[("k8s/web/deploy.yaml", "k8s/config/cm.yaml")] == (0.7, "config")
    assert edges[("k8s/config/cm.yaml", "k8s/web/deploy.yaml")] == (0.7 * 0.45, "config")


def test_a_disabled_configuration_builder_links_nothing(tmp_path, monkeypatch):
    make_repo(tmp_path, FILES, "first")
    monkeypatch.setenv("TAVOLIN_DISABLE_BUILDERS", "configtocode,kubernetes,tags")
    edges = edges_by_file(tmp_path)
    assert edges.get(("config/settings.yaml", "src/app.py"), (0, None))[1] != "config_generic"
    assert edges.get(("k8s/web/deploy.yaml", "k8s/config/cm.yaml"), (0, None))[1] != "config"
    assert edges[("deploy/Dockerfile", "src/app.py")] == (0.65, "config")


# Kinds that only a builder reads: no language names them.
BUILDER_ONLY_FILES = {
    "chart/Chart.yaml": "apiVersion: v2\nname: app\nversion: 1.0.0\n",
    "chart/templates/lib/_helpers.tpl": '{{- define "app.labels" -}}\napp: web\n{{- end }}\n',
    "chart/templates/deploy.yaml": 'kind: Deployment\nmetadata:\n  labels:\n    {{ include "app.labels" . }}\n',
    "analysis/report.Rmd": "# Report\n\n```{r}\nsummary(cars)\n```\n",
    "tools/build.nims": "task build, \"Build\":\n  exec \"nim c src/app.nim\"\n",
    "mk/rules.mak": "all:\n\techo hi\n",
    "conf/config.make": "CFLAGS = -O2\n",
}


def test_files_only_a_builder_reads_are_cut_into_chunks(tmp_path, monkeypatch):
    make_repo(tmp_path, BUILDER_ONLY_FILES, "first")
    monkeypatch.setenv("TAVOLIN_DISABLE_BUILDERS", "tags")
    document = json.loads(_tavolin.graph_to_json_string(_tavolin.build_project_graph(str(tmp_path))))
    kinds = {node["path"]: node["kind"] for node in document["nodes"]}
    for path in ["chart/templates/lib/_helpers.tpl", "analysis/report.Rmd", "tools/build.nims", "mk/rules.mak",
                 "conf/config.make"]:
        assert kinds.get(path) == "chunk", path
        assert _tavolin.get_language_for_file(path) is None
    edges = edges_by_file(tmp_path)
    assert edges[("chart/templates/deploy.yaml", "chart/templates/lib/_helpers.tpl")] == (0.63, "config")
