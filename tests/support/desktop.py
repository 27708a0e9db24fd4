"""What the desktop tests and the footprint bench share, inside a private
desktop session (tests/desktop-session.sh): waiting on a condition, child
processes read line by line, a process tree with its memory and CPU time,
the simulated service on the agent's socket, the tray as a StatusNotifierItem
host sees it, menus as a screen reader sees them, windows as the X server
and a window manager see them, and the one libX11 binding, for the client
messages no command-line tool sends.

Scripts put this folder on sys.path and `import desktop`. Debian's Python
modules (dbus) belong to /usr/bin/python3, which runs them all."""

import ctypes
import functools
import json
import os
import queue
import re
import signal
import subprocess
import threading
import time

import dbus

from accessibility import ROLE_MENU_ITEM, STATE_SENSITIVE, AccessibleTree, Gone

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WATCHER = os.path.join(SOURCE_DIR, "tests", "shell", "tray", "test_watcher.py")
RUNTIME_DIR = "/run/user/%d" % os.getuid()
# Where the agent looks for the service first.
SERVICE_SOCKET = os.path.join(RUNTIME_DIR, "krveltrio.sock")
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
TICKS = os.sysconf("SC_CLK_TCK")


def wait_for(condition, timeout, what, interval=0.1):
    """condition()'s first true value within timeout seconds; `what` (a text,
    or a function giving one) names it in the failure."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out waiting for " + (what() if callable(what) else what))
        time.sleep(interval)


# --- child processes ---------------------------------------------------------------------

class Process:
    """A child whose standard output is read line by line on a thread, each
    line with the monotonic time it arrived; standard error goes where the
    caller says (by default the test's own)."""

    def __init__(self, args, stderr=None, **kwargs):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=stderr, text=True,
                                     **kwargs)
        self.pid = self.proc.pid
        self.lines = queue.Queue()
        self.readers = [threading.Thread(target=self._read, daemon=True)]
        self.readers[0].start()

    def _read(self):
        for line in self.proc.stdout:
            self.take(time.monotonic(), line.rstrip("\n"))

    def take(self, at, line):
        """Keeps a line of standard output for next_line()."""
        self.lines.put((at, line))

    def next_line(self, timeout=10):
        try:
            return self.lines.get(timeout=timeout)[1]
        except queue.Empty:
            raise AssertionError("no output from %s within %s s" % (self.proc.args[0], timeout))

    def stop(self, sig=signal.SIGTERM):
        """Ends the child and, by id, what is left of its process tree; gives
        its exit status."""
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
        for reader in self.readers:
            reader.join(timeout=5)
        for pipe in (self.proc.stdout, self.proc.stderr):
            if pipe:
                pipe.close()
        return status


class Simulator(Process):
    """kr-veltrio-sim (`program`, with further options such as a fault)
    listening on `socket`, by default the agent's, activation codes shown;
    records each request it reads with the time it came."""

    def __init__(self, program, *args, socket=SERVICE_SOCKET):
        self.requests = []  # (monotonic time, parsed request)
        super().__init__([program, "--socket", socket, "--show-codes", *args],
                         stderr=subprocess.PIPE)
        # Ready once it says it listens; it says why where it cannot.
        said = queue.Queue()
        self.readers.append(threading.Thread(target=self._read_stderr, args=(said,),
                                             daemon=True))
        self.readers[-1].start()
        try:
            line = said.get(timeout=30)
        except queue.Empty:
            line = None
        if line is None or "in ascolto" not in line:
            self.stop()
            raise AssertionError("the simulator did not start: %r" % line)

    def _read_stderr(self, said):
        for line in self.proc.stderr:
            said.put(line)
        said.put(None)

    def take(self, at, line):
        self.requests.append((at, json.loads(line)))

    def times(self, cmd, since=0.0):
        """When each request `cmd` came, from `since` on."""
        return [t for t, request in self.requests if request["cmd"] == cmd and t >= since]

    def last(self, cmd):
        return next(request for _, request in reversed(self.requests) if request["cmd"] == cmd)


# --- a process tree -----------------------------------------------------------------------

def _stat(pid):
    with open("/proc/%d/stat" % pid) as f:
        # The command name may hold spaces and parentheses: split after it.
        return f.read().rsplit(")", 1)[1].split()


def process_tree(root):
    """root and all its descendants (WebKit's web and network processes, and
    the sandbox helpers between them)."""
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
    """{"pss", "rss", "private", "dirty"} in KiB, summed over the processes.
    PSS shrinks when other processes map the same libraries, and so does
    private (a clean library page another process maps is no longer
    private); dirty (Private_Dirty: heaps, stacks, relocated data) does not."""
    total = {"pss": 0, "rss": 0, "private": 0, "dirty": 0}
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
        total["dirty"] += int(fields.get("Private_Dirty", 0))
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


