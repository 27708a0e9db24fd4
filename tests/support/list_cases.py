#!/usr/bin/python3
"""Prints each test of a unittest script as Class.test_name, one a line, read
from the script's source without running it: CMake makes each one a test of
its own, so that the cases of one script run side by side.

    list_cases.py SCRIPT
"""

import ast
import sys

with open(sys.argv[1], encoding="utf-8") as source:
    module = ast.parse(source.read(), sys.argv[1])
for node in module.body:
    if isinstance(node, ast.ClassDef):
        for item in node.body:
            if isinstance(item, ast.FunctionDef) and item.name.startswith("test"):
                print("%s.%s" % (node.name, item.name))
