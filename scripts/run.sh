#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated privileged service
# and drives it with kr-veltrio-ctl, the way the control panel does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

# The agent only talks to a service running as the super-user, so the
# simulator runs as root.
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" build/kr-veltrio-sim --connect-delay-ms 1000 > >(sed -u "s/^/    [servizio riceve] /") &
sim=$!
trap '"${sudo[@]}" kill -TERM "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    build/kr-veltrio-ctl stato >/dev/null 2>&1 && break
    sleep 0.1
done

show() {
    echo "\$ kr-veltrio-ctl $*"
    build/kr-veltrio-ctl "$@" || true
}
show stato
show connetti
show enrolla https://enroll.example.com ""
show enrolla https://enroll.example.com A1B2-C3D4
show stato
show connetti
show stato
sleep 1.5
show stato
show disconnetti
show stato
