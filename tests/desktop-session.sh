#!/bin/sh
# Runs CMD ARGS... inside a private desktop and exits with its status:
# as root, its own mount and network namespace with empty tmpfs on /tmp and
# /run/user (so socket paths, lock files and X displays are its own); an Xvfb
# display; a private D-Bus session bus, on which the accessibility bus starts
# on demand; and a private home folder.
#
# With --wayland (as root only) the desktop is a headless sway instead, run
# with its session bus by a user made for the session; CMD stays root and
# finds that user's name in KRV_DESKTOP_USER. The Xvfb display stays, as
# DISPLAY, where Xwayland would be: a program that picks X11 over Wayland
# shows up there, not in sway. With --gnome the same with a headless GNOME
# Shell (without Xwayland) and a private system bus, which the shell needs;
# its D-Bus Eval and its AppIndicator extension are switched on.
#
# The X server offers no GLX: none of the agent's processes draws through it,
# and loading Mesa's driver (with LLVM) at every start doubled the server's
# start-up work. --glx keeps it, for a desktop whose compositor draws with
# OpenGL.
#
# A session starts many of them side by side: each program started here costs
# a fork, an exec and its dynamic linking, so the waits below block on a pipe
# instead of polling with grep and sleep.
set -eu

wayland=
gnome=
mode=
glx=
while :; do
    case "${1:-}" in
    --wayland | --gnome)
        mode=$1
        wayland=1
        [ "$mode" = --gnome ] && gnome=1
        shift
        ;;
    --glx)
        glx=$1
        shift
        ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [--wayland | --gnome] [--glx] CMD [ARGS...]" >&2
    exit 2
fi

if [ -z "${KRV_DESKTOP_SESSION_NAMESPACE:-}" ] && [ "$(id -u)" = 0 ]; then
    KRV_DESKTOP_SESSION_NAMESPACE=1 exec unshare --mount --net --propagation private \
        "$0" $mode $glx "$@"
fi
if [ -n "$wayland" ] && [ -z "${KRV_DESKTOP_SESSION_NAMESPACE:-}" ]; then
    echo "desktop-session: --wayland and --gnome need root" >&2
    exit 2
fi

