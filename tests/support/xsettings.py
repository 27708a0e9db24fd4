"""An XSETTINGS manager for the session's X display, as the desktops' settings
daemons run one (gsd-xsettings, mate-settings-daemon, xfsettingsd): it owns
the _XSETTINGS_S0 selection and publishes integer settings such as
Gtk/EnableAnimations, the desktop's reduce-animation switch, which GTK
programs follow while they run.

    with XSettings({"Gtk/EnableAnimations": 1}) as xsettings:
        ...
        xsettings.set("Gtk/EnableAnimations", 0)
"""

import ctypes
import struct


def _libx11():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint,
                                        ctypes.c_ulong, ctypes.c_ulong]
    x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                       ctypes.c_ulong]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                    ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                    ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def encode(settings, serial):
    """The _XSETTINGS_SETTINGS property: little-endian, integer settings only."""
    data = struct.pack("<B3xII", 0, serial, len(settings))
    for name, value in sorted(settings.items()):
        raw = name.encode("ascii")
        data += struct.pack("<BxH", 0, len(raw)) + raw + b"\0" * (-len(raw) % 4)
        data += struct.pack("<Ii", serial, value)
    return data


class XSettings:
    """Owns the XSETTINGS selection of screen 0 until closed (its X
    connection closes with it, and its window goes)."""

    def __init__(self, settings):
        self.x11 = _libx11()
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("cannot open the X display")
        atom = lambda name: self.x11.XInternAtom(self.display, name, 0)  # noqa: E731
        self.selection = atom(b"_XSETTINGS_S0")
        self.property = atom(b"_XSETTINGS_SETTINGS")
        root = self.x11.XDefaultRootWindow(self.display)
        self.window = self.x11.XCreateSimpleWindow(self.display, root, 0, 0, 1, 1, 0, 0, 0)
        self.settings = dict(settings)
        self.serial = 0
        self._publish()
        self.x11.XSetSelectionOwner(self.display, self.selection, self.window, 0)
        if self.x11.XGetSelectionOwner(self.display, self.selection) != self.window:
            self.close()
            raise AssertionError("another XSETTINGS manager runs on this display")
        # Clients that started before the manager learn of it from this message.
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = root
        event.xclient.message_type = atom(b"MANAGER")
        event.xclient.format = 32
        event.xclient.data[:3] = [0, self.selection, self.window]
        self.x11.XSendEvent(self.display, root, 0, 1 << 17, ctypes.byref(event))  # StructureNotify
        self.x11.XSync(self.display, 0)

    def _publish(self):
        self.serial += 1
        data = encode(self.settings, self.serial)
        self.x11.XChangeProperty(self.display, self.window, self.property, self.property, 8, 0,
                                 data, len(data))
        self.x11.XSync(self.display, 0)

    def set(self, name, value):
        """Changes one setting; the clients read it again at once."""
        self.settings[name] = value
        self._publish()

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
