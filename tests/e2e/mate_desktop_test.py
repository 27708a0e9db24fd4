#!/usr/bin/python3
"""The agent on a real desktop of Debian: MATE's window manager (marco, with
its focus-stealing prevention) and MATE's panel, whose notification area
hosts the tray icon and calls Activate on a left click. Real pointer clicks
throughout. A left click on the icon opens the menu; once the user has
clicked in another window, "Apri" (from that menu or from the panel's own
menu on a right click) and a second launch bring the agent's window to the
front, while a launch older than the user's last click does not. Run inside
tests/desktop-session.sh:

    mate_desktop_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import re
import subprocess

from agent_session import ALREADY_RUNNING, START_UP, agent_environment, main, run_agent, screenshot
from desktop import (Process, main_window, mapped, request_close, run, showing_menu_items,
                     wait_for)
from x11_desktop import X11DesktopTest, active_window, click, window_manager_runs

# The panel as MATE stores it in GSettings: one panel at the top holding the
# notification area alone.
PANEL_SETTINGS = """\
[org/mate/panel/general]
object-id-list=['notification-area']
toplevel-id-list=['top']

[org/mate/panel/toplevels/top]
orientation='top'
expand=true
size=24

[org/mate/panel/objects/notification-area]
object-type='applet'
applet-iid='NotificationAreaAppletFactory::NotificationArea'
toplevel-id='top'
position=0
panel-right-stick=true
locked=true
"""

AGENT_APPLICATION = "it.krveltrio.agent.gui"
# The notification area runs out of the panel's process, as its own program.
AREA = "notification-area-applet"


def notification_area():
    """The centre of the notification area's window on the panel, if shown."""
    tree = run("xwininfo", "-root", "-tree")
    for match in re.finditer(r'(0x[0-9a-f]+) "%s": \("%s" "[^"]*"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+'
                             r'\s+\+(\d+)\+(\d+)' % (AREA, AREA), tree):
        window, width, height, x, y = match.group(1), *map(int, match.groups()[1:])
        # Beside it the program has windows that are never shown.
        if mapped(window):
            return x + width // 2, y + height // 2
    return None


class MateDesktopTest(X11DesktopTest):
    def start_desktop(self):
        """marco and mate-panel with the panel above; returns once the
        notification area hosts tray icons."""
        config = os.path.join(os.environ["HOME"], ".config", "glib-2.0", "settings")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "keyfile"), "w") as f:
            f.write(PANEL_SETTINGS)
        env = dict(os.environ, GSETTINGS_BACKEND="keyfile")
        for command in (["marco"], ["mate-panel"]):
            process = Process(command, stderr=subprocess.DEVNULL, env=env)
            self.cleanups.append(process.stop)
        wait_for(window_manager_runs, 20, "marco to manage the screen")
        wait_for(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 20,
                 "the notification area's StatusNotifierWatcher")

    def open_menu(self, button, application):
        """Clicks the icon until the menu shows: a click that lands while the
        panel is still placing the icon is lost, for a person too."""
        for _ in range(5):
            area = wait_for(notification_area, 10, "the notification area")
            click(*area, button=button)
            try:
                return wait_for(lambda: showing_menu_items(application), 4, "the menu")
            except AssertionError:
                pass
        self.fail("no menu after five clicks with button " + button)

    def choose(self, items, label):
        [(x, y)] = [item[2:] for item in items if item[0] == label]
        click(x, y)

    def test_a_left_click_opens_the_menu_and_the_window_wins_the_focus_back(self):
        self.start_desktop()
        agent = self.agent()
        window = wait_for(lambda: (found := main_window(agent.pid)) and mapped(found) and found,
                          START_UP, lambda: "the window to be mapped (%s)" % agent.describe())
        wait_for(lambda: active_window() == window, 10, "the window to be active")
        other = self.other_window()

        # A left click opens the agent's own menu (the panel calls Activate);
        # its "Apri" wins the focus back from the window clicked last.
        self.focus_elsewhere(window, other)
        items = self.open_menu("1", AGENT_APPLICATION)
        screenshot("mate-menu-clic-sinistro")
        self.assertEqual([item[:2] for item in items], [["Apri", True], ["Esci", True]])
        self.choose(items, "Apri")
        wait_for(lambda: active_window() == window, 10, "the window to be active after Apri")

        # A right click opens the panel's menu, read over the bus; its "Apri"
        # comes with the time of the click.
        self.focus_elsewhere(window, other)
        items = self.open_menu("3", AREA)
        self.assertEqual([item[0] for item in items], ["Apri", "Esci"])
        self.choose(items, "Apri")
        wait_for(lambda: active_window() == window, 10,
                 "the window to be active after the panel's Apri")

        # A second launch from a terminal (no startup id).
        self.focus_elsewhere(window, other)
        self.assertEqual(run_agent(env=agent_environment(DESKTOP_STARTUP_ID=None)),
                         (0, "", ALREADY_RUNNING))
        wait_for(lambda: active_window() == window, 10,
                 "the window to be active after a second launch")
        screenshot("mate-seconda-esecuzione")

        # A launcher's startup id carries the time of the click that launched
        # (_TIME): a launch older than the user's last click elsewhere must
        # not take the focus, only ask for attention.
        self.focus_elsewhere(window, other)
        status, _, _ = run_agent(env=agent_environment(DESKTOP_STARTUP_ID="menu-1_TIME1"))
        self.assertEqual(status, 0)
        wait_for(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION" in run(
            "xprop", "-id", str(window), "_NET_WM_STATE"), 10, "the window to ask for attention")
        self.assertNotEqual(active_window(), window)

        # A closed window comes back in front too.
        request_close(window)
        wait_for(lambda: not mapped(window), 10, "the window to hide")
        click(*other)
        items = self.open_menu("1", AGENT_APPLICATION)
        self.choose(items, "Apri")
        wait_for(lambda: active_window() == window, 10,
                 "the closed window to be active after Apri")

        # "Esci" from the left-click menu ends the agent.
        items = self.open_menu("1", AGENT_APPLICATION)
        self.choose(items, "Esci")
        self.assertEqual(agent.wait(timeout=15)[0], 0)


if __name__ == "__main__":
    main()
