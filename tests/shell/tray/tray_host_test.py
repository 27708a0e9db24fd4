#!/usr/bin/python3
"""The tray icon as desktops see it. A StatusNotifierItem host's view over a
private session bus, with test_watcher.py as the org.kde.StatusNotifierWatcher
(the part of KDE Plasma, XFCE's panel, GNOME's AppIndicator extension and
waybar that items register with); and an XEmbed tray's view with Debian's
trayer on the X display. Run inside tests/desktop-session.sh:

    tray_host_test.py TRAY_DEMO TEST_WATCHER [unittest's arguments]
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from desktop import (ITEM_INTERFACE, Process, TrayItem, showing_menu_items,  # noqa: E402
                     wait_for)

DEMO = WATCHER = None
# How long a program may take to show what it should: a guard against a hang,
# long enough for a machine busy with other work, never a measure of speed.
STEP = 60


def expected_argb(size):
    """tray_demo's picture at this size as ARGB32 in network byte order."""
    out = bytearray()
    for y in range(size):
        for x in range(size):
            out += bytes([(255 - (x + y) * 2) % 256, x * 8 % 256, y * 8 % 256, x * y % 256])
    return bytes(out)


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.bus = dbus.SessionBus(private=True)
        self.children = []

    def tearDown(self):
        for child in reversed(self.children):
            child.stop()
        self.bus.close()

    def start(self, args, env=None):
        child = Process(args, env=env)
        self.children.append(child)
        return child

    def start_watcher(self, *args):
        watcher = self.start([WATCHER, *args])
        self.assertEqual(watcher.next_line(STEP), "ready")
        return watcher

    def registered_service(self, watcher, demo):
        line = watcher.next_line(STEP)
        match = re.fullmatch(r"registered (\S+) (\S+)", line)
        self.assertIsNotNone(match, line)
        service = match.group(1)
        self.assertEqual(service, "org.kde.StatusNotifierItem-%d-1" % demo.proc.pid)
        return service

    def start_trayer(self):
        self.start(["trayer", "--edge", "top", "--widthtype", "request", "--height", "32",
                    "--expand", "false"])
        wait_for(lambda: self.panel() is not None, STEP, "trayer's panel")

    def panel(self):
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True)
        match = re.search(r'^\s*(0x[0-9a-f]+) "panel": \("panel" "trayer"\)', tree.stdout, re.M)
        return match and match.group(1)

    def icon_window(self):
        """The window of tray_demo that trayer holds, if any."""
        tree = subprocess.run(["xwininfo", "-tree", "-id", self.panel()],
                              capture_output=True, text=True)
        match = re.search(r'(0x[0-9a-f]+) "[^"]*": \("tray_demo" "Tray_demo"\)', tree.stdout)
        return match and match.group(1)

    def embedded(self):
        """Whether trayer shows an icon of tray_demo."""
        window = self.icon_window()
        if window is None:
            return False
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True)
        return "Map State: IsViewable" in info.stdout

    def click(self, *where):
        subprocess.run(["xdotool", "mousemove", *where, "click", "1"], check=True)

    def open_menu(self, button):
        """Clicks the XEmbed icon until its menu shows: a click that lands
        while the tray is still embedding the icon is lost, for a person too."""
        for _ in range(3):
            subprocess.run(["xdotool", "mousemove", "--window", self.icon_window(), "10", "10",
                            "click", button], check=True)
            try:
                return wait_for(lambda: showing_menu_items("tray_demo"), 3, "the menu")
            except AssertionError:
                pass
        self.fail("no menu after three clicks with button " + button)

    # --- a StatusNotifierItem host's view -------------------------------------------

    def test_host_reads_the_item_and_its_menu_and_choices_reach_the_program(self):
        watcher = self.start_watcher("--changes")
        demo = self.start([DEMO])
        service = self.registered_service(watcher, demo)
        # Once registered, the item sends again what a host needs to show
        # it, after the registration's reply: a host that forgot them while
        # it took the registration has them back.
        owner = self.bus.get_name_owner(service)
        self.assertEqual(watcher.next_line(STEP), "changed %s Id Menu" % owner)

        tray = TrayItem(self.bus, service)
        props = tray.properties()
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Title"], "KR Veltrio")
        self.assertEqual(props["IconName"], "")
        self.assertIs(bool(props["ItemIsMenu"]), True)
        icon_name, tooltip_pixmaps, tooltip_title, tooltip_text = props["ToolTip"]
        self.assertEqual(tooltip_title, "KR Veltrio")
        self.assertEqual(tooltip_text, "")
        self.assertEqual([(int(w), int(h), bytes(pixels)) for w, h, pixels in props["IconPixmap"]],
                         [(size, size, expected_argb(size)) for size in (16, 32, 64)])
        # Optional properties some hosts read all the same: there, and empty.
        self.assertEqual({name: props[name] for name in ("IconThemePath", "OverlayIconName",
                                                         "OverlayIconPixmap", "AttentionIconName",
                                                         "AttentionIconPixmap")},
                         {"IconThemePath": "", "OverlayIconName": "", "OverlayIconPixmap": [],
                          "AttentionIconName": "", "AttentionIconPixmap": []})

        items = tray.menu_items()
        self.assertEqual([label for label in items], ["Apri", "Stato_rete", "Esci"])
        self.assertEqual([enabled for _, enabled in items.values()], [True, False, True])

        tray.choose("Stato_rete")  # shown greyed out: a choice must not come of it
        tray.choose("Apri")
        self.assertEqual(demo.next_line(STEP), "apri")
        tray.choose("Apri")
        self.assertEqual(demo.next_line(STEP), "apri")

        # A host on Wayland gives an activation token before it sends the
        # click: the choice carries the latest one, and only that choice does.
        for token in ("token-unused", "token-1"):
            tray.item.ProvideXdgActivationToken(token, dbus_interface=ITEM_INTERFACE)
        tray.choose("Apri")
        self.assertEqual(demo.next_line(STEP), "apri token-1")
        tray.choose("Apri")
        self.assertEqual(demo.next_line(STEP), "apri")

        # A token is at most 1 KiB of printable ASCII; anything else is
        # dropped, and the choice comes without one.
        for token, passed in (("t" * 1024, True), ("t" * 1025, False), ("tok\nen", False),
                              ("tok\x7fen", False), ("token-è", False), ("", False)):
            tray.item.ProvideXdgActivationToken("token-before", dbus_interface=ITEM_INTERFACE)
            tray.item.ProvideXdgActivationToken(token, dbus_interface=ITEM_INTERFACE)
            tray.choose("Apri")
            self.assertEqual(demo.next_line(STEP), "apri " + token if passed else "apri",
                             token[:20])

        # tray_demo drops its icon on "esci" but keeps running.
        tray.choose("Esci")
        self.assertEqual(demo.next_line(STEP), "esci")
        wait_for(lambda: not self.bus.name_has_owner(service), STEP, "the item to leave the bus")
        self.assertIsNone(demo.proc.poll())
        self.assertEqual(demo.stop(), 0)

    def test_activate_is_refused_and_opens_the_menu_unless_the_host_opens_it_itself(self):
        watcher = self.start_watcher()
        demo = self.start([DEMO])
        service = self.registered_service(watcher, demo)

        # What a left click sends from mate-panel or lxqt-panel, which do
        # nothing with the answer: the item opens its own menu at the
        # pointer, where the click was (the point sent may be off).
        subprocess.run(["xdotool", "mousemove", "200", "300"], check=True)
        with self.assertRaises(dbus.DBusException) as refused:
            self.bus.call_blocking(service, "/StatusNotifierItem", ITEM_INTERFACE, "Activate",
                                   "ii", (0, 24))
        self.assertEqual(refused.exception.get_dbus_name(),
                         "org.freedesktop.DBus.Error.UnknownMethod")
        items = wait_for(lambda: showing_menu_items("tray_demo"), STEP, "the menu")
        self.assertEqual([item[:2] for item in items],
                         [["Apri", True], ["Stato_rete", False], ["Esci", True]])
        x, y = items[0][2:]
        self.assertTrue(200 < x < 400 and 300 < y < 340, (x, y))
        self.click(str(x), str(y))
        self.assertEqual(demo.next_line(STEP), "apri")
        wait_for(lambda: not showing_menu_items("tray_demo"), STEP, "the menu to close")

        # A host that does not read the menu over the bus asks for it so.
        self.bus.call_blocking(service, "/StatusNotifierItem", ITEM_INTERFACE, "ContextMenu",
                               "ii", (0, 24))
        wait_for(lambda: showing_menu_items("tray_demo"), STEP, "the menu on ContextMenu")
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait_for(lambda: not showing_menu_items("tray_demo"), STEP, "the menu to close")

        # KDE Plasma and GNOME's AppIndicator extension open the menu
        # themselves on that error: a second menu would fight theirs.
        activate_as = r"""
import ctypes, sys, dbus
ctypes.CDLL(None).prctl(15, sys.argv[1].encode())  # PR_SET_NAME
try:
    dbus.SessionBus().call_blocking(sys.argv[2], "/StatusNotifierItem",
                                    "org.kde.StatusNotifierItem", "Activate", "ii", (200, 300))
except dbus.DBusException as error:
    print(error.get_dbus_name())
"""
        for host in ("plasmashell", "gnome-shell"):
            result = subprocess.run(["/usr/bin/python3", "-c", activate_as, host, service],
                                    capture_output=True, text=True, timeout=30)
            self.assertEqual(result.stdout, "org.freedesktop.DBus.Error.UnknownMethod\n",
                             result.stderr)
        time.sleep(1)
        self.assertEqual(showing_menu_items("tray_demo"), [])
        self.assertIsNone(demo.proc.poll())

    def test_the_item_names_its_themed_icon_only_where_the_icon_theme_holds_it(self):
        # A host draws IconName from its icon theme in place of the pixmaps:
        # named where no theme holds it, the icon would show as missing.
        themes = tempfile.TemporaryDirectory()
        self.addCleanup(themes.cleanup)
        folder = os.path.join(themes.name, "icons", "hicolor", "16x16", "apps")
        os.makedirs(folder)
        # The theme's look-up goes by file name; the host would read the picture.
        open(os.path.join(folder, "kr-veltrio-tray-demo.png"), "wb").close()
        system_dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
        watcher = self.start_watcher()
        for data_dirs, icon_name in ((system_dirs, ""),
                                     (themes.name + ":" + system_dirs, "kr-veltrio-tray-demo")):
            demo = self.start([DEMO], dict(os.environ, XDG_DATA_DIRS=data_dirs))
            item = self.bus.get_object(self.registered_service(watcher, demo), "/StatusNotifierItem")
            self.assertEqual(item.Get(ITEM_INTERFACE, "IconName",
                                      dbus_interface=dbus.PROPERTIES_IFACE), icon_name, data_dirs)
            self.assertEqual(demo.stop(), 0)

    def test_watcher_that_starts_late_or_restarts_gets_the_item_and_replaces_xembed(self):
        self.start_trayer()
        demo = self.start([DEMO])
        started = time.monotonic()
        wait_for(self.embedded, STEP, "the XEmbed icon while no watcher runs")

        # A tray host that starts after the program, as at login.
        time.sleep(max(0.0, 3 - (time.monotonic() - started)))
        watcher = self.start_watcher()
        service = self.registered_service(watcher, demo)
        wait_for(lambda: not self.embedded(), STEP, "the XEmbed icon to go")

        self.assertEqual(watcher.stop(), 0)
        wait_for(self.embedded, STEP, "the XEmbed icon to come back")

        watcher = self.start_watcher()
        self.assertEqual(self.registered_service(watcher, demo), service)
        wait_for(lambda: not self.embedded(), STEP, "the XEmbed icon to go again")
        self.assertIsNone(demo.proc.poll())

    def test_an_item_the_host_refuses_is_a_warning_and_the_icon_an_xembed_one(self):
        self.start_trayer()
        watcher = self.start_watcher("--refuse")
        demo = Process([DEMO], stderr=subprocess.STDOUT)
        self.children.append(demo)
        self.assertTrue(watcher.next_line(STEP).startswith("refused "))
        # The user sees, at the default log level, why the icon is not the item.
        line = next(line for line in iter(lambda: demo.next_line(STEP), None)
                    if "refused" in line)
        self.assertIn("WARNING", line)
        self.assertIn("the tray host refused the tray icon: ", line)
        self.assertIn("AccessDenied: no items here", line)
        wait_for(self.embedded, STEP, "the XEmbed icon")
        self.assertEqual(demo.stop(), 0)

    # --- an XEmbed tray's view ------------------------------------------------------

    def test_xembed_icon_opens_its_menu_on_a_left_or_right_click(self):
        self.start_trayer()
        demo = self.start([DEMO])
        wait_for(self.embedded, STEP, "the XEmbed icon")
        for button, label in (("1", "Apri"), ("3", "Esci")):
            self.open_menu(button)
            items = showing_menu_items("tray_demo")
            self.assertEqual([item[0] for item in items], ["Apri", "Stato_rete", "Esci"])
            self.assertEqual([item[1] for item in items], [True, False, True])
            x, y = next(item[2:] for item in items if item[0] == label)
            self.click(str(x), str(y))
            self.assertEqual(demo.next_line(STEP), label.lower())
            if label == "Apri":
                wait_for(lambda: not showing_menu_items("tray_demo"), STEP, "the menu to close")
        # tray_demo drops its icon, menu included, on "esci".
        wait_for(lambda: not self.embedded(), STEP, "the XEmbed icon to go")

    # --- no session bus --------------------------------------------------------------

    def test_without_a_session_bus_the_icon_is_an_xembed_icon(self):
        self.start_trayer()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        demo = self.start([DEMO], env)
        wait_for(self.embedded, STEP, "the XEmbed icon")
        self.assertIsNone(demo.proc.poll())
        self.assertEqual(demo.stop(), 0)

    # --- creation errors -------------------------------------------------------------

    def test_a_wrong_sized_icon_is_refused_with_a_reason(self):
        result = subprocess.run([DEMO, "--bad-icon"], capture_output=True, text=True, timeout=STEP)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.strip(),
                         "the tray icon has 4095 bytes, not the 4096 of 32x32 RGBA pixels")

    def test_without_a_display_creation_fails_with_a_reason(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = subprocess.run([DEMO], capture_output=True, text=True, timeout=STEP, env=env)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.strip(), "there is no display for the tray icon")


if __name__ == "__main__":
    DEMO, WATCHER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
