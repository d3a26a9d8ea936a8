#!/usr/bin/env python3
"""Checks the sources against the layers the build declares.

    check_layers.py SOURCE_DIR RULES_FILE

RULES_FILE has one line per layer: its name, its folder (relative to
SOURCE_DIR) and the names of the layers it may use. A file in a layer's
folder may include files of its own layer and of the layers it uses, nothing
else of the source tree; system headers are not looked at. The includes of
all the checked files must not form a circle.

Prints one line per fault and exits 1 when there is any; prints nothing and
exits 0 otherwise.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')


def read_rules(path):
    layers = {}
    with open(path, encoding="utf-8") as rules:
        for number, line in enumerate(rules, 1):
            words = line.split()
            if not words:
                continue
            if len(words) < 2:
                raise SystemExit(f"{path}:{number}: a rule needs a layer and its folder: {line.strip()!r}")
            name, folder, uses = words[0], words[1].strip("/"), words[2:]
            layers[name] = (folder, uses)
    for name, (_, uses) in layers.items():
        for used in uses:
            if used not in layers:
                raise SystemExit(f"{path}: layer {name} uses {used}, which has no rule")
    return layers


def layer_of(relative, layers):
    """The layer whose folder holds `relative` (the deepest one), or None."""
    best = None
    for name, (folder, _) in layers.items():
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(layers[best][0]):
                best = name
    return best


def resolve(top, including, target):
    """The source-tree file an include names, relative to top, or None for a
    header from outside the tree. Looked up as the compiler does with our
    include path: beside the including file, then from the top and include/."""
    for base in (os.path.dirname(os.path.join(top, including)), top, os.path.join(top, "include")):
        candidate = os.path.normpath(os.path.join(base, target))
        if os.path.isfile(candidate):
            relative = os.path.relpath(candidate, top).replace(os.sep, "/")
            if not relative.startswith("../"):
                return relative
    return None


def source_files(top, layers):
    for folder, _ in layers.values():
        for root, _, names in os.walk(os.path.join(top, folder)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(root, name), top).replace(os.sep, "/")


def includes_of(top, relative):
    with open(os.path.join(top, relative), encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def find_circles(graph):
    """Each circle of the include graph once, as the list of its files."""
    circles, seen, state = [], set(), {}
    for start in sorted(graph):
        if start in state:
            continue
        # Iterative depth-first search; `path` is the chain being followed.
        path, stack = [start], [iter(sorted(graph.get(start, ())))]
        state[start] = "open"
        while stack:
            following = next(stack[-1], None)
            if following is None:
                state[path.pop()] = "done"
                stack.pop()
                continue
            if state.get(following) == "open":
                circle = path[path.index(following):]
                first = circle.index(min(circle))
                circle = circle[first:] + circle[:first]
                key = frozenset(circle)
                if key not in seen:
                    seen.add(key)
                    circles.append(circle)
            elif following not in state:
                state[following] = "open"
                path.append(following)
                stack.append(iter(sorted(graph.get(following, ()))))
    return circles


def check(top, layers):
    faults, graph = [], {}
    for relative in sorted(set(source_files(top, layers))):
        own = layer_of(relative, layers)
        allowed = [own] + layers[own][1]
        graph.setdefault(relative, set())
        for number, target in includes_of(top, relative):
            found = resolve(top, relative, target)
            if found is None:
                continue
            graph[relative].add(found)
            reached = layer_of(found, layers)
            if reached not in allowed:
                where = f"layer {reached}" if reached else "outside every layer"
                faults.append(f"{relative}:{number}: includes {found} ({where}); "
                              f"{own} may include only {', '.join(allowed)}")
    for circle in find_circles(graph):
        faults.append("include circle: " + " -> ".join(circle + [circle[0]]))
    return faults


def main(argv):
    if len(argv) != 3:
        raise SystemExit("usage: check_layers.py SOURCE_DIR RULES_FILE")
    top, rules = argv[1], argv[2]
    faults = check(top, read_rules(rules))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
