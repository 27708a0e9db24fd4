#!/usr/bin/python3
"""The window's title bar in the desktop's colour scheme, as the desktop's
Settings portal gives it: a stand-in portal (settings_portal.py) on the
session's bus, the toolkit's dark variant read where a window manager reads
it (the window's _GTK_THEME_VARIANT). Run inside tests/desktop-session.sh:

    title_bar_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import subprocess

from agent_session import START_UP, AgentTest, main
from desktop import Process, main_window, mapped, run, wait_for

PORTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings_portal.py")
PORTAL_NAME = "org.freedesktop.portal.Desktop"
LIGHT, DARK, NO_PREFERENCE = 2, 1, 0


def variant(window):
    """The theme variant the window asks its window manager for: "dark", or
    None for the default."""
    out = run("xprop", "-id", str(window), "_GTK_THEME_VARIANT")
    return out.partition("=")[2].strip().strip('"') or None


class TitleBarTest(AgentTest):
    def portal(self, scheme, *args):
        """The stand-in portal, once it owns the portal's name."""
        portal = Process(["/usr/bin/python3", PORTAL, str(scheme), *args],
                         stdin=subprocess.PIPE)

        def stop():
            portal.stop()
            portal.proc.stdin.close()
            wait_for(lambda: not self.bus.name_has_owner(PORTAL_NAME), 10,
                     "the portal's name to be free")

        self.cleanups.append(stop)
        self.assertEqual(portal.next_line(timeout=30), "ready")
        return stop, portal

    def window(self, agent):
        return wait_for(lambda: (found := main_window(agent.pid)) and mapped(found) and found,
                        START_UP, lambda: "the window to be mapped (%s)" % agent.describe())

    def wait_variant(self, window, expected):
        wait_for(lambda: variant(window) == expected, 20,
                 lambda: "the variant %r (it is %r)" % (expected, variant(window)))

    @staticmethod
    def switch(portal, scheme):
        portal.proc.stdin.write("%d\n" % scheme)
        portal.proc.stdin.flush()

    def test_the_title_bar_follows_the_desktop_between_dark_and_light(self):
        _, portal = self.portal(DARK)
        self.simulator()
        window = self.window(self.agent())
        self.wait_variant(window, "dark")
        for scheme, expected in ((LIGHT, None), (DARK, "dark"), (NO_PREFERENCE, None)):
            self.switch(portal, scheme)
            self.wait_variant(window, expected)

    def test_a_portal_that_starts_later_is_followed_and_none_is_started(self):
        # Any call addressed to the portal's name, or a request to start it,
        # while no portal runs: either would have the bus start the real one.
        monitor = Process(["dbus-monitor", "--session",
                           "type='method_call',destination='%s'" % PORTAL_NAME,
                           "type='method_call',member='StartServiceByName',arg0='%s'"
                           % PORTAL_NAME], stderr=subprocess.DEVNULL)
        self.cleanups.append(monitor.stop)
        sim = self.simulator()
        agent = self.agent()
        window = self.window(agent)
        wait_for(lambda: len(sim.times("GetStatus")) >= 2, START_UP,
                 lambda: "the page's first two polls (%s)" % agent.describe())
        monitor.stop()
        said = []
        while not monitor.lines.empty():
            said.append(monitor.lines.get_nowait()[1])
        calls = [line for line in said if line.startswith("method call")]
        self.assertFalse(calls, "the portal was called for:\n" + "\n".join(calls))
        self.assertIsNone(variant(window))

        # A portal before ReadOne, then one restarted with another scheme.
        stop_older, _ = self.portal(DARK, "--read-only")
        self.wait_variant(window, "dark")
        stop_older()
        self.portal(LIGHT)
        self.wait_variant(window, None)
        self.assertTrue(agent.alive())


if __name__ == "__main__":
    main()
