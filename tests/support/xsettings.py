"""An XSETTINGS manager for the session's X display, as the desktops' settings
daemons run one (gsd-xsettings, mate-settings-daemon, xfsettingsd): it owns
the _XSETTINGS_S0 selection and publishes integer settings such as
Gtk/EnableAnimations, the desktop's reduce-animation switch, which GTK
programs follow while they run.

    with XSettings({"Gtk/EnableAnimations": 1}) as xsettings:
        ...
        xsettings.set("Gtk/EnableAnimations", 0)
"""

import struct

from desktop import XConnection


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
        self.x = XConnection()
        x11, display = self.x.x11, self.x.display
        self.selection = self.x.atom("_XSETTINGS_S0")
        self.property = self.x.atom("_XSETTINGS_SETTINGS")
        root = x11.XDefaultRootWindow(display)
        self.window = x11.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
        self.settings = dict(settings)
        self.serial = 0
        self._publish()
        x11.XSetSelectionOwner(display, self.selection, self.window, 0)
        if x11.XGetSelectionOwner(display, self.selection) != self.window:
            self.close()
            raise AssertionError("another XSETTINGS manager runs on this display")
        # Clients that started before the manager learn of it from this message.
        self.x.send_client_message(root, root, "MANAGER", [0, self.selection, self.window],
                                   1 << 17)  # StructureNotifyMask

    def _publish(self):
        self.serial += 1
        data = encode(self.settings, self.serial)
        self.x.x11.XChangeProperty(self.x.display, self.window, self.property, self.property, 8,
                                   0, data, len(data))
        self.x.x11.XSync(self.x.display, 0)

    def set(self, name, value):
        """Changes one setting; the clients read it again at once."""
        self.settings[name] = value
        self._publish()

    def close(self):
        self.x.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
