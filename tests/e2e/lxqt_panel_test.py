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

from agent_session import main
from desktop import showing_menu_items
from x11_desktop import X11DesktopTest, first_icon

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
    def open_menu(self, item):
        """The agent pops its own menu up at the click, as the panel does
        nothing when Activate is refused: read through the accessibility
        tree."""
        return self.click_until_menu(
            lambda: first_icon("lxqt-panel"),
            lambda: {label: (x, y) for label, _, x, y in showing_menu_items(AGENT_APPLICATION)})

    def test_a_left_click_opens_the_menu_and_the_window_wins_the_focus_back(self):
        self.start_panel(".config/lxqt/panel.conf", PANEL_SETTINGS, "lxqt-panel")
        self.check_the_menu_and_the_focus("lxqt")


if __name__ == "__main__":
    main()