def process_name(pid):
    """The process's command name, or "" once it is gone."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


# What a process maps tells what it shares with a measured tree: every page of
# a library it maps too makes the tree's PSS smaller.
SHARED_KINDS = {
    "WebKit": ("/libwebkit2gtk-", "/libjavascriptcoregtk-"),
    "Mesa": ("/libgallium", "_dri.so", "/libLLVM"),
    "portal": ("/xdg-desktop-portal", "/xdg-document-portal", "/xdg-permission-store"),
}


def foreign_processes(own):
    """{kind: [pid, ...]} of the processes on the machine outside `own` that map
    WebKit's libraries, Mesa's or a desktop portal's program."""
    found = {kind: [] for kind in SHARED_KINDS}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in own:
            continue
        try:
            with open("/proc/%s/maps" % entry) as f:
                maps = f.read()
        except OSError:
            continue
        for kind, marks in SHARED_KINDS.items():
            if any(mark in maps for mark in marks):
                found[kind].append(int(entry))
    return found


def thread_wakeups(pids):
    """{(process name, thread id, thread name): voluntary context switches so
    far}: each is a time the thread slept and was woken."""
    counts = {}
    for pid in pids:
        process = process_name(pid)
        try:
            threads = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in threads:
            try:
                with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                    status = dict(line.split(":", 1) for line in f.read().splitlines())
            except (OSError, ValueError):
                continue
            counts[(process, int(tid), status["Name"].strip())] = int(
                status["voluntary_ctxt_switches"])
    return counts


# --- the tray, as a StatusNotifierItem host sees it ---------------------------------------

def start_watcher():
    """test_watcher.py as the session's org.kde.StatusNotifierWatcher, once
    it owns its name. It prints "registered SERVICE SENDER" for each item."""
    watcher = Process(["/usr/bin/python3", WATCHER])
    line = watcher.next_line()
    if line != "ready":
        watcher.stop()
        raise AssertionError("the watcher said " + line)
    return watcher


class TrayItem:
    """A StatusNotifierItem and its dbusmenu, as a tray host drives them."""

    def __init__(self, bus, service):
        self.service = service
        self.item = bus.get_object(service, "/StatusNotifierItem")
        self.menu = bus.get_object(service, self.properties()["Menu"])

    @classmethod
    def registered_by(cls, bus, watcher, pid, timeout=30):
        """The item that process `pid` registers with the watcher next; the
        registrations of other processes are passed over."""
        owner = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        deadline = time.monotonic() + timeout
        while True:
            line = watcher.next_line(max(0.1, deadline - time.monotonic()))
            match = re.fullmatch(r"registered (\S+) (\S+)", line)
            if match is None:
                raise AssertionError("the watcher said " + line)
            service, sender = match.groups()
            try:
                registrant = owner.GetConnectionUnixProcessID(
                    sender, dbus_interface="org.freedesktop.DBus")
            except dbus.DBusException:
                continue  # an item that has already left the bus
            if registrant == pid:
                return cls(bus, service)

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


