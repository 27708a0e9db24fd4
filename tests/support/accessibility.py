"""Applications as a screen reader sees them: their accessible trees, read
over the session's accessibility bus (AT-SPI) by plain D-Bus calls.

Nothing is kept between calls: each question walks the tree as it is at that
moment, the way a fresh screen-reader client would, without starting one (a
python3 with pyatspi for each question costs more than the walk itself, and
pyatspi keeps what it has seen, which the changing page makes stale)."""

import functools
import os

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
REGISTRY = "org.a11y.atspi.Registry"
ROOT_PATH = "/org/a11y/atspi/accessible/root"
NULL_PATH = "/org/a11y/atspi/null"

# AtspiStateType: bits of GetState's two 32-bit words.
STATE_ENABLED = 8
STATE_FOCUSED = 12
STATE_SENSITIVE = 24
STATE_SHOWING = 25
# AtspiRole.
ROLE_MENU_ITEM = 35
ROLE_PUSH_BUTTON = 43
ROLE_ENTRY = 79
# AtspiCoordType: coordinates on the screen.
SCREEN_COORDS = 0

# An object that left while it was asked about (the page reloaded, the web
# process ended): the walk passes over it, as over a child that is gone.
GONE = {"org.freedesktop.DBus.Error." + name
        for name in ("UnknownObject", "UnknownMethod", "ServiceUnknown", "NoReply")}

# Long enough for an application busy with other work, and short of the
# tests' own waits.
CALL_TIMEOUT = 25


class Gone(Exception):
    """The object is no longer there."""


class Node:
    """One accessible object: its application's bus name and its path."""

    def __init__(self, tree, name, path):
        self.tree, self.name, self.path = tree, name, path

    def call(self, interface, method, signature="", *args):
        try:
            return self.tree.bus.call_blocking(self.name, self.path, interface, method, signature,
                                               args, timeout=CALL_TIMEOUT)
        except dbus.DBusException as error:
            if error.get_dbus_name() in GONE:
                raise Gone() from error
            raise

    def property(self, interface, name):
        return self.call(dbus.PROPERTIES_IFACE, "Get", "ss", interface, name)

    def children(self):
        # One at a time, as libatspi asks: an embedding socket (the web
        # view's, whose page lives in the web process) answers GetChildren
        # with nothing and GetChildAtIndex with the embedded page.
        count = int(self.property(ACCESSIBLE, "ChildCount"))
        found = []
        for index in range(count):
            name, path = self.call(ACCESSIBLE, "GetChildAtIndex", "i", index)
            if path != NULL_PATH:
                found.append(Node(self.tree, str(name), str(path)))
        return found

    def descendants(self):
        """Every object below this one, in document order; those that go
        while they are walked are passed over."""
        try:
            children = self.children()
        except Gone:
            return
        for child in children:
            yield child
            yield from child.descendants()

    def attributes(self):
        """{name: value}, e.g. {"id": DOM id} for an element of a web page."""
        return {str(key): str(value) for key, value in self.call(ACCESSIBLE, "GetAttributes").items()}

    def states(self):
        low, high = self.call(ACCESSIBLE, "GetState")
        return int(low) | int(high) << 32

    def has_state(self, state):
        return bool(self.states() >> state & 1)

    def role(self):
        """The AtspiRole, e.g. ROLE_PUSH_BUTTON."""
        return int(self.call(ACCESSIBLE, "GetRole"))

    def role_name(self):
        """The role's name as libatspi gives it: WebKit's objects name no
        role of their own."""
        return role_name(self.role())

    def accessible_name(self):
        return str(self.property(ACCESSIBLE, "Name"))

    def interfaces(self):
        return set(map(str, self.call(ACCESSIBLE, "GetInterfaces")))

    def text(self):
        """All of the object's text, or None where it offers none."""
        if "org.a11y.atspi.Text" not in self.interfaces():
            return None
        return str(self.call("org.a11y.atspi.Text", "GetText", "ii", 0, -1))

    def extents(self):
        """[x, y, width, height] on the screen."""
        return [int(v) for v in self.call("org.a11y.atspi.Component", "GetExtents", "u",
                                          SCREEN_COORDS)]

    def grab_focus(self):
        return bool(self.call("org.a11y.atspi.Component", "GrabFocus"))

    def do_action(self, name):
        """Does the action called `name`: whether it was done, None where the
        object has no action of that name."""
        count = int(self.property("org.a11y.atspi.Action", "NActions"))
        names = [str(self.call("org.a11y.atspi.Action", "GetName", "i", i)) for i in range(count)]
        if name not in names:
            return None
        return bool(self.call("org.a11y.atspi.Action", "DoAction", "i", names.index(name)))


@functools.cache
def role_name(role):
    """"push button" for ROLE_PUSH_BUTTON, and so on."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi.role_get_name(Atspi.Role(role))


def bus_address():
    """Where libatspi finds the accessibility bus: AT_SPI_BUS_ADDRESS, else
    the session bus's org.a11y.Bus."""
    if os.environ.get("AT_SPI_BUS_ADDRESS"):
        return os.environ["AT_SPI_BUS_ADDRESS"]
    session = dbus.SessionBus(private=True)
    try:
        return str(session.call_blocking("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                         "GetAddress", "", (), timeout=CALL_TIMEOUT))
    finally:
        session.close()


class AccessibleTree:
    """The session's accessible applications through one connection to the
    accessibility bus, opened at the first question; close() ends it."""

    def __init__(self):
        self._bus = None

    @property
    def bus(self):
        if self._bus is None:
            self._bus = dbus.bus.BusConnection(bus_address())
        return self._bus

    def close(self):
        if self._bus is not None:
            self._bus.close()
            self._bus = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def applications(self):
        desktop = Node(self, REGISTRY, ROOT_PATH)
        return desktop.children()

    def application_of(self, pid):
        """The application process `pid` registered, or None."""
        for app in self.applications():
            try:
                owner = self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus",
                                               "GetConnectionUnixProcessID", "s", (app.name,),
                                               timeout=CALL_TIMEOUT)
            except dbus.DBusException:
                continue  # an application that has already left the bus
            if owner == pid:
                return app
        return None

    def applications_named(self, name):
        found = []
        for app in self.applications():
            try:
                if app.accessible_name() == name:
                    found.append(app)
            except Gone:
                pass
        return found

    def showing(self, application, role):
        """The objects of that role on screen in the applications of that
        name, in order: (node, state bits) of each."""
        for app in self.applications_named(application):
            for node in app.descendants():
                try:
                    if node.role() != role:
                        continue
                    states = node.states()
                except Gone:
                    continue
                if states >> STATE_SHOWING & 1:
                    yield node, states
