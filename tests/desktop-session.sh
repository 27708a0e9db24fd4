#!/bin/sh
# Runs CMD ARGS... inside a private desktop and exits with its status:
# as root, its own mount and network namespace with empty tmpfs on /tmp and
# /run/user (so socket paths, lock files and X displays are its own); an Xvfb
# display; a private D-Bus session bus, on which the accessibility bus starts
# on demand; and a private home folder.
set -eu

if [ $# -eq 0 ]; then
    echo "usage: $0 CMD [ARGS...]" >&2
    exit 2
fi

if [ "$(id -u)" = 0 ] && [ -z "${KRV_DESKTOP_SESSION_NAMESPACE:-}" ]; then
    KRV_DESKTOP_SESSION_NAMESPACE=1 exec unshare --mount --net --propagation private "$0" "$@"
fi

if [ -n "${KRV_DESKTOP_SESSION_NAMESPACE:-}" ]; then
    unset KRV_DESKTOP_SESSION_NAMESPACE
    # The sources, the build or the working directory may themselves live
    # under /tmp (a clone there, say): keep those folders visible through the
    # fresh /tmp.
    keep=
    for path in "$(cd "$(dirname "$0")/.." && pwd)" "$PWD" "$@"; do
        case "$path" in
        /tmp/?*)
            top=${path#/tmp/}
            keep="$keep /tmp/${top%%/*}"
            ;;
        esac
    done
    if [ -n "$keep" ]; then
        mount -t tmpfs tmpfs /mnt
        mkdir /mnt/tmp
        mount --bind /tmp /mnt/tmp
    fi
    mount -t tmpfs -o mode=1777 tmpfs /tmp
    for top in $keep; do
        if [ ! -e "$top" ]; then
            if [ -d "/mnt$top" ]; then mkdir "$top"; else touch "$top"; fi
            mount --bind "/mnt$top" "$top"
        fi
    done
    mount -t tmpfs -o mode=0755 tmpfs /run/user
    # Every private Xvfb is display :0 and compiles its keymap into this
    # folder: sessions started side by side would overwrite each other's.
    if [ -d /var/lib/xkb ]; then
        mount -t tmpfs tmpfs /var/lib/xkb
    fi
    ip link set lo up 2>/dev/null || true
    XDG_RUNTIME_DIR=/run/user/$(id -u)
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi

session_dir=$(mktemp -d)
# A home of its own, so that nothing the programs write (login entries,
# caches) reaches the real one.
HOME=$session_dir/home
mkdir "$HOME"
export HOME
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$session_dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# Xvfb writes its display number to the file once it accepts connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$session_dir/display" \
    >"$session_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
tries=0
while ! grep -q '^[0-9]' "$session_dir/display" 2>/dev/null; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$tries" -ge 100 ]; then
        echo "desktop-session: Xvfb did not start" >&2
        cat "$session_dir/xvfb.log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done
DISPLAY=:$(head -n 1 "$session_dir/display")
export DISPLAY
unset WAYLAND_DISPLAY NO_AT_BRIDGE

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
