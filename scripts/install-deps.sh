#!/usr/bin/env bash
# Installs the Debian packages of the given groups of debian-packages.txt
# (build, headless, test) that are not installed yet. With the test group,
# also Node.js and npm for the page tests when the machine has none: Debian's
# own (Node 18), unless another one is already on PATH.
# With --list, prints the packages of the groups instead.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

list=
if [ "${1:-}" = --list ]; then
    list=1
    shift
fi
[ $# -gt 0 ] || { echo "usage: $0 [--list] build|headless|test..." >&2; exit 2; }

mapfile -t wanted < <(awk -v groups=" $* " '
    { sub(/#.*/, ""); gsub(/[[:space:]]/, "") }
    /^\[.*\]$/ { group = substr($0, 2, length($0) - 2); next }
    $0 != "" && index(groups, " " group " ") { print }' "$here/debian-packages.txt")
if [[ " $* " == *" test "* ]]; then
    command -v node >/dev/null || wanted+=(nodejs)
    command -v npm >/dev/null || wanted+=(npm)
fi
if [ -n "$list" ]; then
    printf '%s\n' "${wanted[@]}"
    exit 0
fi

missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Another apt or dpkg at work holds the package lock: wait for it.
wait_lock=(-o DPkg::Lock::Timeout=900)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get "${wait_lock[@]}" update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y \
    --no-install-recommends "${missing[@]}"
