#!/usr/bin/python3
"""A desktop's Settings portal on the session bus that knows one setting, the
colour scheme (org.freedesktop.appearance color-scheme: 0 no preference,
1 dark, 2 light):

    settings_portal.py SCHEME [--read-only]

Owns org.freedesktop.portal.Desktop, never queued behind another owner and
never replaced, and prints "ready" once it does (else what holds the name,
and ends with status 1): no portal the bus starts can stand in for it. Each
line on standard input is a new scheme, signalled as a desktop does.
--read-only: a portal before version 2, with Read and without ReadOne.
"""

import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
SCHEME = "color-scheme"


class Settings(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, PATH)
        self.scheme = scheme

    def value(self, namespace, key):
        if (namespace, key) != (APPEARANCE, SCHEME):
            raise dbus.DBusException("Requested setting not found",
                                     name="org.freedesktop.portal.Error.NotFound")
        return dbus.UInt32(self.scheme)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        # As the portal has always answered it: the value in one more variant.
        value = self.value(namespace, key)
        return dbus.UInt32(value, variant_level=2)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def change(self, scheme):
        self.scheme = scheme
        self.SettingChanged(APPEARANCE, SCHEME, dbus.UInt32(scheme))


class CurrentSettings(Settings):
    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self.value(namespace, key)


def main():
    scheme = int(sys.argv[1])
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    reply = bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("the name is held by %s" % bus.get_name_owner(NAME), flush=True)
        sys.exit(1)
    portal = (Settings if "--read-only" in sys.argv[2:] else CurrentSettings)(bus, scheme)
    loop = GLib.MainLoop()

    def read_input():
        for line in sys.stdin:
            GLib.idle_add(portal.change, int(line))
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_input, daemon=True).start()
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
