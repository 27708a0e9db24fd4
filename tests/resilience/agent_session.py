"""Driving the agent inside tests/desktop-session.sh, as the resilience tests
and the footprint bench need it: child processes whose output lines are
timestamped, the agent's process tree with its memory and CPU time, the tray
item's menu over D-Bus, and the window's close button as X delivers it."""

import ctypes
import os
import queue
import re
import signal
import subprocess
import threading
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
WATCHER = os.path.join(SOURCE, "tests", "shell", "tray", "test_watcher.py")
# Where the agent looks first when it runs as root.
SERVICE_SOCKET = "/run/user/%d/krveltrio.sock" % os.getuid()
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
TICKS = os.sysconf("SC_CLK_TCK")


def wait_for(condition, timeout, what, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


class Process:
    """A child whose standard output is read line by line, each line with the
    monotonic time it arrived."""

    def __init__(self, args, stderr=subprocess.DEVNULL, **kwargs):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=stderr, text=True,
                                     **kwargs)
        self.pid = self.proc.pid
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))

    def next_line(self, timeout=10):
        """(time, line) of the next line."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no output from %s within %s s" % (self.proc.args[0], timeout))

    def drain(self):
        while not self.lines.empty():
            self.lines.get_nowait()

    def stop(self, sig=signal.SIGTERM):
        """Ends the child and, by id, what is left of its process tree."""
        family = process_tree(self.pid)
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            status = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        for pid in family[1:]:
            try:
                wait_for(lambda: not os.path.exists("/proc/%d" % pid), 5, "process %d" % pid)
            except AssertionError:
                os.kill(pid, signal.SIGKILL)
        self.reader.join(timeout=5)
        self.proc.stdout.close()
        return status


def start_service(*fault):
    """kr-veltrio-sim, or another server given by its full command line, on
    the agent's socket; returns once it listens."""
    if os.path.exists(SERVICE_SOCKET):
        os.unlink(SERVICE_SOCKET)
    service = Process(list(fault))
    wait_for(lambda: os.path.exists(SERVICE_SOCKET), 10, "the service's socket")
    return service


# --- the process tree -----------------------------------------------------------------

def _stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        # The command name may hold spaces and parentheses: split after it.
        return f.read().rsplit(")", 1)[1].split()


def process_tree(root):
    """root and all its descendants (the web and network processes, and the
    sandbox helpers between them)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(_stat(int(entry))[1]), []).append(int(entry))
            except (OSError, IndexError):
                pass
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory(pids):
    """{"pss", "rss", "private"} in KiB, summed over the processes."""
    total = {"pss": 0, "rss": 0, "private": 0}
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                fields = dict(re.findall(r"^(\w+):\s+(\d+) kB", f.read(), re.M))
        except OSError:
            continue
        total["pss"] += int(fields.get("Pss", 0))
        total["rss"] += int(fields.get("Rss", 0))
        total["private"] += int(fields.get("Private_Clean", 0)) + int(
            fields.get("Private_Dirty", 0))
    return total


def cpu_seconds(pids):
    """User and system time, summed over the processes."""
    ticks = 0
    for pid in pids:
        try:
            fields = _stat(pid)
            ticks += int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return ticks / TICKS


def foreign_webkit_processes(own):
    """WebKit processes on the machine that are not in `own`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in own:
            try:
                with open("/proc/%s/comm" % entry) as f:
                    if f.read().startswith("WebKit"):
                        found.append(int(entry))
            except OSError:
                pass
    return found


# --- the tray, as a StatusNotifierItem host sees it ------------------------------------

class Tray:
    """test_watcher.py as the session's StatusNotifierWatcher, and the menus of
    the items that register with it."""

    def __init__(self):
        self.watcher = Process(["/usr/bin/python3", WATCHER])
        assert self.watcher.next_line()[1] == "ready"
        self.bus = dbus.SessionBus(private=True)

    def menu_of(self, pid, timeout=30):
        """The menu of the item registered by process `pid`: {label: click}."""
        deadline = time.monotonic() + timeout
        while True:
            _, line = self.watcher.next_line(max(0.1, deadline - time.monotonic()))
            match = re.fullmatch(r"registered (\S+) \S+", line)
            if match and match.group(1).startswith("org.kde.StatusNotifierItem-%d-" % pid):
                break
        item = self.bus.get_object(match.group(1), "/StatusNotifierItem")
        menu = self.bus.get_object(
            match.group(1), item.Get(ITEM_INTERFACE, "Menu", dbus_interface=dbus.PROPERTIES_IFACE))
        _, (_, _, children) = menu.GetLayout(0, -1, [], signature="iias",
                                                dbus_interface=MENU_INTERFACE)

        def clicker(item_id):
            return lambda: menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1),
                                      dbus.UInt32(0), signature="isvu",
                                      dbus_interface=MENU_INTERFACE)

        return {re.sub(r"_(_?)", r"\1", str(props.get("label", ""))): clicker(int(item_id))
                for item_id, props, _ in children}

    def close(self):
        self.bus.close()
        self.watcher.stop()


# --- the window, as X sees it -------------------------------------------------------------

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Display:
    """The X display, for what a window manager would do: find the window and
    send it WM_DELETE_WINDOW (its close button)."""

    def __init__(self):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.POINTER(_Event)]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        assert self.display, "no X display"
        self.protocols = self.x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.delete = self.x.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)

    def close(self):
        self.x.XCloseDisplay(self.display)

    @staticmethod
    def window_of(pid, title):
        """The top-level window of process `pid` with that title, mapped or not."""
        found = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name",
                                "^%s$" % re.escape(title)], capture_output=True, text=True)
        windows = found.stdout.split()
        return int(windows[0]) if windows else None

    @staticmethod
    def viewable(window):
        info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True)
        return "Map State: IsViewable" in info.stdout

    def request_close(self, window):
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.delete
        event.xclient.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.display)
