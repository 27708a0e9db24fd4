#!/usr/bin/python3
"""The agent in XFCE's panel: xfce4-panel's notification area (its
StatusNotifier host, which opens the item's menu itself on a left click),
beside marco, a window manager with focus-stealing prevention. Real pointer
clicks throughout. A left click on the icon opens the menu; once the user has
clicked in another window, its "Apri" and a second launch bring the agent's
window to the front; "Esci" ends the agent. Run inside
tests/desktop-session.sh:

    xfce_panel_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import re
import subprocess

from agent_session import ALREADY_RUNNING, START_UP, agent_environment, main, run_agent, screenshot
from desktop import Process, TrayItem, main_window, mapped, run, wait_for
from x11_desktop import X11DesktopTest, active_window, click, window_manager_runs

# The panel as xfconf stores it: one panel along the top edge holding the
# notification area alone, so that the agent's icon is its first.
PANEL_SETTINGS = """\
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""

# The notification area runs out of the panel's process, in the panel's
# plugin wrapper, which shows the menu.
PLUGIN_PROCESS = "wrapper-2.0"


def first_icon():
    """Where the panel's first icon shows: at its start, a square as high as
    the panel."""
    for window in run("xdotool", "search", "--onlyvisible", "--class", "xfce4-panel").split():
        info = run("xwininfo", "-id", window)
        x, y, width, height = (int(re.search(r"%s:\s+(-?\d+)" % field, info).group(1))
                               for field in ("Absolute upper-left X", "Absolute upper-left Y",
                                             "Width", "Height"))
        if width > height:
            return x + height // 2, y + height // 2
    raise AssertionError("no panel on the screen")


class XfcePanelTest(X11DesktopTest):
    def start_desktop(self):
        """marco and xfce4-panel; returns once the notification area takes
        items."""
        config = os.path.join(os.environ["HOME"], ".config", "xfce4", "xfconf",
                              "xfce-perchannel-xml")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_SETTINGS)
        for command in (["marco"], ["xfce4-panel"]):
            process = Process(command, stderr=subprocess.DEVNULL)
            self.cleanups.append(process.stop)
        wait_for(window_manager_runs, 20, "marco to manage the screen")
        wait_for(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 30,
                 "the notification area's StatusNotifierWatcher")

    def open_menu(self, item):
        return self.open_item_menu(item, PLUGIN_PROCESS, first_icon)

    def test_a_left_click_opens_the_menu_and_the_window_wins_the_focus_back(self):
        self.start_desktop()
        self.simulator()
        agent = self.agent()
        window = wait_for(lambda: (found := main_window(agent.pid)) and mapped(found) and found,
                          START_UP, lambda: "the window to be mapped (%s)" % agent.describe())
        wait_for(lambda: active_window() == window, 10, "the window to be active")
        item = TrayItem(self.bus, "org.kde.StatusNotifierItem-%d-1" % agent.pid)
        other = self.other_window()

        # A left click opens the item's menu; its "Apri" wins the focus back
        # from the window clicked last.
        self.focus_elsewhere(window, other)
        rows = self.open_menu(item)
        screenshot("xfce-menu-clic-sinistro")
        self.assertEqual(list(rows), ["Apri", "Esci"])
        click(*rows["Apri"])
        wait_for(lambda: active_window() == window, 10, "the window to be active after Apri")

        # A second launch from a terminal (no startup id).
        self.focus_elsewhere(window, other)
        self.assertEqual(run_agent(env=agent_environment(DESKTOP_STARTUP_ID=None)),
                         (0, "", ALREADY_RUNNING))
        wait_for(lambda: active_window() == window, 10,
                 "the window to be active after a second launch")

        # "Esci" from the same menu ends the agent.
        click(*self.open_menu(item)["Esci"])
        self.assertEqual(agent.wait(timeout=15)[0], 0)


if __name__ == "__main__":
    main()
