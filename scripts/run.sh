#!/usr/bin/env bash
# Installs what is missing, builds the programs, and runs the agent against
# the simulated privileged service. Without a display the agent runs on a
# virtual one and a screenshot of it is saved as build/agent-screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${KRV_RUN_INSIDE_SESSION:-}" ]; then
    headless=
    [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless=headless
    scripts/install-deps.sh build $headless
    # A build folder that scripts/build.sh or scripts/test.sh configured
    # keeps its tests; only the programs are built here.
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build --target kr-veltrio-agent kr-veltrio-sim kr-veltrio-ctl
    if [ -n "$headless" ]; then
        echo "No display: running the agent on a virtual one; Ctrl-C ends it." >&2
        # Run by root that may not raise resource limits (in a container),
        # the session's D-Bus daemons each say they could not raise their
        # file limit; a private session needs no such limit.
        KRV_RUN_INSIDE_SESSION=1 exec tests/desktop-session.sh "$0" \
            2> >(exec grep -v --line-buffered 'Failed to set fd limit' >&2)
    fi
fi

# The agent only talks to a service running as the super-user, so the
# simulator runs as root, on the path the agent tries first.
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
socket=/tmp/krveltrio.sock
[ -d "/run/user/$(id -u)" ] && socket=/run/user/$(id -u)/krveltrio.sock
"${sudo[@]}" build/kr-veltrio-sim --socket "$socket" &
sim=$!
trap '"${sudo[@]}" kill -TERM "$sim" 2>/dev/null || true' EXIT
while [ ! -S "$socket" ]; do sleep 0.1; done
if [ -n "${KRV_RUN_INSIDE_SESSION:-}" ] && [ "$(id -u)" -eq 0 ]; then
    # The session's /tmp and /run/user are its own: another shell reaches
    # the simulator from inside its mount namespace.
    echo "The simulator from another shell (as root):" \
        "nsenter --target $$ --mount $PWD/build/kr-veltrio-ctl stato" >&2
fi

if [ -n "${KRV_RUN_INSIDE_SESSION:-}" ]; then
    (sleep 5 && import -window root build/agent-screenshot.png &&
        echo "screenshot: build/agent-screenshot.png" >&2) &
fi
build/kr-veltrio-agent
