#!/usr/bin/python3
"""The agent on GNOME Shell 43 (headless, Wayland) with the AppIndicator
extension, everything of the desktop run by the session's unprivileged user.
Pointer clicks come from a virtual pointer device of the shell's own, and the
shell is asked what it shows through its Eval method. A relaunch without a
token after a switch of workspace brings the window to the workspace in
front; the extension opens the menu on a single click once the item has
refused Activate; an agent started before the extension's watcher shows
its icon once the watcher comes; the top bar's "Quit" ends the agent. Run as
root inside `tests/desktop-session.sh --gnome`:

    gnome_test.py AGENT SIM SCREENSHOT_DIR
"""

import json
import os
import pwd

import dbus

from agent_session import (ALREADY_RUNNING, START_UP, AgentTest, agent_environment, main,
                           run_agent)
from desktop import wait_for

USER = pwd.getpwnam(os.environ["KRV_DESKTOP_USER"])
APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
WATCHER = "org.kde.StatusNotifierWatcher"
AS_USER = dict(user=USER.pw_uid, group=USER.pw_gid, extra_groups=[])

# Clicks of the shell's virtual pointer at (x, y), 100 ms apart by their
# event times (which tell a double click), whatever the machine's load: the
# shell sees them as a person's.
CLICKS = """(() => {
    const {Clutter} = imports.gi;
    const t = global.get_current_time() * 1000;
    global._krvPointer.notify_absolute_motion(t, %f, %f);
    for (let i = 0; i < %d; i++) {
        global._krvPointer.notify_button(t + i * 100000, Clutter.BUTTON_PRIMARY,
                                         Clutter.ButtonState.PRESSED);
        global._krvPointer.notify_button(t + i * 100000 + 20000, Clutter.BUTTON_PRIMARY,
                                         Clutter.ButtonState.RELEASED);
    }
    return true;
})()"""


def user_environment(**changes):
    return agent_environment(USER=USER.pw_name, LOGNAME=USER.pw_name, **changes)


