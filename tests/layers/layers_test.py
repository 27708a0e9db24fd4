#!/usr/bin/python3
"""The include lines of the sources against the layering: no folder of src/
includes, directly or through others, a folder that includes it back, and
nothing outside src/shell/ includes a header from one of the shell's rooms
(its subfolders) rather than one of the shell's entry points at its top.

    layers_test.py SOURCE_DIR
"""

import os
import re
import sys
import unittest

ROOT = None
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def includes(folders):
    """(file, including folder, included path) for every quoted include of a
    header under src/, the folder given relative to src/ for sources there."""
    src = os.path.join(ROOT, "src")
    for top in folders:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if not name.endswith((".cpp", ".hpp")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for included in INCLUDE.findall(text):
                    if os.path.exists(os.path.join(src, included)):
                        yield (os.path.relpath(path, ROOT), os.path.relpath(folder, src),
                               included)


def cycles(edges):
    """The groups of two or more folders that reach each other (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in edges.get(node, ()):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in list(edges):
        if node not in index:
            visit(node)
    return found


class LayersTest(unittest.TestCase):
    def test_no_folder_of_src_includes_one_that_includes_it_back(self):
        edges, where = {}, {}
        for path, folder, included in includes(["src"]):
            target = os.path.dirname(included)
            if target != folder:
                edges.setdefault(folder, set()).add(target)
                where.setdefault((folder, target), path + ": " + included)
        for group in cycles(edges):
            lines = [where[(a, b)] for a in group for b in group if (a, b) in where]
            self.fail("folders that include each other: %s\n  %s"
                      % (", ".join(group), "\n  ".join(lines)))

    def test_outside_the_shell_only_its_entry_points_are_included(self):
        reached_in = [path + ": " + included
                      for path, folder, included in includes(["src", "config", "tools", "bench"])
                      if not folder.startswith("shell")
                      and re.match(r"shell/[^/]+/", included)]
        self.assertEqual(reached_in, [])


if __name__ == "__main__":
    ROOT = sys.argv.pop(1)
    unittest.main(verbosity=2)
