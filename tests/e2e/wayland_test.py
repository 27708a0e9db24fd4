#!/usr/bin/python3
"""The real agent on a Wayland desktop: a headless sway with waybar as the
tray host, everything of the desktop run by the session's unprivileged user
and the simulated service by root, as on a real machine. Run as root inside
`tests/desktop-session.sh --wayland`:

    wayland_test.py AGENT SIM SCREENSHOT_DIR
"""

import json
import os
import pwd
import shutil
import subprocess
import sys
import unittest

import dbus

import agent_session
from agent_session import AgentTest, agent_environment
from desktop import Process, TrayItem, wait_for

USER = pwd.getpwnam(os.environ["KRV_DESKTOP_USER"])
# The user's runtime directory, where sway, the session bus and the agent's
# lock live and where the agent looks for the service.
RUNTIME_DIR = os.environ["XDG_RUNTIME_DIR"]
AS_USER = dict(user=USER.pw_uid, group=USER.pw_gid, extra_groups=[])
WATCHER = "org.kde.StatusNotifierWatcher"
SHOTS = None


# --- the compositor ------------------------------------------------------------------------

def swaymsg(*args):
    result = subprocess.run(["swaymsg", "--raw", *args], capture_output=True, text=True,
                            timeout=20)
    if result.returncode != 0:
        raise AssertionError("swaymsg %s: %s%s" % (args, result.stdout, result.stderr))
    return json.loads(result.stdout)


def views():
    """Every window sway manages, each with the name of its workspace."""
    found = []

    def walk(node, workspace):
        if node["type"] == "workspace":
            workspace = node["name"]
        if node.get("shell"):
            found.append(dict(node, workspace=workspace))
        for child in node["nodes"] + node["floating_nodes"]:
            walk(child, workspace)

    walk(swaymsg("-t", "get_tree"), None)
    return found


def view_of(pid):
    return next((view for view in views() if view["pid"] == pid), None)


def focused_workspace():
    return next(ws["name"] for ws in swaymsg("-t", "get_workspaces") if ws["focused"])


def shown_in_front(pid):
    """Process pid's window if it is on the workspace in front, visible and
    focused."""
    view = view_of(pid)
    if view and view["visible"] and view["focused"] and view["workspace"] == focused_workspace():
        return view
    return None


def colours_in(rect):
    """How many colours the screen shows inside rect (sampled): a window
    whose web view does not paint shows one or two."""
    ppm = subprocess.run(["grim", "-t", "ppm", "-"], capture_output=True, check=True,
                         timeout=30).stdout
    magic, width, height, _ = ppm.split(maxsplit=4)[:4]
    width, height = int(width), int(height)
    assert magic == b"P6"
    pixels = ppm[-3 * width * height:]
    seen = set()
    for y in range(rect["y"], rect["y"] + rect["height"], 4):
        row = pixels[3 * (y * width + rect["x"]):3 * (y * width + rect["x"] + rect["width"])]
        seen.update(row[i:i + 3] for i in range(0, len(row), 12))
    return len(seen)


# --- test cases ----------------------------------------------------------------------------

def user_environment():
    return agent_environment(USER=USER.pw_name, LOGNAME=USER.pw_name)


class WaylandTest(AgentTest):
    def setUp(self):
        super().setUp()
        # Each test starts on the first workspace.
        swaymsg("workspace", "1")

    def agent(self, *args, env=None):
        return super().agent(*args, env=env or user_environment(), **AS_USER)

    def service(self):
        """The simulated service, as root, where the user's agent looks."""
        return self.simulator(socket=os.path.join(RUNTIME_DIR, "krveltrio.sock"))

    def waybar(self):
        """waybar with its tray, once it serves as the session's watcher and host."""
        config = os.path.join(os.environ["HOME"], "waybar.json")
        with open(config, "w") as f:
            json.dump({"modules-right": ["tray"], "tray": {"spacing": 4}}, f)
        bar = Process(["waybar", "--config", config], stderr=subprocess.DEVNULL,
                      env=user_environment(), **AS_USER)
        self.cleanups.append(bar.stop)
        watcher = wait_for(lambda: self.owner_pid(WATCHER) == bar.pid and self.bus.get_object(
            WATCHER, "/StatusNotifierWatcher"), 20, "waybar's tray watcher")
        wait_for(lambda: watcher.Get(WATCHER, "IsStatusNotifierHostRegistered",
                                     dbus_interface=dbus.PROPERTIES_IFACE),
                 10, "waybar's tray host")
        return watcher

    def owner_pid(self, name):
        bus = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        try:
            return bus.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")
        except dbus.DBusException:
            return None

    def item_of(self, watcher, pid):
        """Process pid's item among those registered with the watcher."""
        for entry in watcher.Get(WATCHER, "RegisteredStatusNotifierItems",
                                 dbus_interface=dbus.PROPERTIES_IFACE):
            service = str(entry).split("/", 1)[0]
            if self.owner_pid(service) == pid:
                return TrayItem(self.bus, service)
        return None

    def assert_shown_in_front(self, agent, when):
        if not agent.alive():
            self.fail("the agent ended with %s: %s" % agent.wait())
        return wait_for(lambda: shown_in_front(agent.pid), 20,
                        lambda: "the window in front %s (sway has %s on workspace %s)" % (
                            when, view_of(agent.pid), focused_workspace()))

    def close(self, view):
        """What sway sends when the user closes the window."""
        swaymsg("[con_id=%d]" % view["id"], "kill")
        wait_for(lambda: view_of(view["pid"]) is None, 10, "the window to hide")

    def test_the_agent_runs_natively_reaches_the_service_and_shows_its_item_in_waybar(self):
        sim = self.service()
        watcher = self.waybar()
        agent = self.agent()

        view = self.assert_shown_in_front(agent, "at start")
        self.assertEqual(view["shell"], "xdg_shell")
        wait_for(lambda: self.item_of(watcher, agent.pid), 20, "the agent's item in waybar")
        # The user's agent asks the root service for its state.
        wait_for(lambda: sim.times("GetStatus"), 20, "the page's first poll")
        # The web view paints with sway's software renderer.
        wait_for(lambda: colours_in(view["rect"]) > 100, 20, "the page to be painted")
        subprocess.run(["grim", os.path.join(SHOTS, "wayland-waybar.png")], check=True,
                       timeout=30)

    def test_apri_in_waybar_brings_the_window_back_in_front(self):
        watcher = self.waybar()
        agent = self.agent()
        view = self.assert_shown_in_front(agent, "at start")
        tray = wait_for(lambda: self.item_of(watcher, agent.pid), 20, "the agent's item")

        self.close(view)
        tray.choose("Apri")
        self.assert_shown_in_front(agent, "after Apri on a closed window")


def main():
    global SHOTS
    agent, agent_session.SIM, SHOTS = sys.argv[1:4]
    os.makedirs(SHOTS, exist_ok=True)
    # The user may not reach the build tree (a clone in a private folder):
    # the desktop runs a copy from its home.
    agent_session.AGENT = os.path.join(os.environ["HOME"], os.path.basename(agent))
    shutil.copy(agent, agent_session.AGENT)
    # Further arguments go to unittest, e.g. -k NAME.
    unittest.main(module="__main__", argv=sys.argv[:1] + sys.argv[4:], verbosity=2)


if __name__ == "__main__":
    main()
