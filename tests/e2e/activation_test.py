#!/usr/bin/python3
"""Reaching the running agent where no tray shows it (no tray host here at
all): a second launch, or an org.freedesktop.Application call on the session
bus, brings its window to the front; a second start at login leaves it as it
is; the desktop's "Quit" (the `quit` action over org.gtk.Actions) ends it.
Run inside tests/desktop-session.sh:

    activation_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import subprocess
import tempfile
import time

import dbus

from agent_session import (ALREADY_RUNNING, START_UP, AgentTest, agent_environment, main,
                           run_agent, screenshot)
from desktop import main_window, mapped, request_close, run, wait_for

APPLICATION = "it.krveltrio.agent.gui"
APPLICATION_PATH = "/it/krveltrio/agent/gui"


def bus_processes():
    """The D-Bus daemons and launchers of this desktop session (the processes
    that share its mount namespace): {(pid, program)}."""
    session = os.readlink("/proc/self/ns/mnt")
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/ns/mnt" % entry) != session:
                continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                program = os.path.basename(f.read().split(b"\0")[0]).decode(errors="replace")
        except OSError:
            continue
        if program in ("dbus-daemon", "dbus-launch"):
            found.add((int(entry), program))
    return found


def shown(agent):
    window = main_window(agent.pid)
    return bool(window) and mapped(window)


class ActivationTest(AgentTest):
    def assert_stays_hidden(self, agent):
        # Showing takes milliseconds once asked; a second is ample to see it would.
        time.sleep(1)
        self.assertTrue(agent.alive())
        self.assertFalse(shown(agent), "the window is on screen")

    def test_a_hidden_copy_comes_back_on_a_second_launch_or_activate_and_not_at_login(self):
        sim = self.simulator()
        agent = self.agent("--minimized")
        wait_for(lambda: sim.times("GetStatus"), START_UP, "the page's first poll")
        # The name is taken once the start is done: the window is hidden by then.
        wait_for(lambda: self.bus.name_has_owner(APPLICATION), 20, "the name on the bus")
        self.assert_stays_hidden(agent)

        # A request to open files (`gapplication launch ID FILE`, a file
        # manager's "Open with"): the agent opens none, and is refused as
        # GLib refuses for an application that does not open files, with
        # nothing logged and nothing shown.
        application = dbus.Interface(self.bus.get_object(APPLICATION, APPLICATION_PATH),
                                     "org.freedesktop.Application")
        with self.assertRaises(dbus.DBusException) as refused:
            application.Open(["file:///etc/hostname"],
                             dbus.Dictionary({"desktop-startup-id": "files-1_TIME0"},
                                             signature="sv"), timeout=30)
        self.assertEqual(refused.exception.get_dbus_name(),
                         "org.freedesktop.DBus.Error.NotSupported")
        self.assert_stays_hidden(agent)

        # A second start at login (as the autostart entry does) asks nothing.
        self.assertEqual(run_agent("--minimized"), (0, "", ALREADY_RUNNING))
        self.assert_stays_hidden(agent)

        # A launch from the applications menu, with the launcher's startup id.
        env = agent_environment(DESKTOP_STARTUP_ID="launcher-1_TIME0")
        self.assertEqual(run_agent(env=env), (0, "", ALREADY_RUNNING))
        window = self.assert_shown_and_focused(agent)
        screenshot("seconda-esecuzione")

        # What desktops and scripts send: org.freedesktop.Application.Activate.
        request_close(window)
        wait_for(lambda: not mapped(window), 5, "the window to hide")
        subprocess.run(["gdbus", "call", "--session", "--dest", APPLICATION, "--object-path",
                        APPLICATION_PATH, "--method", "org.freedesktop.Application.Activate",
                        "{}"], check=True, capture_output=True, timeout=10)
        self.assertEqual(self.assert_shown_and_focused(agent), window)

        # After a close, a launch with a Wayland launcher's token shows it again.
        request_close(window)
        wait_for(lambda: not mapped(window), 5, "the window to hide")
        env = agent_environment(XDG_ACTIVATION_TOKEN="token-2", DESKTOP_STARTUP_ID="token-2")
        self.assertEqual(run_agent(env=env), (0, "", ALREADY_RUNNING))
        self.assertEqual(self.assert_shown_and_focused(agent), window)

        # Launcher tokens from another program are passed on only when they
        # are short printable text: huge ones are dropped, and the window
        # still comes back (a token of megabytes once ended the agent with
        # an X error).
        for tokens in ({"activation-token": "t" * (16 << 20)},
                       {"activation-token": "t" * 1025, "desktop-startup-id": "launcher-3_TIME0"},
                       {"desktop-startup-id": "bad\ttoken"}):
            request_close(window)
            wait_for(lambda: not mapped(window), 5, "the window to hide")
            application.Activate(dbus.Dictionary(tokens, signature="sv"), timeout=30)
            self.assertEqual(self.assert_shown_and_focused(agent), window)
        request_close(window)
        wait_for(lambda: not mapped(window), 5, "the window to hide")
        env = agent_environment(XDG_ACTIVATION_TOKEN="t" * 100_000,
                                DESKTOP_STARTUP_ID="bad token\u00e9")
        self.assertEqual(run_agent(env=env), (0, "", ALREADY_RUNNING))
        self.assertEqual(self.assert_shown_and_focused(agent), window)

        # The window names the application and where its actions are, as
        # GNOME Shell reads them on X11 to tie the window to the application.
        owner = self.bus.get_name_owner(APPLICATION)
        properties = run("xprop", "-id", str(window), "_GTK_APPLICATION_ID",
                         "_GTK_UNIQUE_BUS_NAME", "_GTK_APPLICATION_OBJECT_PATH")
        for name, value in (("_GTK_APPLICATION_ID", APPLICATION),
                            ("_GTK_UNIQUE_BUS_NAME", owner),
                            ("_GTK_APPLICATION_OBJECT_PATH", APPLICATION_PATH)):
            self.assertIn('%s(UTF8_STRING) = "%s"' % (name, value), properties)

        # GNOME Shell's "Quit": the application's `quit` action ends it as
        # "Esci" does.
        actions = dbus.Interface(self.bus.get_object(APPLICATION, APPLICATION_PATH),
                                 "org.gtk.Actions")
        actions.Activate("quit", dbus.Array([], signature="v"),
                         dbus.Dictionary({}, signature="sv"))
        status, _, err = agent.wait(10)
        self.assertEqual(status, 0)
        self.assertNotIn("CRITICAL", err)

    def test_without_a_session_bus_the_agent_runs_as_before(self):
        no_bus = agent_environment(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        sim = self.simulator()
        agent = self.agent("--minimized", env=no_bus)
        wait_for(lambda: sim.times("GetStatus"), START_UP, "the page's first poll")
        self.assert_stays_hidden(agent)
        self.assertFalse(self.bus.name_has_owner(APPLICATION))

        # A second copy cannot reach it: it says so as always, and ends at once.
        self.assertEqual(run_agent(env=no_bus), (0, "", ALREADY_RUNNING))
        self.assertEqual(run_agent(), (0, "", ALREADY_RUNNING))
        self.assert_stays_hidden(agent)
        status, out, err = agent.stop()
        # The web processes' sandbox needs the bus: the one thing said is
        # that it is off.
        self.assertEqual(out, "")
        self.assertRegex(err, r"\A\n?\(it\.krveltrio\.agent\.gui:\d+\): kr-veltrio-agent-WARNING "
                              r"\*\*: [\d:.]+: web processes run without their sandbox: [^\n]*\n\Z")

    def test_with_no_session_bus_to_find_none_is_launched(self):
        # No address and no bus in the runtime folder: GLib would launch a
        # bus (on X11 through dbus-launch, whose daemon outlives the agent).
        runtime = tempfile.mkdtemp(prefix="runtime-")
        os.chmod(runtime, 0o700)
        no_bus = agent_environment(DBUS_SESSION_BUS_ADDRESS=None, XDG_RUNTIME_DIR=runtime)
        buses_before = bus_processes()
        sim = self.simulator()
        agent = self.agent("--minimized", env=no_bus)
        wait_for(lambda: sim.times("GetStatus"), START_UP, "the page's first poll")
        self.assert_stays_hidden(agent)
        self.assertEqual(run_agent(env=no_bus), (0, "", ALREADY_RUNNING))
        status, out, err = agent.stop()
        self.assertEqual(bus_processes() - buses_before, set())
        self.assertIn("no session bus", err)


if __name__ == "__main__":
    main()
