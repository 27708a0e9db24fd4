#!/usr/bin/python3
"""The agent in LXQt's panel: lxqt-panel's status notifier (its own watcher
and host, which calls Activate on a left click and reads nothing else of
the item), beside marco, a window manager with focus-stealing prevention.
Real pointer clicks throughout. A left click on the icon opens the agent's
menu; once the user has clicked in another window, its "Apri" and a second
launch bring the agent's window to the front; "Esci" ends the agent. Run
inside tests/desktop-session.sh:

    lxqt_panel_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import subprocess

from agent_session import main
from desktop import Process, showing_menu_items, wait_for
from x11_desktop import X11DesktopTest, click, first_icon, window_manager_runs

# The panel as LXQt stores it: one panel along the top edge holding the
# status notifier alone, so that the agent's icon is its first.
PANEL_SETTINGS = """\
[General]
__userfile__=true
panels=panel1

[panel1]
alignment=-1
plugins=statusnotifier
position=Top
panelSize=32
desktop=0

[statusnotifier]
type=statusnotifier
"""

AGENT_APPLICATION = "it.krveltrio.agent.gui"


class LxqtPanelTest(X11DesktopTest):
    def start_desktop(self):
        """marco and lxqt-panel; returns once the status notifier takes
        items."""
        config = os.path.join(os.environ["HOME"], ".config", "lxqt")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "panel.conf"), "w") as f:
            f.write(PANEL_SETTINGS)
        for command in (["marco"], ["lxqt-panel"]):
            process = Process(command, stderr=subprocess.DEVNULL)
            self.cleanups.append(process.stop)
        wait_for(window_manager_runs, 20, "marco to manage the screen")
        wait_for(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 30,
                 "the status notifier's StatusNotifierWatcher")

    def open_menu(self, item):
        """The agent pops its own menu up at the click, as the panel does
        nothing when Activate is refused: read through the accessibility
        tree. A click that lands while the panel still places the icon is
        lost, for a person too."""
        for _ in range(5):
            click(*first_icon("lxqt-panel"))
            try:
                items = wait_for(lambda: showing_menu_items(AGENT_APPLICATION), 4, "the menu")
            except AssertionError:
                continue
            return {label: (x, y) for label, _, x, y in items}
        self.fail("no menu after five clicks")

    def test_a_left_click_opens_the_menu_and_the_window_wins_the_focus_back(self):
        self.start_desktop()
        self.check_the_menu_and_the_focus("lxqt")


if __name__ == "__main__":
    main()
