"""What the end-to-end tests share: the simulated service and the agent as
child processes, the window as a screen reader sees it (AT-SPI) and as the X
server sees it, close requests, screenshots and memory figures.

Every test script runs inside tests/desktop-session.sh (its own /tmp,
/run/user, X display, session bus and home) and is called as

    SCRIPT AGENT SIM SCREENSHOT_DIR
"""

import ctypes
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import dbus

AGENT = SIM = SHOTS = None
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TRAY_TESTS = os.path.join(SOURCE_DIR, "shell", "tray")
WATCHER = os.path.join(TRAY_TESTS, "test_watcher.py")
ATSPI_QUERY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_query.py")
sys.path.insert(0, TRAY_TESTS)
# The tray component's own helper: a child whose output is read line by line.
from tray_host_test import Process  # noqa: E402

RUNTIME_DIR = "/run/user/%d" % os.getuid()
SOCKET = os.path.join(RUNTIME_DIR, "krveltrio.sock")
LOCK_FILE = os.path.join(RUNTIME_DIR, "kr-veltrio-agent.lock")

ALREADY_RUNNING = "KR Veltrio e' gia' in esecuzione\n"


def wait_for(condition, timeout, what, interval=0.1):
    """condition()'s first true value within timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(interval)


def agent_environment(**changes):
    """The session's environment without TMPDIR (so the lock file lives in the
    per-user runtime directory), with the given changes; None removes."""
    env = dict(os.environ)
    env.pop("TMPDIR", None)
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


class Output:
    """Collects a pipe's text on a thread, so a chatty child never blocks."""

    def __init__(self, pipe):
        self.text = ""
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for chunk in iter(lambda: pipe.read(4096), ""):
            self.text += chunk
        pipe.close()

    def finish(self):
        self.thread.join(timeout=10)
        return self.text