namespace=${KRV_DESKTOP_SESSION_NAMESPACE:-}
if [ -n "$namespace" ]; then
    unset KRV_DESKTOP_SESSION_NAMESPACE
    # The sources, the build or the working directory may themselves live
    # under /tmp (a clone there, say): keep those folders visible through the
    # fresh /tmp.
    keep=
    case "$0" in
    */*) here=${0%/*} ;;
    *) here=. ;;
    esac
    for path in "$(cd "$here/.." && pwd)" "$PWD" "$@"; do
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
    # Only root gets here (see above).
    XDG_RUNTIME_DIR=/run/user/0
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
pids=
cleanup() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    # A private /tmp goes away with the namespace.
    [ -n "$namespace" ] || rm -rf "$session_dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# Reads into the variable line the one line that a child writes to the named
# pipe FILE once it is ready (the pipe is its own: it opened it as it
# started); else (the child ended, or closed the pipe with no line) shows the
# child's LOG and ends the session.
await_line() { # FILE NAME LOG
    if ! read -r line <"$1" || [ -z "$line" ]; then
        echo "desktop-session: $2 did not start" >&2
        cat "$3" >&2
        exit 1
    fi
}
# Tries CHECK... every 0.1 s, at most TRIES times, while child PID runs,
# until it succeeds; else shows the child's LOG and ends the session.
await_check() { # PID TRIES NAME LOG CHECK...
    child=$1 tries=$2 name=$3 log=$4
    shift 4
    until "$@"; do
        if ! kill -0 "$child" 2>/dev/null || [ "$tries" -le 0 ]; then
            echo "desktop-session: $name did not start" >&2
            cat "$log" >&2
            exit 1
        fi
        tries=$((tries - 1))
        sleep 0.1
    done
}

# Xvfb writes its display number to the pipe once it accepts connections.
# -noreset: by default the server resets whenever its last client leaves
# (the check below, a test's agent between two steps) and refuses the clients
# that connect meanwhile ("cannot open display").
extensions="-extension GLX"
[ -z "$glx" ] || extensions=
mkfifo "$session_dir/display"
Xvfb -displayfd 3 -nolisten tcp -noreset $extensions -screen 0 1280x800x24 \
    3>"$session_dir/display" >"$session_dir/xvfb.log" 2>&1 &
pids=$!
await_line "$session_dir/display" Xvfb "$session_dir/xvfb.log"
DISPLAY=:$line
export DISPLAY
# On a busy machine the first client after that was seen refused ("cannot
# open a display"): the session is ready once a client has connected.
takes_a_client() { xdpyinfo >/dev/null 2>&1; }
await_check "$pids" 200 "Xvfb's first client" "$session_dir/xvfb.log" takes_a_client
unset WAYLAND_DISPLAY NO_AT_BRIDGE

status=0
if [ -z "$wayland" ]; then
    dbus-run-session -- "$@" || status=$?
    exit "$status"
fi

# sway refuses to run as root: the compositor, the session bus and the
# desktop's programs run as a user known only inside this namespace, through
# private copies of /etc/passwd and /etc/group.
user=krv-desktop
uid=2000
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do
    uid=$((uid + 1))
done
cp /etc/passwd /etc/group "$session_dir/"
echo "$user:x:$uid:$uid:desktop test user:$HOME:/bin/sh" >>"$session_dir/passwd"
echo "$user:x:$uid:" >>"$session_dir/group"
mount --bind "$session_dir/passwd" /etc/passwd
mount --bind "$session_dir/group" /etc/group
chmod 0755 "$session_dir"
chown "$uid:$uid" "$HOME"
XDG_RUNTIME_DIR=/run/user/$uid
mkdir -m 0700 "$XDG_RUNTIME_DIR"
chown "$uid:$uid" "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR KRV_DESKTOP_USER=$user
# A command prefix, not a function: a function started with & runs in a
# subshell whose process id is not the program's, and the program would
# outlive the session.
as_user="setpriv --reuid=$uid --regid=$uid --clear-groups --"

# The user's session bus, which also lets CMD (root) in.
cat >"$session_dir/bus.conf" <<EOF
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="root"/></policy>
</busconfig>
EOF
mkfifo "$session_dir/bus"
$as_user dbus-daemon --config-file="$session_dir/bus.conf" --nofork --nopidfile \
    --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=3 \
    3>"$session_dir/bus" >"$session_dir/bus.log" 2>&1 &
pids="$! $pids"
await_line "$session_dir/bus" "the session bus" "$session_dir/bus.log"
DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
export DBUS_SESSION_BUS_ADDRESS

if [ -n "$gnome" ]; then
    # Without a system bus the shell dies in its login-manager code.
    cat >"$session_dir/system.conf" <<EOF
<busconfig>
  <type>system</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_type="*"/>
  </policy>
</busconfig>
EOF
    mkfifo "$session_dir/system_bus.address"
    $as_user dbus-daemon --config-file="$session_dir/system.conf" --nofork --nopidfile \
        --print-address=3 3>"$session_dir/system_bus.address" >"$session_dir/system_bus.log" 2>&1 &
    pids="$! $pids"
    await_line "$session_dir/system_bus.address" "the system bus" \
        "$session_dir/system_bus.log"
    # The shell answers Eval only in unsafe mode, which a three-line
    # extension switches on. Its settings live in a key file: no dconf.
    extension=$HOME/.local/share/gnome-shell/extensions/krv-unsafe-mode@tests
    mkdir -p "$extension" "$HOME/.config/glib-2.0/settings"
    cat >"$extension/metadata.json" <<EOF
{"uuid": "krv-unsafe-mode@tests", "name": "Unsafe mode for tests",
 "description": "Opens Eval to tests", "shell-version": ["43"]}
EOF
    cat >"$extension/extension.js" <<EOF
function init() {}
function enable() { global.context.unsafe_mode = true; }
function disable() {}
EOF
    cat >"$HOME/.config/glib-2.0/settings/keyfile" <<EOF
[org/gnome/shell]
enabled-extensions=['krv-unsafe-mode@tests', 'ubuntu-appindicators@ubuntu.com']
welcome-dialog-last-shown-version='999'
EOF
    chown -R "$uid:$uid" "$HOME/.local" "$HOME/.config"
    DBUS_SYSTEM_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/system_bus
    export DBUS_SYSTEM_BUS_ADDRESS GSETTINGS_BACKEND=keyfile XDG_SESSION_TYPE=wayland \
        XDG_CURRENT_DESKTOP=GNOME
    # The AppIndicator extension's debug lines go to the shell's log, which
    # a test may read when the top bar does not show what it waits for.
    KRV_GNOME_SHELL_LOG=$session_dir/gnome-shell.log
    export KRV_GNOME_SHELL_LOG
    G_MESSAGES_DEBUG=Ubuntu-AppIndicators \
        $as_user gnome-shell --wayland --no-x11 --headless --virtual-monitor 1280x800 \
        >"$KRV_GNOME_SHELL_LOG" 2>&1 &
    shell=$!
    pids="$shell $pids"
    evaluates() {
        gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
            --method org.gnome.Shell.Eval 1 2>/dev/null | grep -q true
    }
    await_check "$shell" 300 "GNOME Shell" "$session_dir/gnome-shell.log" evaluates
    WAYLAND_DISPLAY=wayland-0
    export WAYLAND_DISPLAY
    "$@" || status=$?
    exit "$status"
fi

# No bar (the tests start their own) and no Xwayland. Once running, sway
# itself says where its Wayland display and its command socket are.
mkdir -m 0700 "$session_dir/sway"
chown "$uid:$uid" "$session_dir/sway"
cat >"$session_dir/sway.conf" <<EOF
xwayland disable
exec echo \$WAYLAND_DISPLAY \$SWAYSOCK >$session_dir/sway/ready
EOF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    $as_user sway --config "$session_dir/sway.conf" >"$session_dir/sway.log" 2>&1 &
pids="$! $pids"
await_check "$!" 200 sway "$session_dir/sway.log" grep -qs 'sock$' "$session_dir/sway/ready"
read -r WAYLAND_DISPLAY SWAYSOCK <"$session_dir/sway/ready"
export WAYLAND_DISPLAY SWAYSOCK XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway

"$@" || status=$?
exit "$status"
