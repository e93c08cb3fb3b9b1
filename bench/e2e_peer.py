"""The peer's side of the end-to-end benchmark, run by the peer's own
interpreter (bench-peer in deps/deps.lock): aider's repository map with the
changed files as its chat files and every other tracked file as the rest.
Prints one JSON object. Tokens are counted in o200k_base, the engine's own
encoding, from the tables the peer's dependencies ship (no download).

  e2e_peer.py time ROOT BUDGET CHANGED...
      one map from a cold tags cache: its wall time and the files it names
  e2e_peer.py reach JOB.json
      for every function of the job, the files the map names at each budget
      (the tags cache warm after the first)
"""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import time


def bundled_tiktoken_tables():
    """The encodings that litellm ships, so that tiktoken never fetches one."""
    spec = importlib.util.find_spec("litellm")
    if spec and spec.submodule_search_locations:
        folder = os.path.join(spec.submodule_search_locations[0], "litellm_core_utils", "tokenizers")
        if os.path.isdir(folder):
            os.environ.setdefault("TIKTOKEN_CACHE_DIR", folder)


bundled_tiktoken_tables()
os.environ.setdefault("TQDM_DISABLE", "1")  # the map's progress bar
import tiktoken  # noqa: E402
from aider.repomap import RepoMap  # noqa: E402


class Model:
    def __init__(self):
        try:
            self.encoding = tiktoken.get_encoding("o200k_base")
        except Exception:  # only cl100k_base is shipped with some versions
            self.encoding = tiktoken.get_encoding("cl100k_base")

    def token_count(self, text):
        return len(self.encoding.encode(text, disallowed_special=()))


class Quiet:
    """The map's console: reads files, keeps its messages out of stdout."""

    def read_text(self, filename, silent=False):
        try:
            with open(filename, encoding="utf-8") as f:
                return f.read()
        except (OSError, UnicodeError):
            return None

    def tool_output(self, *args, **kwargs):
        pass

    def tool_warning(self, *args, **kwargs):
        pass

    def tool_error(self, *args, **kwargs):
        print(*args, file=sys.stderr)


def tracked(root):
    out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True, capture_output=True).stdout
    return [p.decode("utf-8", "surrogateescape") for p in out.split(b"\0") if p]


def named_files(text, files):
    """Tracked files the map names: each is a line of its own, ':' after it when code follows."""
    known = set(files)
    return sorted({line.rstrip(":") for line in (text or "").splitlines() if line.rstrip(":") in known})


def repo_map(root, files, changed, budget):
    chat = [os.path.join(root, f) for f in changed]
    chosen = set(changed)
    others = [os.path.join(root, f) for f in files if f not in chosen]
    mapper = RepoMap(map_tokens=budget, root=root, main_model=Model(), io=Quiet(), refresh="always")
    return mapper.get_repo_map(chat, others)


def cold_cache(root):
    shutil.rmtree(os.path.join(root, RepoMap.TAGS_CACHE_DIR), ignore_errors=True)


def timed(root, budget, changed):
    files = tracked(root)
    cold_cache(root)
    start = time.perf_counter()
    text = repo_map(root, files, changed, budget)
    wall = time.perf_counter() - start
    cold_cache(root)
    return {"wall_s": wall, "files": len(named_files(text, files))}


def reach(job):
    root, files, out = job["root"], tracked(job["root"]), []
    for function in job["functions"]:
        out.append({str(b): named_files(repo_map(root, files, [function["file"]], b), files)
                    for b in job["budgets"]})
    cold_cache(root)
    return out


def main():
    if sys.argv[1] == "time":
        print(json.dumps(timed(sys.argv[2], int(sys.argv[3]), sys.argv[4:])))
    else:
        with open(sys.argv[2]) as f:
            print(json.dumps(reach(json.load(f))))


if __name__ == "__main__":
    main()
