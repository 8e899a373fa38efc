#!/usr/bin/python3
"""A StatusNotifierWatcher with a host registered, and no panel: what a desktop's panel offers the item
over the bus, for the tests that need one to come and go where no panel of that kind is.

  watcher.py    takes org.kde.StatusNotifierWatcher and answers until killed; lists the items registered

Exits 1 when the name is taken."""

import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
INTERFACE = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""

items = []


def method(connection, sender, path, interface, name, args, invocation):
    if name == "RegisterStatusNotifierItem":
        service = args.unpack()[0]
        # An item names its bus name or its path; here the items name their bus name.
        items.append(service if service.startswith(":") or "." in service else sender + service)
        connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (items[-1],)))
    invocation.return_value(None)


def get(connection, sender, path, interface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, method, get, None)
    loop = GLib.MainLoop()
    taken = []
    Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: taken.append(True), lambda *_: loop.quit())
    loop.run()
    return 0 if taken else 1


if __name__ == "__main__":
    sys.exit(main())
