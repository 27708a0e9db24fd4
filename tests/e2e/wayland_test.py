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
import socket
import struct
import subprocess
import sys
import unittest

import dbus

import agent_session
from agent_session import ALREADY_RUNNING, START_UP, AgentTest, agent_environment
from desktop import ITEM_INTERFACE, Process, TrayItem, wait_for

USER = pwd.getpwnam(os.environ["KRV_DESKTOP_USER"])
# The user's runtime directory, where sway, the session bus and the agent's
# lock live and where the agent looks for the service.
RUNTIME_DIR = os.environ["XDG_RUNTIME_DIR"]
AS_USER = dict(user=USER.pw_uid, group=USER.pw_gid, extra_groups=[])
WATCHER = "org.kde.StatusNotifierWatcher"
APP_ID = "it.krveltrio.agent.gui"
SHOTS = None


# --- the compositor ------------------------------------------------------------------------

# sway's IPC messages, as swaymsg sends them: "i3-ipc", the payload's length
# and the message's type, then the payload; the reply comes framed alike.
IPC_MAGIC = b"i3-ipc"
IPC_HEADER = struct.Struct("=6sII")
RUN_COMMAND, GET_WORKSPACES, GET_TREE = 0, 1, 4


def sway_ipc(kind, payload=""):
    """sway's JSON answer to one message on its IPC socket ($SWAYSOCK): what
    `swaymsg --raw` prints, without a process of its own for each poll."""
    body = payload.encode()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.settimeout(20)
        conn.connect(os.environ["SWAYSOCK"])
        conn.sendall(IPC_HEADER.pack(IPC_MAGIC, len(body), kind) + body)

        def read(size):
            data = b""
            while len(data) < size:
                chunk = conn.recv(size - len(data))
                if not chunk:
                    raise AssertionError("sway closed its IPC socket")
                data += chunk
            return data

        magic, length, _ = IPC_HEADER.unpack(read(IPC_HEADER.size))
        if magic != IPC_MAGIC:
            raise AssertionError("sway's IPC answered %r" % magic)
        return json.loads(read(length))


def swaymsg(*command):
    """Runs a sway command; fails as swaymsg does where sway refuses it."""
    results = sway_ipc(RUN_COMMAND, " ".join(command))
    if not all(result["success"] for result in results):
        raise AssertionError("sway %s: %s" % (command, results))
    return results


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

    walk(sway_ipc(GET_TREE), None)
    return found


def view_of(pid):
    return next((view for view in views() if view["pid"] == pid), None)


def focused_workspace():
    return next(ws["name"] for ws in sway_ipc(GET_WORKSPACES) if ws["focused"])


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


