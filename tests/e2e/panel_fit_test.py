#!/usr/bin/python3
"""The control panel in the agent's window with the interface fonts of Linux
desktops and at larger text scales: the window opens as high as the panel
needs, within the screen. Run inside tests/desktop-session.sh:

    panel_fit_test.py AGENT SIM SCREENSHOT_DIR
"""

import os

from agent_session import (PAGE_STEP, START_UP, AgentTest, agent_environment, main, run_agent,
                           screenshot)
from desktop import geometry, main_window, mapped, wait_for


def font_environment(family, text_scale):
    """An environment for the agent in which the desktop's interface font
    (`system-ui`, `sans-serif`) is `family`, at `text_scale`: the user's own
    fontconfig file, which the web process's sandbox also reads."""
    config = "/tmp/krv-fonts/%s-%s" % (family.replace(" ", "-"), text_scale)
    os.makedirs(os.path.join(config, "fontconfig"), exist_ok=True)
    aliases = "".join(
        '<match target="pattern"><test name="family"><string>%s</string></test>'
        '<edit name="family" mode="prepend" binding="strong"><string>%s</string></edit>'
        '</match>' % (generic, family) for generic in ("system-ui", "sans-serif"))
    with open(os.path.join(config, "fontconfig", "fonts.conf"), "w") as f:
        f.write('<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">'
                '<fontconfig>%s</fontconfig>' % aliases)
    return agent_environment(XDG_CONFIG_HOME=config, GDK_DPI_SCALE=str(text_scale))



class PanelFitTest(AgentTest):
    def assert_the_whole_panel_shows_with_each_font(self, scale):
        # With the fonts of Linux desktops the panel needs more than 540
        # pixels: the window opens at the panel's height. Everything shows,
        # from the badge to the last button, and after a message the badge
        # and the message together.
        self.simulator()
        heights = set()
        for family in ("DejaVu Sans", "Cantarell", "Noto Sans"):
            agent = self.agent(env=font_environment(family, scale))
            with self.subTest(font=family, scale=scale):
                window = self.assert_shown_and_focused(agent)
                page = agent.page
                page.wait_badge("Non attivato")

                # A window that showed before its page was measured (a busy
                # machine) takes the panel's height once it is.
                def panel_and_window():
                    _, _, top, _, height = geometry(window)
                    badge = page.extents("stato-testo")
                    last = page.extents("disconnetti")
                    fits = badge[1] >= top and last[1] + last[3] <= top + height
                    return fits and (top, height, badge, last)
                top, height, badge, last = wait_for(panel_and_window, PAGE_STEP,
                                                    "the whole panel to show")
                bottom = top + height
                print("\n%s at %s: window %d high; badge from %d, last button to %d (of %d)"
                      % (family, scale, height, badge[1] - top, last[1] + last[3] - top, height))
                heights.add(height)

                page.press("connetti")
                page.wait_message("Errore connessione: dispositivo non attivato: "
                                  "eseguire prima l'attivazione")
                badge = page.extents("stato-testo")
                log = page.extents("log")
                self.assertGreaterEqual(badge[1], top, "the badge scrolled away")
                self.assertLessEqual(log[1] + log[3], bottom, "the message is cut")
                screenshot("pannello-%s-%s" % (family.replace(" ", "-"), scale))
            agent.stop()
        # Each font lays the panel out in its own height: the fonts were used.
        self.assertEqual(len(heights), 3, heights)

    def test_the_whole_panel_shows_with_each_desktop_font(self):
        self.assert_the_whole_panel_shows_with_each_font(1)

    def test_the_whole_panel_shows_with_each_desktop_font_at_a_larger_text_scale(self):
        self.assert_the_whole_panel_shows_with_each_font(1.25)

    def test_a_window_started_hidden_opens_as_high_as_one_started_shown(self):
        # Hidden, the page is not measured until something opens the window;
        # then the window waits for that and opens at the panel's height.
        sim = self.simulator()
        env = font_environment("Noto Sans", 1.25)
        agent = self.agent(env=env)
        window = self.assert_shown_and_focused(agent)
        agent.page.wait_badge("Non attivato")
        height = wait_for(lambda: (found := geometry(window)[4]) > 540 and found, PAGE_STEP,
                          "the window to take the panel's height")
        agent.stop()

        polls = len(sim.times("GetStatus"))
        agent = self.agent("--minimized", env=env)
        wait_for(lambda: len(sim.times("GetStatus")) >= polls + 2, START_UP, "two polls")
        hidden = main_window(agent.pid)
        self.assertFalse(hidden and mapped(hidden))
        self.assertEqual(run_agent(env=env)[0], 0)
        window = self.assert_shown_and_focused(agent)
        self.assertEqual(geometry(window)[4], height)

    def test_where_the_panel_needs_more_than_the_screen_the_window_takes_the_screens_height(self):
        # The column scrolls.
        self.simulator()
        agent = self.agent(env=font_environment("Noto Sans", 1.5))
        window = self.assert_shown_and_focused(agent)
        wait_for(lambda: geometry(window)[4] == 800, PAGE_STEP,
                 lambda: "the window to take the screen's height (it is %d high)"
                 % geometry(window)[4])


if __name__ == "__main__":
    main()
