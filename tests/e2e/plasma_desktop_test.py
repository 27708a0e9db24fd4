#!/usr/bin/python3
"""The agent on KDE Plasma 5.27 under X11: KWin (with its focus-stealing
prevention) and plasmashell, whose system tray hosts the icon, calls Activate
on a left click and opens the item's menu itself when Activate is refused.
Real pointer clicks throughout. A left click on the icon opens the menu;
once the user has clicked in another window, "Apri" (whose event comes
without a time from Plasma) and a second launch bring the agent's window to
the front; "Esci" ends the agent. Run inside tests/desktop-session.sh:

    plasma_desktop_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import re
import subprocess

from agent_session import main
from accessibility import ROLE_PUSH_BUTTON, AccessibleTree, Gone
from desktop import Process, mapped, request_close, wait_for
from x11_desktop import X11DesktopTest, active_window, click, window_manager_runs

# The least layout that shows a system tray: one panel along the bottom edge
# of the first screen holding the tray, whose own items (the keyboard layout,
# notifications) come along.
APPLETS = """\
[Containments][1]
formfactor=2
lastScreen=0
location=4
plugin=org.kde.panel

[Containments][1][Applets][2]
plugin=org.kde.plasma.systemtray

[Containments][1][Applets][2][Configuration]
SystrayContainmentId=3

[Containments][3]
formfactor=2
lastScreen=0
location=4
plugin=org.kde.plasma.private.systemtray
"""

# KDE's configuration updates, which kded runs as it starts, answering
# nothing on the bus until they end or 30 seconds have passed. A new user has
# them all to run, scripts among them (one waits for the activity manager
# until killed): marked done, as for a user who has run this Plasma before.
UPDATES = "/usr/share/kconf_update"


def updates_done():
    """kconf_update's record with every installed update done."""
    record = ""
    for name in sorted(os.listdir(UPDATES)):
        if name.endswith(".upd"):
            with open(os.path.join(UPDATES, name), errors="replace") as f:
                ids = re.findall(r"^Id=(.+)$", f.read(), re.M)
            if ids:
                record += "[%s]\ndone=%s\n\n" % (name, ",".join(ids))
    return record


# Where Debian keeps the activity manager, which plasmashell needs to place
# its panels.
ACTIVITY_MANAGER = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"

def tray_button(title):
    """The centre of the tray's button for the item of that title, if shown;
    the tray shows each item as a button named by the item's title."""
    with AccessibleTree() as tree:
        for node, _ in tree.showing("plasmashell", ROLE_PUSH_BUTTON):
            try:
                if node.accessible_name() == title:
                    x, y, width, height = node.extents()
                    return [x + width // 2, y + height // 2]
            except Gone:
                pass
    return None


class PlasmaDesktopTest(X11DesktopTest):
    def start_desktop(self):
        """KWin and plasmashell with the panel below; returns once the tray
        takes items."""
        config = os.path.join(os.environ["HOME"], ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "plasma-org.kde.plasma.desktop-appletsrc"), "w") as f:
            f.write(APPLETS)
        with open(os.path.join(config, "kconf_updaterc"), "w") as f:
            f.write(updates_done())
        # What the bus starts on demand (the global shortcuts, the screen
        # configuration) finds the display.
        subprocess.run(["dbus-update-activation-environment", "--all"], check=True,
                       capture_output=True, timeout=30)
        # KWin tells the splash screen it has started; the bus would start a
        # stand-in that waits seconds for a splash screen that never comes,
        # holding the session's output open after the test.
        self.bus.request_name("org.kde.KSplash")
        env = dict(os.environ, XDG_CURRENT_DESKTOP="KDE", KDE_FULL_SESSION="true",
                   KDE_SESSION_VERSION="5",
                   # The tray's buttons, as a screen reader sees them.
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for command in (["kwin_x11"], [ACTIVITY_MANAGER], ["kded5"], ["plasmashell"]):
            process = Process(command, stderr=subprocess.DEVNULL, env=env)
            self.cleanups.append(process.stop)
        wait_for(window_manager_runs, 60, "KWin to manage the screen")
        # kded holds the tray's StatusNotifierWatcher.
        wait_for(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 60,
                 "kded's StatusNotifierWatcher")

    def open_menu(self, item):
        """The item's menu, opened with a left click on its button in the tray."""
        return self.open_item_menu(
            item, "plasmashell",
            lambda: wait_for(lambda: tray_button(item.properties()["Title"]), 60,
                             "the item's button in the tray"))

    def test_a_left_click_opens_the_menu_and_the_window_wins_the_focus_back(self):
        # Plasma opens the item's menu once Activate is refused.
        self.start_desktop()
        self.check_the_menu_and_the_focus("plasma", also=self.a_closed_window_comes_back)

    def a_closed_window_comes_back(self, window, item, other):
        """"Apri" brings a closed window back in front too."""
        request_close(window)
        wait_for(lambda: not mapped(window), 10, "the window to hide")
        click(*other)
        click(*self.open_menu(item)["Apri"])
        wait_for(lambda: active_window() == window, 10,
                 "the closed window to be active after Apri")


if __name__ == "__main__":
    main()