def activation_token():
    """A fresh token from sway's xdg_activation_v1, asked for as a launcher or
    a tray host does, in plain Wayland wire messages."""
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.connect(os.path.join(RUNTIME_DIR, os.environ["WAYLAND_DISPLAY"]))

    def send(obj, opcode, payload=b""):
        conn.sendall(struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    def read_string(payload):
        (size,) = struct.unpack_from("<I", payload)
        return payload[4:4 + size - 1].decode()

    def events():
        buffer = b""
        while True:
            while len(buffer) >= 8:
                obj, word = struct.unpack_from("<II", buffer)
                if len(buffer) < word >> 16:
                    break
                yield obj, word & 0xFFFF, buffer[8:word >> 16]
                buffer = buffer[word >> 16:]
            chunk = conn.recv(4096)
            if not chunk:
                raise AssertionError("sway closed the connection")
            buffer += chunk

    try:
        conn.settimeout(10)
        send(1, 1, struct.pack("<I", 2))  # wl_display.get_registry: new id 2
        send(1, 0, struct.pack("<I", 3))  # wl_display.sync: new id 3
        stream = events()
        activation = None
        for obj, opcode, payload in stream:
            if obj == 2 and opcode == 0:  # wl_registry.global
                if read_string(payload[4:]) == "xdg_activation_v1":
                    (activation,) = struct.unpack_from("<I", payload)
            elif obj == 3:  # every global has been announced
                break
        if activation is None:
            raise AssertionError("sway offers no xdg_activation_v1")
        # wl_registry.bind (new id 4), get_activation_token (new id 5), commit.
        send(2, 0, struct.pack("<I", activation) + string("xdg_activation_v1") +
             struct.pack("<II", 1, 4))
        send(4, 1, struct.pack("<I", 5))
        send(5, 3)
        for obj, opcode, payload in stream:
            if obj == 5 and opcode == 0:  # xdg_activation_token_v1.done
                return read_string(payload)
            if obj == 1 and opcode == 0:  # wl_display.error
                raise AssertionError("Wayland error: %r" % payload)
    finally:
        conn.close()


# --- test cases ----------------------------------------------------------------------------

def user_environment(**changes):
    return agent_environment(USER=USER.pw_name, LOGNAME=USER.pw_name, **changes)


class WaylandTest(AgentTest):
    def setUp(self):
        super().setUp()
        # Each test starts on the first workspace. sway's default only marks
        # a window that asks to be activated as urgent; most desktops bring
        # it to the front, which sway does when told so.
        swaymsg("workspace", "1")
        swaymsg("focus_on_window_activation", "focus")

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
        # Before its tray starts, waybar (a GtkApplication) waits for the bus
        # to start the desktop portal, which starts its document portal,
        # permission store and GTK back end first: about 6 s on a quiet
        # machine, 15 to 25 s on a busy one. The wait guards against a hang.
        watcher = wait_for(lambda: self.owner_pid(WATCHER) == bar.pid and self.bus.get_object(
            WATCHER, "/StatusNotifierWatcher"), START_UP, "waybar's tray watcher")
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

    def assert_shown_in_front(self, agent, when, timeout=20):
        """The agent's window in front; the first time it shows, allow it
        START_UP: it may wait for its page to be measured."""
        if not agent.alive():
            self.fail("the agent ended with %s: %s" % agent.wait())

        def seen():
            view = view_of(agent.pid)
            state = ("on workspace %(workspace)s, visible %(visible)s, focused %(focused)s" % view
                     if view else "not mapped")
            return "the window in front %s (it is %s; workspace %s is in front)" % (
                when, state, focused_workspace())

        return wait_for(lambda: shown_in_front(agent.pid), timeout, seen)

    def close(self, view):
        """What sway sends when the user closes the window."""
        swaymsg("[con_id=%d]" % view["id"], "kill")
        wait_for(lambda: view_of(view["pid"]) is None, 10, "the window to hide")

    def move_away(self, view):
        """The window to the second workspace while the user stays on the first."""
        swaymsg("[con_id=%d]" % view["id"], "move", "container", "to", "workspace", "2")
        wait_for(lambda: view_of(view["pid"])["workspace"] == "2", 10, "the window to move")
        self.assertEqual(focused_workspace(), "1")

    def test_the_agent_runs_natively_reaches_the_service_and_shows_its_item_in_waybar(self):
        sim = self.service()
        watcher = self.waybar()
        agent = self.agent()

        view = self.assert_shown_in_front(agent, "at start", START_UP)
        self.assertEqual((view["shell"], view["app_id"]), ("xdg_shell", APP_ID))
        wait_for(lambda: self.item_of(watcher, agent.pid), 20, "the agent's item in waybar")
        # The user's agent asks the root service for its state.
        wait_for(lambda: sim.times("GetStatus"), START_UP, "the page's first poll")
        # The web view paints with sway's software renderer.
        wait_for(lambda: colours_in(view["rect"]) > 100, 20, "the page to be painted")
        subprocess.run(["grim", os.path.join(SHOTS, "wayland-waybar.png")], check=True,
                       timeout=30)

    def test_apri_in_waybar_brings_back_a_closed_window_or_one_on_another_workspace(self):
        watcher = self.waybar()
        agent = self.agent()
        view = self.assert_shown_in_front(agent, "at start", START_UP)
        tray = wait_for(lambda: self.item_of(watcher, agent.pid), 20, "the agent's item")

        for hide in (self.close, self.move_away):
            hide(view)
            # As a host does before it sends the menu choice.
            tray.item.ProvideXdgActivationToken(activation_token(),
                                                dbus_interface=ITEM_INTERFACE)
            tray.choose("Apri")
            view = self.assert_shown_in_front(agent, "after %s and Apri" % hide.__name__)

    def test_without_a_tray_a_second_launch_brings_the_window_back(self):
        sim = self.service()
        agent = self.agent("--minimized")
        wait_for(lambda: sim.times("GetStatus"), START_UP, "the page's first poll")
        self.assertIsNone(view_of(agent.pid))

        view = None
        for hide in (None, self.close, self.move_away):
            if hide:
                hide(view)
            # As a launcher starts it.
            second = self.agent(env=user_environment(XDG_ACTIVATION_TOKEN=activation_token()))
            self.assertEqual(second.wait(timeout=15), (0, "", ALREADY_RUNNING))
            view = self.assert_shown_in_front(agent, "after %s and a second launch" % (
                hide.__name__ if hide else "a minimised start"), 20 if hide else START_UP)
        # Without a tray host on Wayland there is no stand-in icon either:
        # XEmbed exists only on X11.
        _, _, err = agent.stop()
        self.assertNotIn("CRITICAL", err)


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