def showing_menu_items(application):
    """The application's menu items on screen, as a screen reader sees them,
    in order: [label, sensitive, x, y] with the centre of each item."""
    found = []
    with AccessibleTree() as tree:
        for node, states in tree.showing(application, ROLE_MENU_ITEM):
            try:
                x, y, width, height = node.extents()
                found.append([node.accessible_name(), bool(states >> STATE_SENSITIVE & 1),
                              x + width // 2, y + height // 2])
            except Gone:
                pass
    return found


# --- windows, as the X server and a window manager see them -------------------------------

def run(*args):
    """A tool's standard output."""
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


def main_window(pid, title="KR Veltrio"):
    """Process `pid`'s top-level window of type normal with that title, mapped
    or not (beside it live GTK's client leader and the XEmbed icon's window).
    Looked for as `xdotool search --all --pid PID --name ^TITLE$` does: the
    whole tree from the root, each level's windows before their children,
    the title compared without regard to case."""
    name = re.compile("^%s$" % re.escape(title), re.IGNORECASE)
    with XConnection(tolerant=True) as x:
        found = x.windows_of(pid, "NORMAL", lambda w: name.search(x.window_name(w) or ""))
    return found[0] if found else None


def window_id(window):
    """A window's id from a number or from a tool's text ("0x2a00003")."""
    return int(window, 0) if isinstance(window, str) else int(window)


def mapped(window):
    """Whether the window is viewable: mapped, and so are its ancestors."""
    window = window_id(window)
    with XConnection(tolerant=True) as x:
        attributes = x.attributes(window)
        return attributes is not None and attributes.map_state == IS_VIEWABLE


def geometry(window):
    """(mapped, x, y, width, height) of a window, as xwininfo gives them:
    x and y of its outer corner on the screen."""
    window = window_id(window)
    with XConnection(tolerant=True) as x:
        attributes = x.attributes(window)
        if attributes is None:
            raise AssertionError("the window %#x is gone" % window)
        corner = x.on_root(window, -attributes.border_width, -attributes.border_width)
        if corner is None:
            raise AssertionError("the window %#x is gone" % window)
        return (attributes.map_state == IS_VIEWABLE, *corner, attributes.width,
                attributes.height)


def _size_hint(window, which):
    hints = run("xprop", "-id", str(window), "WM_NORMAL_HINTS")
    match = re.search(r"program specified %s size: (\d+) by (\d+)" % which, hints)
    return match and (int(match.group(1)), int(match.group(2)))


def minimum_size(window):
    return _size_hint(window, "minimum")


def maximum_size(window):
    return _size_hint(window, "maximum")


def window_icons(window):
    """The window's icon list as the window manager reads it (_NET_WM_ICON):
    [(width, height, [ARGB pixel, ...])]."""
    out = run("xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON")
    values = [int(value) for value in re.findall(r"\d+", out.partition("=")[2])]
    icons = []
    while values:
        width, height = values[:2]
        icons.append((width, height, values[2:2 + width * height]))
        values = values[2 + width * height:]
    return icons


def focused_window():
    """The window that has the keyboard focus (`xdotool getwindowfocus -f`)."""
    with XConnection() as x:
        return x.input_focus()


# --- the X display through libX11: what no command-line tool sends, and what the
# tests ask often enough that a tool's start would cost more than the answer ----------

@functools.cache
def libx11():
    """libX11 with the signatures of the calls the tests make."""
    x11 = ctypes.CDLL("libX11.so.6")
    display, window, atom = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong
    x11.XOpenDisplay.restype = display
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = atom
    x11.XInternAtom.argtypes = [display, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = window
    x11.XDefaultRootWindow.argtypes = [display]
    x11.XCreateSimpleWindow.restype = window
    x11.XCreateSimpleWindow.argtypes = [display, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                        ctypes.c_ulong]
    x11.XSetSelectionOwner.argtypes = [display, atom, window, ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = window
    x11.XGetSelectionOwner.argtypes = [display, atom]
    x11.XChangeProperty.argtypes = [display, window, atom, atom, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [display, window, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XSync.argtypes = [display, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [display]
    x11.XSetErrorHandler.restype = ctypes.c_void_p
    x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    x11.XGetWindowAttributes.argtypes = [display, window, ctypes.POINTER(WindowAttributes)]
    x11.XTranslateCoordinates.argtypes = [display, window, window, ctypes.c_int, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_ulong)]
    x11.XQueryTree.argtypes = [display, window, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowProperty.argtypes = [display, window, atom, ctypes.c_long, ctypes.c_long,
                                       ctypes.c_int, atom, ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_void_p)]
    x11.XGetInputFocus.argtypes = [display, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_int)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(Image)
    x11.XGetImage.argtypes = [display, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.POINTER(Image)]
    return x11


# What a window's X errors (it went while it was asked about) do on a
# tolerant connection: nothing; the call that met one answers None.
_IGNORE_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda display, error: 0)
IS_VIEWABLE = 2  # XWindowAttributes.map_state


class Image(ctypes.Structure):
    """XImage, up to the fields the tests read."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class WindowAttributes(ctypes.Structure):
    """XWindowAttributes."""
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    """XEvent: as large as any event, for XSendEvent to copy."""
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


class XConnection:
    """A connection to the session's X display, closed by close() or at the
    end of a with block. A tolerant one reads windows that may go at any
    moment: while it is open, an X error ends no one (Xlib's default is to
    end the process) and the call that met it answers None."""

    def __init__(self, tolerant=False):
        self.x11 = libx11()
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("cannot open the X display")
        self.tolerant = tolerant
        if tolerant:
            self.handler = self.x11.XSetErrorHandler(
                ctypes.cast(_IGNORE_ERRORS, ctypes.c_void_p))

    def atom(self, name):
        return self.x11.XInternAtom(self.display, name.encode("ascii"), 0)

    def send_client_message(self, destination, window, message_type, data, event_mask=0):
        """A 32-bit ClientMessage about `window` of the type named, sent to
        `destination` (to its owner alone when event_mask is 0)."""
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.atom(message_type)
        event.xclient.format = 32
        event.xclient.data[:len(data)] = data
        if not self.x11.XSendEvent(self.display, destination, 0, event_mask,
                                   ctypes.byref(event)):
            raise AssertionError("XSendEvent failed")
        self.x11.XSync(self.display, 0)

    def root(self):
        return self.x11.XDefaultRootWindow(self.display)

    def attributes(self, window):
        attributes = WindowAttributes()
        if not self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        return attributes

    def on_root(self, window, x, y):
        """(x, y) of the window's point on the screen."""
        root_x, root_y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        if not self.x11.XTranslateCoordinates(
                self.display, window, self.root(), x, y,
                ctypes.byref(root_x), ctypes.byref(root_y), ctypes.byref(child)):
            return None
        return root_x.value, root_y.value

    def children(self, window):
        """The window's children, bottom first; [] once it is gone."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return []
        found = children[:count.value]
        if children:
            self.x11.XFree(children)
        return found

    def search(self, matches):
        """The windows for which matches(window) holds, as xdotool's search
        finds them: from the root down, each level's matches before the
        levels below."""
        found = []

        def level(window):
            children = self.children(window)
            found.extend(child for child in children if matches(child))
            for child in children:
                level(child)

        level(self.root())
        return found

    def windows_of(self, pid, window_type, matches=lambda window: True):
        """Process `pid`'s windows of that type (NORMAL for
        _NET_WM_WINDOW_TYPE_NORMAL, and so on) for which matches(window)
        holds, as `xdotool search --all --pid PID` finds them."""
        kind = self.atom("_NET_WM_WINDOW_TYPE_" + window_type)

        def wanted(window):
            return ((self.cardinals(window, "_NET_WM_PID") or [None])[0] == pid
                    and matches(window)
                    and kind in (self.cardinals(window, "_NET_WM_WINDOW_TYPE") or []))

        return self.search(wanted)

    def property(self, window, name):
        """(format, items) of the window's property: bytes for format 8, a
        list of numbers for 16 and 32; None where it has none."""
        kind, size, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), \
            ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x11.XGetWindowProperty(self.display, window, self.atom(name), 0, 1 << 24, 0, 0,
                                       ctypes.byref(kind), ctypes.byref(size),
                                       ctypes.byref(count), ctypes.byref(after),
                                       ctypes.byref(data)) != 0:
            return None
        try:
            if not kind.value:
                return None
            if size.value == 8:
                return 8, ctypes.string_at(data, count.value)
            # Xlib hands 32-bit items over as longs, 16-bit ones as shorts.
            item = ctypes.c_long if size.value == 32 else ctypes.c_short
            return size.value, list((item * count.value).from_address(data.value))
        finally:
            if data:
                self.x11.XFree(data)

    def cardinals(self, window, name):
        """The 32-bit items of the property (CARDINAL, ATOM, WINDOW), or None."""
        found = self.property(window, name)
        return [value & 0xFFFFFFFF for value in found[1]] if found and found[0] == 32 else None

    def window_name(self, window):
        """_NET_WM_NAME, else WM_NAME, or None."""
        for name in ("_NET_WM_NAME", "WM_NAME"):
            found = self.property(window, name)
            if found and found[0] == 8 and found[1]:
                return found[1].decode("utf-8", "replace")
        return None

    def screen_pixels(self, x, y, width, height):
        """The screen's pixels in that area, row after row, as the X server
        holds them (what `import -window root -crop` reads), or None where the
        area reaches past the screen."""
        image = self.x11.XGetImage(self.display, self.root(), x, y, width, height,
                                   0xFFFFFFFF, 2)  # all planes, ZPixmap
        if not image:
            return None
        try:
            row = image.contents.width * image.contents.bits_per_pixel // 8
            stride = image.contents.bytes_per_line
            data = ctypes.string_at(image.contents.data, stride * image.contents.height)
            return b"".join(data[i:i + row] for i in range(0, len(data), stride))
        finally:
            self.x11.XDestroyImage(image)

    def input_focus(self):
        focus, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.display, ctypes.byref(focus), ctypes.byref(revert))
        return focus.value

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None
            if self.tolerant:
                self.x11.XSetErrorHandler(self.handler)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def request_close(window):
    """What a window manager sends when the user clicks the close button:
    a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
    with XConnection() as x:
        x.send_client_message(window, window, "WM_PROTOCOLS",
                              [x.atom("WM_DELETE_WINDOW"), 0])  # at CurrentTime
