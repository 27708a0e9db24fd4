"""What the tests on a real X11 desktop (a window manager with focus-stealing
prevention and a panel hosting the tray) share: real pointer clicks, the
window the window manager holds active, and a user who clicks in the agent's
window and then in another program's before coming back."""

import os
import re
import subprocess

from agent_session import (ALREADY_RUNNING, START_UP, AgentTest, agent_environment, run_agent,
                           screenshot)
from desktop import (Process, TrayItem, XConnection, geometry, main_window, mapped, run,
                     wait_for)


def active_window():
    """The window the window manager says is active (_NET_ACTIVE_WINDOW)."""
    with XConnection(tolerant=True) as x:
        found = x.cardinals(x.root(), "_NET_ACTIVE_WINDOW")
        return found[0] if found else None


def click(x, y, button="1"):
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", button], check=True,
                   timeout=10)


def shown_menu(program):
    """(x, y, width, height) of the pop-up menu `program` shows, if any,
    found as the X window it is: Qt keeps its pop-up menus out of the
    accessibility tree, and so does a GTK panel without its accessibility
    bridge."""
    pids = [int(pid) for pid in run("pidof", program).split()]
    with XConnection(tolerant=True) as x:
        menus = [window for pid in pids for window in x.windows_of(pid, "POPUP_MENU")]
    for window in menus:
        try:
            visible, left, top, width, height = geometry(window)
        except AssertionError:
            continue  # closed meanwhile
        if visible:
            return left, top, width, height
    return None


def first_icon(panel_class):
    """Where the first icon of a panel along an edge shows: at its start, a
    square as thick as the panel."""
    for window in run("xdotool", "search", "--onlyvisible", "--class", panel_class).split():
        info = run("xwininfo", "-id", window)
        x, y, width, height = (int(re.search(r"%s:\s+(-?\d+)" % field, info).group(1))
                               for field in ("Absolute upper-left X", "Absolute upper-left Y",
                                             "Width", "Height"))
        if width > height:
            return x + height // 2, y + height // 2
    raise AssertionError("no %s on the screen" % panel_class)


def window_manager_runs():
    with XConnection(tolerant=True) as x:
        return x.cardinals(x.root(), "_NET_SUPPORTING_WM_CHECK") is not None


class X11DesktopTest(AgentTest):
    def other_window(self):
        """A window of another program, and where to click in it: it covers
        part of the agent's window when above it, the part outside is where
        to click."""
        other = Process(["xmessage", "-geometry", "300x120+300+300", "un'altra finestra"],
                        stderr=subprocess.DEVNULL)
        self.cleanups.append(other.stop)
        wait_for(lambda: run("xdotool", "search", "--onlyvisible", "--class", "xmessage"), 10,
                 "the other window")
        return 340, 360

    def focus_elsewhere(self, agent_window, other):
        """What a user does before coming back: a click in the agent's
        window, then one in the other window, which then has the focus."""
        click(*self.inside(agent_window))
        wait_for(lambda: active_window() == agent_window, 10,
                 lambda: "the click to focus the agent (%#x, active: %s; %s)" % (
                     agent_window, active_window(), run("xwininfo", "-root", "-tree")))
        # A click that lands while the window manager still places the
        # other window is lost, for a person too, who clicks again.
        for _ in range(3):
            click(*other)
            try:
                wait_for(lambda: active_window() not in (None, agent_window), 10,
                         "the other window to take the focus")
                return
            except AssertionError:
                pass
        raise AssertionError("the other window never took the focus (active: %s; %s)" % (
            active_window(), run("xwininfo", "-root", "-tree")))

    @staticmethod
    def inside(window):
        info = run("xwininfo", "-id", str(window))
        x, y = (int(re.search(r"Absolute upper-left %s:\s+(-?\d+)" % axis, info).group(1))
                for axis in "XY")
        return x + 200, y + 30

    def start_panel(self, settings_file, settings, panel):
        """marco and a panel, its settings written under the home folder
        first; returns once the panel's tray takes items."""
        path = os.path.join(os.environ["HOME"], settings_file)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(settings)
        for command in (["marco"], [panel]):
            process = Process(command, stderr=subprocess.DEVNULL)
            self.cleanups.append(process.stop)
        wait_for(window_manager_runs, 20, "marco to manage the screen")
        wait_for(lambda: self.bus.name_has_owner("org.kde.StatusNotifierWatcher"), 30,
                 "%s's StatusNotifierWatcher" % panel)

    def click_until_menu(self, icon, menu):
        """Left-clicks the tray item's icon, at the point `icon()` gives,
        until `menu()` finds the menu shown: a click that lands while the
        tray still places its icons is lost, for a person too."""
        for _ in range(5):
            click(*icon())
            try:
                return wait_for(menu, 4, "the menu")
            except AssertionError:
                pass
        self.fail("no menu after five clicks")

    def open_item_menu(self, item, host, icon):
        """The item's menu as the host program shows it, opened with a left
        click: the menu's labels, as the agent serves them to the host, each
        with the centre of its row on the screen."""
        labels = list(item.menu_items())

        def rows():
            shown = shown_menu(host)
            if not shown:
                return None
            x, y, width, height = shown
            return {label: (x + width // 2, y + height * (2 * row + 1) // (2 * len(labels)))
                    for row, label in enumerate(labels)}

        return self.click_until_menu(icon, rows)

    def check_the_menu_and_the_focus(self, host, also=None):
        """What every tray host must give the user, on the desktop the test
        has started: a left click on the icon opens "Apri"/"Esci" (through
        the test's `open_menu(item)`); once the user has clicked in another
        window, "Apri" and a second launch bring the agent's window to the
        front; then `also(window, item, other)`, a host's own checks if
        given; "Esci" ends the agent."""
        self.simulator()
        agent = self.agent()
        window = wait_for(lambda: (found := main_window(agent.pid)) and mapped(found) and found,
                          START_UP, lambda: "the window to be mapped (%s)" % agent.describe())
        wait_for(lambda: active_window() == window, 10, "the window to be active")
        item = TrayItem(self.bus, "org.kde.StatusNotifierItem-%d-1" % agent.pid)
        other = self.other_window()

        self.focus_elsewhere(window, other)
        rows = self.open_menu(item)
        screenshot(host + "-menu-clic-sinistro")
        self.assertEqual(list(rows), ["Apri", "Esci"])
        click(*rows["Apri"])
        wait_for(lambda: active_window() == window, 10, "the window to be active after Apri")

        # A second launch from a terminal (no startup id).
        self.focus_elsewhere(window, other)
        self.assertEqual(run_agent(env=agent_environment(DESKTOP_STARTUP_ID=None)),
                         (0, "", ALREADY_RUNNING))
        wait_for(lambda: active_window() == window, 10,
                 "the window to be active after a second launch")
        screenshot(host + "-seconda-esecuzione")

        if also:
            also(window, item, other)
        click(*self.open_menu(item)["Esci"])
        self.assertEqual(agent.wait(timeout=15)[0], 0)
