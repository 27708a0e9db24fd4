#!/usr/bin/env bash
# The Debian package, built once from a build folder whose programs are built,
# then checked by separate steps that may run side by side:
#   build      builds the package into DIR/out and unpacks it into DIR/root;
#   contents   it installs exactly the programs with their manual pages, the
#              applications-menu entry, the icons (each one loading as
#              desktops load it), the copyright file and the changelog, with a
#              description and with dependencies worked out from the linked
#              libraries;
#   lintian    lintian finds no error or warning in it;
#   hardening  hardening-check finds the programs built with Debian's
#              hardening flags.
# Usage: package_test.sh build|contents|lintian|hardening DIR <build folder>
#        <version> with-agent|without-agent
set -euo pipefail
step=$1 dir=$2 build=$3 version=$4 agent=$5
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

root=$dir/root
programs=(kr-veltrio-ctl)
[ "$agent" = with-agent ] && programs+=(kr-veltrio-agent)

build_package() {
    # Nothing of an earlier build may stand in for this one.
    rm -rf "$dir/out" "$root"
    mkdir -p "$dir/out"
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$dir/out" >"$dir/out/cpack.log" 2>&1 ||
        { cat "$dir/out/cpack.log" >&2; fail "cpack could not build the package"; }
    rm -rf "$dir/out/_CPack_Packages"
    deb=$(find "$dir/out" -maxdepth 1 -name "kr-veltrio-agent_${version}_*.deb")
    [ -n "$deb" ] || fail "no kr-veltrio-agent_${version}_*.deb in $(ls "$dir/out")"
    dpkg-deb -x "$deb" "$root"
    echo "package: $(basename "$deb"), Depends: $(dpkg-deb -f "$deb" Depends)"
}

# The package the build step left, for the checks.
built_package() {
    deb=$(find "$dir/out" -maxdepth 1 -name "kr-veltrio-agent_${version}_*.deb" 2>/dev/null)
    if [ -z "$deb" ] || [ ! -d "$root" ]; then
        fail "no package built in $dir (the build step runs first)"
    fi
}

check_contents() {
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = kr-veltrio-agent ] || fail "Package: $(field Package)"
    [ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
    [ "$(field Section)" = net ] || fail "Section: $(field Section)"
    # The summary line, then a description of its own.
    description=$(field Description)
    [ "$(head -n 1 <<<"$description")" = "KR Veltrio — GUI agent (comanda il servizio privilegiato via IPC)" ] ||
        fail "Description: $description"
    [ "$(wc -l <<<"$description")" -ge 3 ] || fail "no description below the summary: $description"
    depends=$(field Depends)
    needed=(libc6 libstdc++6)
    [ "$agent" = with-agent ] && needed+=(libgtk-3-0 libwebkit2gtk-4.1-0 bubblewrap xdg-dbus-proxy)
    for package in "${needed[@]}"; do
        [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
            fail "Depends lacks $package: $depends"
    done

    expected=()
    for program in "${programs[@]}"; do
        expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz")
        [ -x "$root/usr/bin/$program" ] || fail "$program is not executable"
        file -b "$root/usr/bin/$program" | grep -q '^ELF' || fail "$program is not a program"
    done
    expected+=(usr/share/applications/it.krveltrio.agent.gui.desktop
        usr/share/doc/kr-veltrio-agent/copyright
        usr/share/doc/kr-veltrio-agent/changelog.gz
        usr/share/icons/hicolor/scalable/apps/kr-veltrio-agent.svg)
    for size in 16 22 24 32 48 64 128 256 512; do
        icon=usr/share/icons/hicolor/${size}x${size}/apps/kr-veltrio-agent.png
        expected+=("$icon")
        file -b "$root/$icon" | grep -q "^PNG image data, $size x $size," ||
            fail "$icon: $(file -b "$root/$icon")"
    done
    # Each icon as desktops read it: gdk-pixbuf picks the loader from the
    # file's first bytes, then draws it at its own size and at the size of an
    # app grid.
    icons=()
    for file in "${expected[@]}"; do
        [[ $file == usr/share/icons/* ]] && icons+=("$root/$file")
    done
    /usr/bin/python3 - "${icons[@]}" <<'PYTHON' || fail "an installed icon does not load"
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib

failed = False
for path in sys.argv[1:]:
    try:
        GdkPixbuf.Pixbuf.new_from_file(path)
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(path, 96, 96)
        if (pixbuf.get_width(), pixbuf.get_height()) != (96, 96):
            raise ValueError(f"drawn at {pixbuf.get_width()}x{pixbuf.get_height()}, not 96x96")
    except (GLib.Error, ValueError) as error:
        print(f"{path}: {error}", file=sys.stderr)
        failed = True
sys.exit(failed)
PYTHON
    diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$root" && find . -type f -printf '%P\n' | sort) ||
        fail "the package holds other files than expected (< expected, > found)"

    head -n 1 "$root/usr/share/doc/kr-veltrio-agent/copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "the copyright file is not in Debian's machine-readable format"

    # Each manual page names this version in its title line.
    for program in "${programs[@]}"; do
        zcat "$root/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH .* \"kr-veltrio-agent $version\"" ||
            fail "the manual page of $program does not name version $version"
    done
    # The changelog's latest entry is this version.
    logged=$(zcat "$root/usr/share/doc/kr-veltrio-agent/changelog.gz" |
        dpkg-parsechangelog -l - -S Version)
    [ "$logged" = "$version" ] || fail "the changelog's latest entry is $logged, not $version"

    entry=$root/usr/share/applications/it.krveltrio.agent.gui.desktop
    report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
    [ -z "$report" ] || fail "desktop-file-validate: $report"
    grep -qx 'Exec=kr-veltrio-agent' "$entry" || fail "the entry does not start kr-veltrio-agent"
    grep -qx 'Icon=kr-veltrio-agent' "$entry" || fail "the entry does not name the installed icon"
    # The running agent's window id / class is the entry's name: docks match
    # them.
    grep -qx 'StartupWMClass=it.krveltrio.agent.gui' "$entry" || fail "the entry's window class"
    grep -qx 'StartupNotify=true' "$entry" || fail "the entry does not ask for startup notification"
}

# What Debian's archive checks: no error or warning, pedantic ones included.
check_lintian() {
    report=$(lintian --pedantic --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) ||
        { echo "$report" >&2; fail "lintian"; }
}

# Control flow integrity (x86's IBT and shadow stack) is marked on a program
# only when every object linked into it has it, which Debian 12's C library
# start-up files do not: not asked for.
check_hardening() {
    for program in "${programs[@]}"; do
        report=$(hardening-check --nocfprotection "$root/usr/bin/$program") ||
            fail "hardening-check: $report"
    done
}

case $step in
build) build_package ;;
contents | lintian | hardening)
    built_package
    "check_$step"
    ;;
*) fail "unknown step $step" ;;
esac
