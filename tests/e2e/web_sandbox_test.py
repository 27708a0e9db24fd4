#!/usr/bin/python3
"""The page's web process inside WebKit's sandbox (bubblewrap) where it can
start, and without it, the agent running on, where its D-Bus filter could
not. Run inside tests/desktop-session.sh:

    web_sandbox_test.py AGENT SIM SCREENSHOT_DIR
"""

import os
import pwd
import re
import signal
import subprocess
import time

import dbus

from agent_session import START_UP, Agent, AgentTest, agent_environment, main
from desktop import Process, main_window, mapped, process_name, wait_for

PORTAL = "org.freedesktop.portal.Desktop"
# Where dbus-monitor's account of one message starts.
MESSAGE_START = re.compile(r"(method call|method return|error|signal) time=")
# Questions to the bus about the portal's name, and the answer that it has no
# owner: what a program that follows a portal starting later asks. None of
# them starts or reaches the portal.
ASKS_AFTER_THE_NAME = re.compile(
    r"method call .* destination=org\.freedesktop\.DBus .*; "
    r"member=(GetNameOwner|NameHasOwner|AddMatch|RemoveMatch)\n"
    r"|error .* error_name=org\.freedesktop\.DBus\.Error\.NameHasNoOwner ")


def parent(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def mount_namespace(pid):
    return os.readlink("/proc/%d/ns/mnt" % pid)


def bubblewrap_runs(**ids):
    """Whether bubblewrap, run as the given user, sets up the namespaces of a
    web process (a user namespace too, when not run as root)."""
    return subprocess.run(["bwrap", "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                           "--unshare-pid", "--unshare-uts", "--unshare-ipc", "--unshare-net",
                           "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=30, **ids).returncode == 0


def messages(lines):
    """dbus-monitor's lines grouped by message, each message one text."""
    found = []
    for line in lines:
        if MESSAGE_START.match(line) or not found:
            found.append("")
        found[-1] += line + "\n"
    return found


def colours(window):
    """How many different colours the window's pixels hold."""
    png = subprocess.run(["import", "-window", str(window), "png:-"], capture_output=True,
                         check=True, timeout=30).stdout
    return int(subprocess.run(["identify", "-format", "%k", "-"], input=png,
                              capture_output=True, check=True, timeout=30).stdout)


class WebSandboxTest(AgentTest):
    def web_process(self, agent):
        return wait_for(lambda: (found := agent.web_processes()) and found[0], 20,
                        "the web process")

    def assert_sandboxed(self, agent, web):
        self.assertEqual(process_name(parent(web)), "bwrap")
        self.assertNotEqual(mount_namespace(web), mount_namespace(agent.pid))

    def session_of(self, user):
        """A runtime folder, a home and a session bus of the user's own, as a
        desktop login gives; the agent's environment for them."""
        ids = {"user": user.pw_uid, "group": user.pw_gid}
        runtime = "/run/user/%d" % user.pw_uid
        home = os.path.join(runtime, "home")
        for folder in (runtime, home):
            os.makedirs(folder, mode=0o700, exist_ok=True)
            os.chown(folder, user.pw_uid, user.pw_gid)
        socket = os.path.join(runtime, "bus")
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=unix:path=" + socket], extra_groups=[],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **ids)

        def stop_bus():
            bus.terminate()
            bus.wait(timeout=10)

        self.cleanups.append(stop_bus)
        wait_for(lambda: os.path.exists(socket), 10, "the user's session bus")
        return runtime, agent_environment(HOME=home, XDG_RUNTIME_DIR=runtime,
                                          DBUS_SESSION_BUS_ADDRESS="unix:path=" + socket)

    def test_the_page_works_from_inside_bubblewrap_and_so_does_its_replacement(self):
        if not bubblewrap_runs():
            self.skipTest("bubblewrap cannot set up namespaces on this machine")
        sim = self.simulator()
        agent = self.agent()
        wait_for(lambda: sim.times("GetStatus"), START_UP,
                 lambda: "the page's first poll (%s)" % agent.describe())
        # Read through the accessibility bus, which the web process reaches
        # only through WebKit's D-Bus filter.
        agent.page.wait_badge("Non attivato")
        web = self.web_process(agent)
        self.assert_sandboxed(agent, web)

        os.kill(web, signal.SIGKILL)
        killed = time.monotonic()
        wait_for(lambda: len(sim.times("GetStatus", killed)) >= 2, START_UP,
                 "the reloaded page's first two polls")
        replacement = self.web_process(agent)
        self.assertNotEqual(replacement, web)
        self.assert_sandboxed(agent, replacement)
        agent.page.wait_badge("Non attivato")
        # Nothing from the web process about buses it cannot reach: the
        # agent's warning about the process killed is all there is.
        said = [line for line in agent.stderr.text.splitlines()
                if line and "the web process of krv://app/index.html crashed" not in line]
        self.assertEqual(said, [])

    def test_the_sandboxed_page_paints_and_polls_without_starting_the_desktop_portal(self):
        # Inside bubblewrap the web process passes for a Flatpak application,
        # and GLib would ask the portal for things the page never needs; on a
        # desktop that starts xdg-desktop-portal and its helpers.
        if not bubblewrap_runs():
            self.skipTest("bubblewrap cannot set up namespaces on this machine")
        bus = dbus.Interface(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                             "org.freedesktop.DBus")
        activatable = bus.ListActivatableNames()
        self.assertIn(PORTAL, activatable, "no portal this session could start: install "
                      "xdg-desktop-portal, or this test shows nothing")
        # Everything said on the session bus: a request to start the portal,
        # a call to it or its arrival all name it. Asking the bus whether it
        # runs starts nothing.
        monitor = Process(["dbus-monitor", "--session"], stderr=subprocess.DEVNULL)
        self.cleanups.append(monitor.stop)
        monitor.next_line(timeout=30)
        sim = self.simulator()
        agent = self.agent()
        wait_for(lambda: len(sim.times("GetStatus")) >= 2, START_UP,
                 lambda: "the page's first two polls (%s)" % agent.describe())
        self.assert_sandboxed(agent, self.web_process(agent))
        window = wait_for(lambda: (found := main_window(agent.pid)) and mapped(found) and found,
                          START_UP, lambda: "the window to be mapped (%s)" % agent.describe())
        # The logo and the texts, antialiased: a blank window has one colour.
        wait_for(lambda: colours(window) > 16, 20, "the page to be painted")
        self.assertTrue(agent.alive())

        monitor.stop()
        said = []
        while not monitor.lines.empty():
            said.append(monitor.lines.get_nowait()[1])
        heard = [message for message in messages(said)
                 if PORTAL in message and not ASKS_AFTER_THE_NAME.match(message)]
        self.assertFalse(heard, "the session bus heard of the portal:\n" + "".join(heard[:4]))
        self.assertNotIn(PORTAL, bus.ListNames())

    def test_for_a_user_without_privileges_bubblewrap_needs_a_user_namespace(self):
        # The desktop's case: bubblewrap, not set-uid, gets its rights to
        # mount inside a user namespace of its own, where root needs none.
        # Where the system refuses those, the agent runs on without it.
        nobody = pwd.getpwnam("nobody")
        ids = {"user": nobody.pw_uid, "group": nobody.pw_gid, "extra_groups": []}
        runtime, env = self.session_of(nobody)
        sim = self.simulator(socket=os.path.join(runtime, "krveltrio.sock"))
        agent = self.agent("--minimized", env=env, **ids)
        wait_for(lambda: len(sim.times("GetStatus")) >= 2, START_UP, "the page's first two polls")
        web = self.web_process(agent)
        if bubblewrap_runs(**ids):
            self.assert_sandboxed(agent, web)
            self.assertNotEqual(os.readlink("/proc/%d/ns/user" % web),
                                os.readlink("/proc/%d/ns/user" % agent.pid))
            self.assertEqual(agent.stderr.text, "")
        else:
            self.assertEqual(parent(web), agent.pid)
            self.assertIn("web processes run without their sandbox: bubblewrap cannot set up its "
                          "namespaces here", agent.stderr.text)
        self.assertTrue(agent.alive())

    def test_a_session_bus_address_leading_nowhere_leaves_the_sandbox_off_and_the_agent_on(self):
        # With the sandbox on, WebKit would end the whole program here: its
        # D-Bus filter cannot start without the socket's folder.
        sim = self.simulator()
        agent = Agent(env=agent_environment(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus"))
        self.cleanups.append(agent.stop)
        wait_for(lambda: len(sim.times("GetStatus")) >= 2, START_UP, "the page's first two polls")
        web = self.web_process(agent)
        self.assertEqual(parent(web), agent.pid)
        self.assertEqual(mount_namespace(web), mount_namespace(agent.pid))
        self.assertTrue(agent.alive())

        # A security downgrade: a warning, at the log level every user sees.
        _, _, err = agent.stop()
        self.assertIn("WARNING **", err)
        self.assertIn("web processes run without their sandbox: DBUS_SESSION_BUS_ADDRESS names "
                      "no socket: unix:path=/nonexistent/bus", err)


if __name__ == "__main__":
    main()
