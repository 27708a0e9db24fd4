#!/usr/bin/env bash
# Formats every tracked C++ file with the repository's .clang-format
# (InsertBraces needs clang-format 15 or later; Debian 12 has 16).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-16 -i
