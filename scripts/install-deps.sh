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
# Another apt or dpkg at work holds a lock: wait for it. DPkg::Lock::Timeout
# covers dpkg's lock only; apt-get takes its lists and archives locks without
# waiting, so a refusal for one of those is tried again, for up to 15 minutes.
apt_get() {
    local tries=180 output status
    while :; do
        status=0
        output=$("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout=900 "$@" 2>&1) || status=$?
        printf '%s\n' "$output"
        [ "$status" -ne 0 ] && grep -q '^E: Could not get lock' <<<"$output" &&
            [ $((tries -= 1)) -gt 0 ] || return "$status"
        echo "apt-get waits for another apt to finish" >&2
        sleep 5
    done
}
echo "installing: ${missing[*]}" >&2
apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"
