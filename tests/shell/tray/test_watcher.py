#!/usr/bin/python3
"""A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the
session bus, accepts item registrations and prints each as
"registered <service> <sender>" on standard output; "ready" once it owns the
name. With --refuse it answers each registration with an error instead, and
prints "refused <service>". With --changes it also prints "changed <sender>
<property>..." for each PropertiesChanged of an item. Ends on SIGTERM."""

import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, refuse):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        self.refuse = refuse

    @dbus.service.method(INTERFACE, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender):
        if self.refuse:
            print("refused", service, flush=True)
            raise dbus.exceptions.DBusException("no items here",
                                                name="org.freedesktop.DBus.Error.AccessDenied")
        self.items.append(service)
        print("registered", service, sender, flush=True)
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(INTERFACE, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(INTERFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": True,
            "ProtocolVersion": dbus.Int32(0),
        }


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, "--refuse" in sys.argv[1:])
    if "--changes" in sys.argv[1:]:
        bus.add_signal_receiver(
            lambda _, changed, invalidated, sender: print("changed", sender, *changed, flush=True),
            signal_name="PropertiesChanged", dbus_interface=dbus.PROPERTIES_IFACE,
            path="/StatusNotifierItem", sender_keyword="sender")
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    del name, watcher
    return 0


if __name__ == "__main__":
    sys.exit(main())