class Simulator:
    """kr-veltrio-sim on the agent's socket; records each request it reads."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([SIM, "--socket", SOCKET, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.requests = []  # (monotonic time, parsed request)
        ready = queue.Queue()
        self.readers = [threading.Thread(target=self._read_stderr, args=(ready,), daemon=True),
                        threading.Thread(target=self._read_requests, daemon=True)]
        for reader in self.readers:
            reader.start()
        try:
            line = ready.get(timeout=10)
        except queue.Empty:
            line = None
        if line is None or "in ascolto" not in line:
            self.stop()
            raise AssertionError("the simulator did not start: %r" % line)

    def _read_stderr(self, ready):
        for line in self.proc.stderr:
            ready.put(line)
        ready.put(None)

    def _read_requests(self):
        for line in self.proc.stdout:
            self.requests.append((time.monotonic(), json.loads(line)))

    def times(self, cmd, since=0.0):
        return [t for t, request in self.requests if request["cmd"] == cmd and t >= since]

    def last(self, cmd):
        return next(request for _, request in reversed(self.requests) if request["cmd"] == cmd)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for reader in self.readers:
            reader.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()


class Agent:
    """The agent as a child process, its standard output and error collected."""

    def __init__(self, *args, program=None, env=None):
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program or AGENT, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True,
                                     env=env or agent_environment())
        self.pid = self.proc.pid
        self.stdout = Output(self.proc.stdout)
        self.stderr = Output(self.proc.stderr)
        self._page = None

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=10):
        status = self.proc.wait(timeout=timeout)
        return status, self.stdout.finish(), self.stderr.finish()

    def stop(self):
        """Ends the agent if it still runs; gives its status and outputs."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.wait()
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.wait()

    @property
    def page(self):
        if self._page is None:
            self._page = Page(self.pid)
        return self._page

    def process_tree(self):
        """The agent and its descendants (WebKit's web and network processes)."""
        children = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        stat = f.read()
                except OSError:
                    continue
                parent = int(stat.rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
        tree, todo = [], [self.pid]
        while todo:
            pid = todo.pop()
            tree.append(pid)
            todo.extend(children.get(pid, []))
        return tree

    def pss_kib(self):
        """Proportional set size summed over the agent's process tree."""
        total = 0
        for pid in self.process_tree():
            try:
                with open("/proc/%d/smaps_rollup" % pid) as f:
                    total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
            except OSError:
                pass
        return total


# --- the window as a screen reader sees it ----------------------------------------------


class Page:
    """The control panel through its accessibility tree, each question asked
    by atspi_query.py in a process of its own."""

    def __init__(self, pid):
        self.pid = pid
        wait_for(lambda: self.ask("texts"), 30, "the agent's accessible page")

    def ask(self, *question):
        result = subprocess.run(["/usr/bin/python3", ATSPI_QUERY, str(self.pid), *question],
                                capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise AssertionError("atspi_query.py %s failed: %s" % (question, result.stderr))
        return json.loads(result.stdout)

    def wait(self, *question):
        """The answer once the element is there."""
        return wait_for(lambda: self.ask(*question), 20, "the element #" + question[1],
                        interval=0)

    def text(self, dom_id):
        return self.ask("text", dom_id)

    def texts(self):
        """Every text the page shows, in document order."""
        return self.ask("texts")

    def badge(self):
        return self.text("stato-testo")

    def message(self):
        return self.text("log")

    def wait_badge(self, expected, timeout=15):
        wait_for(lambda: self.badge() == expected, timeout,
                 lambda: "the badge %r (it reads %r)" % (expected, self.badge()), interval=0)

    def wait_message(self, expected, timeout=15):
        wait_for(lambda: self.message() == expected, timeout,
                 lambda: "the message %r (it reads %r)" % (expected, self.message()), interval=0)

    def press(self, dom_id):
        self.assert_done(self.wait("press", dom_id))

    def type(self, dom_id, text):
        """Types into the entry from the keyboard, as a person does (WebKit's
        entries offer no editable text to assistive technology)."""
        self.assert_done(self.wait("focus", dom_id))
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)
        wait_for(lambda: self.text(dom_id) == text, 10,
                 lambda: "#%s to read %r (it reads %r)" % (dom_id, text, self.text(dom_id)))

    def enabled(self, dom_id):
        return self.ask("enabled", dom_id)

    @staticmethod
    def assert_done(answer):
        if answer is not True:
            raise AssertionError(answer)


# --- the tray as a StatusNotifierItem host sees it --------------------------------------

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"


class TrayItem:
    """The agent's StatusNotifierItem as registered with the test watcher."""

    def __init__(self, bus, watcher, agent):
        line = watcher.next_line(timeout=30)
        match = re.fullmatch(r"registered (\S+) (\S+)", line)
        if match is None:
            raise AssertionError("the watcher said " + line)
        self.service, sender = match.groups()
        owner = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        pid = owner.GetConnectionUnixProcessID(sender, dbus_interface="org.freedesktop.DBus")
        if pid != agent.pid:
            raise AssertionError("process %d registered, not the agent" % pid)
        self.item = bus.get_object(self.service, "/StatusNotifierItem")
        self.menu = bus.get_object(self.service, self.properties()["Menu"])

    def properties(self):
        return self.item.GetAll(ITEM_INTERFACE, dbus_interface=dbus.PROPERTIES_IFACE)

    def menu_items(self):
        """{label: (id, enabled)} of the menu's top level, in order."""
        _, (_, _, children) = self.menu.GetLayout(0, -1, [], signature="iias",
                                                  dbus_interface=MENU_INTERFACE)
        items = {}
        for child_id, child_props, _ in children:
            # A dbusmenu label doubles a literal "_"; a single one marks the access key.
            label = re.sub(r"_(_?)", r"\1", str(child_props.get("label", "")))
            items[label] = (int(child_id), bool(child_props.get("enabled", True)))
        return items

    def choose(self, label):
        """What a tray host sends when the user clicks the menu item."""
        item_id, _ = self.menu_items()[label]
        self.menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                        signature="isvu", dbus_interface=MENU_INTERFACE)


# --- the window as the X server sees it --------------------------------------------------


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