class GnomeTest(AgentTest):
    def setUp(self):
        super().setUp()
        self.shell = self.bus.get_object("org.gnome.Shell", "/org/gnome/Shell")
        # Without a keyboard device no window is ever the focused one.
        self.eval("""(() => {
            const {Clutter} = imports.gi;
            const seat = Clutter.get_default_backend().get_default_seat();
            global._krvKeyboard ??= seat.create_virtual_device(
                Clutter.InputDeviceType.KEYBOARD_DEVICE);
            global._krvPointer ??= seat.create_virtual_device(
                Clutter.InputDeviceType.POINTER_DEVICE);
            Main.overview.hide();
            global.workspace_manager.get_workspace_by_index(0).activate(
                global.get_current_time());
            return true;
        })()""")

    def eval(self, script):
        ok, result = self.shell.Eval(script, dbus_interface="org.gnome.Shell")
        if not ok:
            raise AssertionError("the shell's Eval failed: %s" % result)
        return json.loads(result) if result else None

    def click(self, x, y, count=1):
        self.eval(CLICKS % (x, y, count))

    def agent(self, *args, env=None):
        return super().agent(*args, env=env or user_environment(), **AS_USER)

    def window_of(self, pid):
        """{title, workspace, focused, shown, x, y, width, height} of the
        process's window, if the shell has one."""
        return self.eval("""(() => {
            const w = global.get_window_actors().map(a => a.meta_window)
                .find(w => w.get_pid() === %d);
            if (!w) return null;
            const r = w.get_frame_rect();
            return {title: w.get_title(), workspace: w.get_workspace().index(),
                    focused: global.display.focus_window === w,
                    shown: w.showing_on_its_workspace(),
                    x: r.x, y: r.y, width: r.width, height: r.height};
        })()""" % pid)

    def focus_with_a_click(self, pid):
        """Clicks inside the window until it has the focus: a click that lands
        while the shell is still placing the window is lost, for a person
        too."""
        def focused():
            window = self.window_of(pid)
            if window["focused"]:
                return True
            if window["shown"]:
                self.click(window["x"] + window["width"] / 2, window["y"] + 80)
            return False

        wait_for(focused, 30, lambda: "the window to be focused (%s)" % self.window_of(pid),
                 interval=1)

    def active_workspace(self):
        return self.eval("global.workspace_manager.get_active_workspace_index()")

    def icon(self, pid):
        """The centre of the process's AppIndicator icon on the top bar, once
        shown: the extension keeps an item it cannot read yet hidden there."""
        return self.eval("""(() => {
            const icon = Object.entries(Main.panel.statusArea).find(
                ([key]) => key.startsWith('appindicator-') && key.includes('-%d-'));
            if (!icon || !icon[1].visible) return null;
            global._krvIcon = icon[1];
            const [x, y] = icon[1].get_transformed_position();
            const [width, height] = icon[1].get_transformed_size();
            return [x + width / 2, y + height / 2];
        })()""" % pid)

    def wait_for_the_watcher(self):
        wait_for(lambda: self.bus.name_has_owner(WATCHER), 60,
                 "the AppIndicator extension's StatusNotifierWatcher")

    def traced_agent(self):
        """The agent, its debug lines in its output for `tray_trace`."""
        return self.agent(env=user_environment(G_MESSAGES_DEBUG="kr-veltrio-agent"))

    def tray_trace(self, agent):
        """What tells why an item shows no icon: the top bar's entries, the
        watcher's items, the agent's and the extension's lines about them."""
        try:
            items = self.bus.get_object(WATCHER, "/StatusNotifierWatcher").Get(
                WATCHER, "RegisteredStatusNotifierItems",
                dbus_interface="org.freedesktop.DBus.Properties")
        except dbus.DBusException as error:
            items = error.get_dbus_message()
        with open(os.environ["KRV_GNOME_SHELL_LOG"], errors="replace") as log:
            shell = [line for line in log if "ppIndicator" in line or "StatusNotifier" in line]
        agent_lines = [line for line in agent.stdout.text.splitlines() if "tray" in line]
        return "the top bar holds %s; the watcher holds %s; the agent: %s; its tray lines: %s; " \
            "the shell's lines: %s" % (self.eval("Object.keys(Main.panel.statusArea)"),
                                       [str(item) for item in items], agent.describe(),
                                       agent_lines, "".join(shell[-40:]))

    def test_relaunch_after_a_workspace_switch_and_the_appindicator_menu(self):
        # The extension's watcher first: an agent that comes before it is
        # the case below.
        self.wait_for_the_watcher()
        agent = self.traced_agent()
        wait_for(lambda: self.window_of(agent.pid), START_UP,
                 lambda: "the window (%s)" % agent.describe())
        self.focus_with_a_click(agent.pid)

        # The user goes to another workspace: the shell takes the keyboard
        # away but tells the window nothing else. A relaunch without a token
        # (from a terminal) brings the window where the user is.
        self.eval("global.workspace_manager.get_workspace_by_index(1).activate("
                  "global.get_current_time()), true")
        wait_for(lambda: self.active_workspace() == 1, 30, "the switch of workspace")
        wait_for(lambda: not self.window_of(agent.pid)["focused"], 30, "the focus to go")
        self.assertEqual(run_agent(env=user_environment(), **AS_USER), (0, "", ALREADY_RUNNING))
        wait_for(lambda: (shown := self.window_of(agent.pid)) and shown["focused"] and
                 shown["workspace"] == self.active_workspace(), 60,
                 lambda: "the window in front (%s)" % self.window_of(agent.pid))

        # The extension calls Activate on a double click; refused, it opens
        # the menu on every single click from then on, without waiting to
        # see whether a second click follows.
        icon = wait_for(lambda: self.icon(agent.pid), 60,
                        lambda: "the icon on the top bar (%s)" % self.tray_trace(agent))
        self.click(*icon, count=2)
        wait_for(lambda: self.eval("global._krvIcon._indicator.supportsActivation === false"),
                 30, "the extension to see that Activate is refused")
        self.eval("global._krvIcon.menu.close(), true")
        self.click(*icon)
        wait_for(lambda: self.eval("global._krvIcon.menu.isOpen"), 30, "the menu")
        self.assertEqual(self.eval("global._krvIcon.menu._getMenuItems()"
                                   ".map(item => item.label.text)"), ["Apri", "Esci"])

    def test_an_agent_started_before_the_tray_host_shows_its_icon_once_the_host_comes(self):
        # At a login the agent, started by autostart beside the shell, can be
        # up before the extension's watcher; so can it when the extension is
        # switched on later (or again, after the lock screen).
        self.wait_for_the_watcher()
        self.eval("Main.extensionManager.disableExtension('%s'), true" % APPINDICATOR)
        wait_for(lambda: not self.bus.name_has_owner(WATCHER), 30, "the watcher to go")
        agent = self.traced_agent()
        wait_for(lambda: self.window_of(agent.pid), START_UP,
                 lambda: "the window (%s)" % agent.describe())
        self.eval("Main.extensionManager.enableExtension('%s'), true" % APPINDICATOR)
        wait_for(lambda: self.icon(agent.pid), 60,
                 lambda: "the icon on the top bar (%s)" % self.tray_trace(agent))

    def test_quit_from_the_top_bar_ends_the_agent(self):
        agent = self.agent()
        wait_for(lambda: self.window_of(agent.pid), START_UP,
                 lambda: "the window (%s)" % agent.describe())
        # The shell ties the window to the application by the window's
        # properties and reads the application's actions over the bus; its
        # "Quit" (the top bar's application menu) then runs `app.quit`.
        # Without that action it would only close the window.
        app = """(() => {
            const {Shell} = imports.gi;
            const w = global.get_window_actors().map(a => a.meta_window)
                .find(w => w.get_pid() === %d);
            global._krvApp = w && Shell.WindowTracker.get_default().get_window_app(w);
            return !!global._krvApp && global._krvApp.action_group.has_action('app.quit');
        })()""" % agent.pid
        wait_for(lambda: self.eval(app), 60, "the shell to know the application's quit action")
        self.eval("global._krvApp.request_quit()")
        self.assertEqual(agent.wait(30)[0], 0)


if __name__ == "__main__":
    main()
