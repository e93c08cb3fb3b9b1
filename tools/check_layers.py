#!/usr/bin/env python3
"""The layer check: a folder of src/ includes only folders below it in
ARCHITECTURE.md's map, unless the pair is a named seam of tools/layer_seams.txt.

The map's order is the order in which ARCHITECTURE.md first names each
`src/<folder>/` at the start of a table row or a heading; a file belongs to the
longest mapped folder that holds it, and every folder that holds a source file
must be mapped. The seam list may only shrink: a seam that no include uses any
longer fails the check too, so it is struck from the list when it goes.

    check_layers.py [--root DIR]            check; exit 1 on a fault
    check_layers.py [--root DIR] --report   also print the upward pairs and cycles
"""
import argparse
import os
import re
import sys

MAP_ENTRY = re.compile(r"^(?:\|\s*|#+\s*)`src/([^`]+?)/?`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".c")


def mapped_folders(architecture):
    """The folders of the map, top floor first."""
    order = []
    with open(architecture, encoding="utf-8") as text:
        for line in text:
            entry = MAP_ENTRY.match(line)
            if entry and entry.group(1) not in order:
                order.append(entry.group(1))
    return order


def folder_of(relative_path, folders):
    """The longest mapped folder holding a path below src/, or None."""
    best = None
    for folder in folders:
        if relative_path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def source_files(src):
    for directory, _, names in os.walk(src):
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                full = os.path.join(directory, name)
                yield os.path.relpath(full, src).replace(os.sep, "/"), full


def include_pairs(src, folders):
    """{(from, to): first file that makes the pair} over every quoted include,
    and the files that no mapped folder holds."""
    pairs, unmapped = {}, []
    for relative, full in source_files(src):
        here = folder_of(relative, folders)
        if here is None:
            unmapped.append(relative)
            continue
        with open(full, encoding="utf-8", errors="replace") as text:
            body = text.read()
        for target in INCLUDE.findall(body):
            there = folder_of(target, folders)
            if there is not None and there != here:
                pairs.setdefault((here, there), relative)
    return pairs, unmapped


def read_seams(path):
    seams = set()
    if not os.path.exists(path):
        return seams
    with open(path, encoding="utf-8") as text:
        for line in text:
            line = line.split("#", 1)[0].strip()
            if line:
                source, _, target = (part.strip() for part in line.partition("->"))
                seams.add((source, target))
    return seams


def cycles(pairs):
    """The strongly connected components of more than one folder (Tarjan)."""
    graph = {}
    for source, target in pairs:
        graph.setdefault(source, []).append(target)
        graph.setdefault(target, [])
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in graph[node]:
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found, key=len, reverse=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--report", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    folders = mapped_folders(os.path.join(root, "ARCHITECTURE.md"))
    rank = {folder: place for place, folder in enumerate(folders)}
    pairs, unmapped = include_pairs(os.path.join(root, "src"), folders)
    seams = read_seams(os.path.join(root, "tools", "layer_seams.txt"))
    upward = {pair: where for pair, where in pairs.items() if rank[pair[1]] < rank[pair[0]]}
    faults = [f"src/{path}: its folder has no place in ARCHITECTURE.md's map" for path in unmapped]
    faults += [f"src/{where}: {a}/ includes {b}/, which stands above it in the map and is no named seam"
               for (a, b), where in sorted(upward.items()) if (a, b) not in seams]
    faults += [f"tools/layer_seams.txt: the seam {a} -> {b} is no longer used; strike it"
               for a, b in sorted(seams - set(upward))]
    components = cycles(pairs)
    on_cycles = sum(len(c) for c in components)
    largest = len(components[0]) if components else 0
    if args.report:
        for (a, b), where in sorted(upward.items()):
            print(f"up {a} -> {b}  (src/{where})")
        for component in components:
            print(f"cycle of {len(component)}: {' '.join(component)}")
    print(f"layers: {len(folders)} folders, {len(pairs)} include pairs, {len(upward)} upward "
          f"({len(seams)} named seams), {on_cycles} folders on cycles, the largest cycle {largest}")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