def main_window(pid):
    """The agent's top-level window of type normal (beside it live GTK's
    client leader and the XEmbed icon's window)."""
    for window in run("xdotool", "search", "--pid", str(pid), "--name", "^KR Veltrio$").split():
        if "_NET_WM_WINDOW_TYPE_NORMAL" in run("xprop", "-id", window, "_NET_WM_WINDOW_TYPE"):
            return int(window)
    return None


def geometry(window):
    """(mapped, x, y, width, height) of a window."""
    info = run("xwininfo", "-id", str(window))
    if "Map State:" not in info:
        raise AssertionError("the window %#x is gone" % window)

    def field(name):
        return int(re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(name), info, re.M).group(1))

    return ("Map State: IsViewable" in info, field("Absolute upper-left X"),
            field("Absolute upper-left Y"), field("Width"), field("Height"))


def mapped(window):
    return "Map State: IsViewable" in run("xwininfo", "-id", str(window))


def minimum_size(window):
    hints = run("xprop", "-id", str(window), "WM_NORMAL_HINTS")
    match = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
    return match and (int(match.group(1)), int(match.group(2)))


def maximum_size(window):
    hints = run("xprop", "-id", str(window), "WM_NORMAL_HINTS")
    match = re.search(r"program specified maximum size: (\d+) by (\d+)", hints)
    return match and (int(match.group(1)), int(match.group(2)))


def focused_window():
    out = run("xdotool", "getwindowfocus", "-f").strip()
    return int(out) if out else None


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """What a window manager sends when the user clicks the close button:
    a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise AssertionError("XSendEvent failed")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def screenshot(name):
    """The whole screen into the screenshot folder, for a person to look at."""
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, name + ".png")],
                   check=True, timeout=30)


# --- test cases --------------------------------------------------------------------------


class AgentTest(unittest.TestCase):
    """Stops what a test started, in reverse order, and checks that no agent
    ever wrote to standard output."""

    def setUp(self):
        self.cleanups = []
        self.bus = dbus.SessionBus(private=True)
        self.cleanups.append(self.bus.close)

    def tearDown(self):
        # Every child is stopped even when a check on an earlier one fails.
        failure = None
        for stop in reversed(self.cleanups):
            try:
                stop()
            except Exception as error:  # noqa: BLE001 - reported once all are stopped
                failure = failure or error
        if failure:
            raise failure

    def simulator(self, *args):
        sim = Simulator(*args)
        self.cleanups.append(sim.stop)
        return sim

    def agent(self, *args, **kwargs):
        agent = Agent(*args, **kwargs)

        def stop():
            _, out, _ = agent.stop()
            self.assertEqual(out, "", "the agent wrote to standard output")

        self.cleanups.append(stop)
        return agent

    def watcher(self):
        watcher = Process([WATCHER])
        self.cleanups.append(watcher.stop)
        self.assertEqual(watcher.next_line(), "ready")
        return watcher

    def tray_item(self, watcher, agent):
        return TrayItem(self.bus, watcher, agent)

    def assert_shown_and_focused(self, agent):
        if not agent.alive():
            self.fail("the agent ended with %s: %s" % agent.wait())
        # Looked up afresh until shown: under load an early X window of the
        # agent may still be replaced.
        window = wait_for(lambda: (found := main_window(agent.pid)) and mapped(found) and found,
                          20, "the window to be mapped")
        wait_for(lambda: focused_window() == window, 10, "the window to have the focus")
        self.assertEqual(geometry(window), (True, 425, 130, 430, 540))
        return window


def main():
    global AGENT, SIM, SHOTS
    AGENT, SIM, SHOTS = sys.argv[1:4]
    os.makedirs(SHOTS, exist_ok=True)
    for tool in ("xdotool", "xwininfo", "xprop", "import"):
        if shutil.which(tool) is None:
            sys.exit("missing tool: " + tool)
    # Further arguments go to unittest, e.g. -k NAME.
    unittest.main(module="__main__", argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
