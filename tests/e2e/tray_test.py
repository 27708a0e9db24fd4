#!/usr/bin/python3
"""The real agent in the tray: its StatusNotifierItem as a tray host sees it
over the private session bus (test_watcher.py standing in for the host part of
KDE Plasma, XFCE's panel, GNOME's AppIndicator extension and waybar), the menu
choices "Apri" and "Esci", and the XEmbed icon in Debian's trayer when no
watcher runs. Run inside tests/desktop-session.sh:

    tray_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

from agent_session import (ICON_SIZES, START_UP, AgentTest, agent_environment, icon_rgba, main,
                           screenshot)
from desktop import (ITEM_INTERFACE, SOURCE_DIR, Process, focused_window, geometry, main_window,
                     mapped, request_close, run, showing_menu_items, wait_for)

# The icons the package installs into the hicolor theme.
INSTALLED_ICONS = os.path.join(SOURCE_DIR, "data", "icons")


def icon_argb(size):
    """The configured RGBA icon of this size as ARGB32 in network byte order."""
    rgba = icon_rgba(size)
    return b"".join(rgba[i + 3:i + 4] + rgba[i:i + 3] for i in range(0, len(rgba), 4))


def trayer_panel():
    match = re.search(r'^\s*(0x[0-9a-f]+) "panel": \("panel" "trayer"\)',
                      run("xwininfo", "-root", "-tree"), re.M)
    return match and match.group(1)


# The agent's X11 class, which its XEmbed icon's window carries too.
AGENT_CLASS = re.escape('("it.krveltrio.agent.gui" "it.krveltrio.agent.gui")')


def embedded_icon(panel):
    """The agent's icon window that trayer holds and shows, if any."""
    match = re.search(r'(0x[0-9a-f]+) "[^"]*": ' + AGENT_CLASS,
                      run("xwininfo", "-tree", "-id", panel))
    if match and "Map State: IsViewable" in run("xwininfo", "-id", match.group(1)):
        return match.group(1)
    return None


