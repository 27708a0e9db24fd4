#!/usr/bin/python3
"""The desktop's reduce-animation switch (GTK's gtk-enable-animations) as the
agent's window shows it: the status dot of "Connesso" pulses while
animations are on and stands still while they are off, whether the switch is
off from the start (GTK's settings.ini) or flipped while the window is open
(an XSETTINGS manager, as the desktops' settings daemons run). The dot is
read as pixels from the X server. Run inside tests/desktop-session.sh:

    reduced_motion_test.py AGENT SIM SCREENSHOT_DIR
"""

import hashlib
import os
import time

from agent_session import START_UP, AgentTest, main, screenshot
from desktop import XConnection, main_window, mapped, wait_for
from xsettings import XSettings

CONNECTED = ('{"esito":"Status","stato":"Connesso","address":"10.8.0.2",'
             '"handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":2097152}')
BADGE = "Connesso · 10.8.0.2"
# Longer than two periods of the pulse (1.6 s): a pulsing dot cannot look the
# same all that time.
STILL_FOR = 3.5
# Guards against a hang on a busy machine, never a measure of speed.
SWITCH_TAKES = 60
# The pause between two looks at the screen: less than a frame at 60 Hz.
FRAME = 0.015


class ReducedMotionTest(AgentTest):
    def shown_connected(self, env=None):
        """The agent with the service connected, its window shown: the
        screen area of the status dot and its ring, (x, y, width, height)."""
        self.simulator("--reply", CONNECTED)
        agent = self.agent(**({"env": env} if env else {}))
        agent.page.wait_badge(BADGE)
        wait_for(lambda: (window := main_window(agent.pid)) and mapped(window), START_UP,
                 lambda: "the window to be mapped (%s)" % agent.describe())
        # The dot (10 px, its ring 7 px more on each side) stands 10 px left of
        # the badge's text, centred on it.
        x, y, _, height = agent.page.extents("stato-testo")
        return (x - 40, y + height // 2 - 20, 40, 40)

    @staticmethod
    def frame(area):
        with XConnection(tolerant=True) as x:
            pixels = x.screen_pixels(*area)
        if pixels is None:
            raise AssertionError("the area %s is not on the screen" % (area,))
        return hashlib.sha256(pixels).digest()

    def still(self, area):
        """Whether the area shows one and the same picture for STILL_FOR s."""
        first = self.frame(area)
        until = time.monotonic() + STILL_FOR
        while time.monotonic() < until:
            time.sleep(FRAME)
            if self.frame(area) != first:
                return False
        return True

    def assert_pulsing(self, area):
        first = self.frame(area)
        wait_for(lambda: self.frame(area) != first, SWITCH_TAKES, "the dot to pulse",
                 interval=FRAME)

    def assert_still(self, area):
        wait_for(lambda: self.still(area), SWITCH_TAKES,
                 "the dot to stand still for %g s" % STILL_FOR, interval=0)

    def test_switch_off_at_start_keeps_the_dot_still(self):
        settings = os.path.join(os.environ["HOME"], ".config", "gtk-3.0")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")
        self.addCleanup(os.remove, os.path.join(settings, "settings.ini"))
        area = self.shown_connected()
        self.assertTrue(self.still(area), "the dot moved with animations off")
        screenshot("connesso-senza-animazioni")

    def test_switch_flipped_while_shown_stops_and_restarts_the_pulse(self):
        with XSettings({"Gtk/EnableAnimations": 1}) as xsettings:
            area = self.shown_connected()
            self.assert_pulsing(area)
            xsettings.set("Gtk/EnableAnimations", 0)
            self.assert_still(area)
            xsettings.set("Gtk/EnableAnimations", 1)
            self.assert_pulsing(area)


if __name__ == "__main__":
    main()
