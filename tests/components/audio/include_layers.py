#!/usr/bin/env python3
"""Reading flows one way inside components/audio.

A module is a header with its source file (X.h and X.cpp). The check fails
when two modules include each other, directly or through others; when two
folders (formats/ and any beside it) include each other; and when a module
of a folder includes a caller of that folder (of the format homes, for
formats/): a module outside it that includes it, directly or through others.

Usage: include_layers.py <source root>
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"components/audio/([^"]+)"', re.M)


def modules(audio_dir):
    graph = {}
    for folder, _, names in os.walk(audio_dir):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            module = os.path.splitext(os.path.relpath(path, audio_dir))[0]
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            edges = graph.setdefault(module, set())
            for inc in INCLUDE.findall(text):
                target = os.path.splitext(inc)[0]
                if target != module:
                    edges.add(target)
    for edges in graph.values():
        edges.intersection_update(graph.keys())
    return graph


def reaches(graph, start):
    seen, todo = set(), [start]
    while todo:
        for nxt in graph.get(todo.pop(), ()):
            if nxt not in seen:
                seen.add(nxt)
                todo.append(nxt)
    return seen


def in_formats(module):
    return module.startswith("formats" + os.sep)


def folder(module):
    return os.path.dirname(module)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    graph = modules(os.path.join(root, "components", "audio"))
    if len(graph) < 10 or not any(in_formats(m) for m in graph):
        print("components/audio not found under", root)
        return 2
    faults = []
    reach = {m: reaches(graph, m) for m in graph}
    for a in sorted(graph):
        for b in sorted(graph[a]):
            if a in reach[b]:
                faults.append(f"{a} includes {b}, which includes {a} again")
    folders = {}
    for a in graph:
        for b in graph[a]:
            if folder(a) != folder(b):
                folders.setdefault(folder(a), set()).add(folder(b))
    for f in sorted(folders):
        for g in sorted(folders[f]):
            if f and g and f < g and f in folders.get(g, ()):
                faults.append(f"folders {f}/ and {g}/ include each other")
    for sub in sorted({folder(m) for m in graph} - {""}):
        def inside(m):
            return m.startswith(sub + os.sep)
        callers = {m for m in graph if not inside(m) and any(inside(r) for r in reach[m])}
        for a in sorted(m for m in graph if inside(m)):
            for b in sorted(graph[a] & callers):
                faults.append(f"{a} includes {b}, a caller of {sub}/")
    for fault in faults:
        print(fault)
    print(f"{len(graph)} modules, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
