"""Parsing benchmark: the parser service against the bare tree-sitter parse of
the same files, per language, on real source trees found on this machine (the
interpreter's standard library, the system C and C++ headers, npm's own
JavaScript, the Go and JDK sources where installed). Prints MB/s of both and
the service's overhead; fails when it is 10% or more for any language.
usage: parsers.py <path to bench_parsers>
"""
import glob
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

LIMIT = 8 << 20
MAX_OVERHEAD = 0.10


def take(paths, limit=LIMIT):
    chosen, size = [], 0
    for path in sorted(paths):
        if not os.path.isfile(path):
            continue
        chosen.append(path)
        size += os.path.getsize(path)
        if size >= limit:
            break
    return chosen


def files(root, pattern):
    return glob.glob(os.path.join(root, "**", pattern), recursive=True) if os.path.isdir(root) else []


def jdk_sources(scratch):
    java = shutil.which("java")
    homes = [os.path.dirname(os.path.dirname(os.path.realpath(java)))] if java else []
    homes += sorted(glob.glob("/usr/lib/jvm/*"))
    archives = [os.path.join(h, "lib", "src.zip") for h in homes if os.path.isfile(os.path.join(h, "lib", "src.zip"))]
    if not archives:
        return []
    archive = archives[0]
    out = os.path.join(scratch, "jdk")
    with zipfile.ZipFile(archive) as z:
        members = sorted(n for n in z.namelist() if n.startswith("java.base/") and n.endswith(".java"))
        for name in members[:4000]:
            z.extract(name, out)
    return files(out, "*.java")


def go_sources():
    go = shutil.which("go")
    if not go:
        return []
    root = subprocess.run([go, "env", "GOROOT"], capture_output=True, text=True).stdout.strip()
    return [p for p in files(os.path.join(root, "src"), "*.go") if "/testdata/" not in p]


def corpora(scratch):
    yield "python", files(sysconfig.get_paths()["stdlib"], "*.py")
    yield "c", [p for p in files("/usr/include", "*.h") if "/c++/" not in p]
    yield "cpp", files("/usr/include/c++", "*.h")
    yield "javascript", files("/usr/lib/node_modules", "*.js")
    yield "go", go_sources()
    yield "java", jdk_sources(scratch)


def main():
    binary = sys.argv[1]
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        for language, paths in corpora(scratch):
            chosen = take(paths)
            if not chosen:
                print(f"{language:12s} no corpus on this machine")
                continue
            listing = os.path.join(scratch, language + ".list")
            with open(listing, "w") as f:
                f.write("\n".join(chosen) + "\n")
            out = subprocess.run([binary, language, listing, "3"], capture_output=True, text=True, check=True).stdout
            _, count, size, bare, service = out.split()
            mb = int(size) / 1e6
            overhead = float(service) / float(bare) - 1
            verdict = "ok" if overhead < MAX_OVERHEAD else "OVER"
            failed |= verdict != "ok"
            print(f"{language:12s} {int(count):6d} files {mb:7.1f} MB  bare {mb / float(bare):6.1f} MB/s  "
                  f"service {mb / float(service):6.1f} MB/s  overhead {overhead * 100:+5.1f}%  {verdict}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