class TrayTest(AgentTest):
    def installed_data_dirs(self):
        """XDG_DATA_DIRS as after an install, the package's icons in a folder
        the session's themes look at; and the name they are installed under."""
        share = tempfile.mkdtemp()
        self.cleanups.append(lambda: shutil.rmtree(share))
        os.symlink(INSTALLED_ICONS, os.path.join(share, "icons"))
        [name] = {os.path.splitext(icon)[0] for icon in
                  os.listdir(os.path.join(INSTALLED_ICONS, "hicolor", "32x32", "apps"))}
        system_dirs = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
        return share + ":" + system_dirs, name

    def open_xembed_menu(self, panel):
        """Clicks the XEmbed icon until its menu shows: a click that lands
        while the tray is still embedding the icon is lost, for a person too."""
        for _ in range(3):
            subprocess.run(["xdotool", "mousemove", "--window", embedded_icon(panel), "8", "8",
                            "click", "1"], check=True)
            try:
                return wait_for(lambda: showing_menu_items("it.krveltrio.agent.gui"), 5, "the menu")
            except AssertionError:
                pass
        self.fail("no menu after three clicks on the XEmbed icon")

    def exits_with_zero(self, agent):
        status, out, err = agent.wait(timeout=15)
        self.assertEqual((status, out, err), (0, "", ""))

    def test_the_host_sees_the_icon_tooltip_and_menu_and_esci_ends_a_shown_window(self):
        data_dirs, installed_name = self.installed_data_dirs()
        watcher = self.watcher()
        agent = self.agent(env=agent_environment(XDG_DATA_DIRS=data_dirs))
        tray = self.tray_item(watcher, agent)
        self.assert_shown_and_focused(agent)

        props = tray.properties()
        _, _, tooltip_title, _ = props["ToolTip"]
        self.assertEqual(tooltip_title, "KR Veltrio")
        self.assertIs(bool(props["ItemIsMenu"]), True)
        self.assertEqual(props["Status"], "Active")
        # Installed, hosts that prefer a themed icon get its name.
        self.assertEqual(props["IconName"], installed_name)
        # Every size as rendered from the vector shield, so no host scales.
        pixmaps = props["IconPixmap"]
        self.assertEqual([(width, height) for width, height, _ in pixmaps],
                         [(size, size) for size in ICON_SIZES])
        for (width, height, pixels), size in zip(pixmaps, ICON_SIZES):
            self.assertEqual(len(pixels), width * height * 4)
            self.assertEqual(bytes(pixels), icon_argb(size), "%dx%d" % (width, height))
        items = tray.menu_items()
        self.assertEqual(list(items), ["Apri", "Esci"])
        self.assertEqual([enabled for _, enabled in items.values()], [True, True])

        tray.choose("Esci")
        self.exits_with_zero(agent)

    def test_apri_brings_back_a_closed_window_as_it_was_and_esci_ends_a_hidden_one(self):
        self.simulator()
        watcher = self.watcher()
        agent = self.agent()
        tray = self.tray_item(watcher, agent)
        window = self.assert_shown_and_focused(agent)
        page = agent.page
        page.wait_badge("Non attivato")

        # Some state of the page: a typed code and a message.
        page.type("token", "KRV-RESTA")
        page.press("connetti")
        message = "Errore connessione: dispositivo non attivato: eseguire prima l'attivazione"
        page.wait_message(message)

        opened = geometry(window)
        # The second time the host gives an activation token first, as hosts
        # on Wayland do; on X11 the window comes back all the same.
        for token in ("", "token-dal-host"):
            request_close(window)
            wait_for(lambda: not mapped(window), 5, "the window to hide")
            if token:
                tray.item.ProvideXdgActivationToken(token, dbus_interface=ITEM_INTERFACE)
            tray.choose("Apri")
            wait_for(lambda: mapped(window), 5, "the window to come back")
            wait_for(lambda: focused_window() == window, 5, "the focus")
            self.assertEqual(geometry(window), opened)
            self.assertEqual(page.text("token"), "KRV-RESTA")
            self.assertEqual(page.message(), message)
        screenshot("apri-dopo-chiusura")

        request_close(window)
        wait_for(lambda: not mapped(window), 5, "the window to hide")
        tray.choose("Esci")
        self.exits_with_zero(agent)

    def test_apri_shows_a_window_started_minimised(self):
        sim = self.simulator()
        watcher = self.watcher()
        agent = self.agent("--minimized")
        tray = self.tray_item(watcher, agent)
        wait_for(lambda: sim.times("GetStatus"), START_UP, "the page's first poll")
        self.assertFalse(main_window(agent.pid) and mapped(main_window(agent.pid)))

        tray.choose("Apri")
        window = self.assert_shown_and_focused(agent)
        agent.page.wait_badge("Non attivato")
        # Choosing it again on a shown window changes nothing.
        tray.choose("Apri")
        opened = geometry(window)
        time.sleep(1)
        self.assertEqual(geometry(window), opened)
        self.assertEqual(focused_window(), window)

    def test_without_a_watcher_an_xembed_icon_until_a_watcher_comes_late_or_back(self):
        trayer = Process(["trayer", "--edge", "top", "--widthtype", "request", "--height", "32",
                          "--expand", "false"])
        self.cleanups.append(trayer.stop)
        panel = wait_for(trayer_panel, 10, "trayer's panel")
        agent = self.agent()
        window = self.assert_shown_and_focused(agent)
        wait_for(lambda: embedded_icon(panel), 15, "the XEmbed icon in trayer")

        # A left click on the icon opens the menu; its "Apri" brings the window back.
        request_close(window)
        wait_for(lambda: not mapped(window), 5, "the window to hide")
        items = self.open_xembed_menu(panel)
        screenshot("xembed-menu")
        self.assertEqual([item[:2] for item in items], [["Apri", True], ["Esci", True]])
        subprocess.run(["xdotool", "mousemove", *map(str, items[0][2:]), "click", "1"],
                       check=True)
        wait_for(lambda: mapped(window), 5, "the window to come back")

        # A tray host that starts three seconds after the program, as at login.
        time.sleep(max(0.0, 3 - (time.monotonic() - agent.started)))
        watcher = self.watcher()
        tray = self.tray_item(watcher, agent)
        wait_for(lambda: not embedded_icon(panel), 10, "the XEmbed icon to go")
        self.assertEqual(list(tray.menu_items()), ["Apri", "Esci"])

        # The host restarts: the XEmbed icon stands in, then the item registers again.
        self.assertEqual(watcher.stop(), 0)
        wait_for(lambda: embedded_icon(panel), 15, "the XEmbed icon to come back")
        watcher = self.watcher()
        tray = self.tray_item(watcher, agent)
        wait_for(lambda: not embedded_icon(panel), 10, "the XEmbed icon to go again")
        tray.choose("Esci")
        self.exits_with_zero(agent)


if __name__ == "__main__":
    main()
