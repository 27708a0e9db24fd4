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

from agent_session import main
from x11_desktop import X11DesktopTest, first_icon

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


class XfcePanelTest(X11DesktopTest):
    def open_menu(self, item):
        return self.open_item_menu(item, PLUGIN_PROCESS, lambda: first_icon("xfce4-panel"))

    def test_a_left_click_opens_the_menu_and_the_window_wins_the_focus_back(self):
        self.start_panel(".config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml",
                         PANEL_SETTINGS, "xfce4-panel")
        self.check_the_menu_and_the_focus("xfce")


if __name__ == "__main__":
    main()
