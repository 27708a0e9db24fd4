#!/usr/bin/env bash
# Formats every tracked C++ file with the repository's .clang-format
# (InsertBraces needs clang-format 15 or later; Debian 12 has 16).
# With --check, changes nothing and fails, naming each place, where a file
# is not formatted so.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
[ "${1:-}" = --check ] && mode=(--dry-run --Werror)
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-16 "${mode[@]}"
