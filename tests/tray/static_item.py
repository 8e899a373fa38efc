#!/usr/bin/python3
"""A StatusNotifierItem whose icon never changes: the yardstick beside which bench/tray-cost.sh measures
what Tarvimo's item costs the tray's host. Its icon is two bars of two colours, drawn once, in the sizes a
host may ask for. It registers with the watcher whenever one appears, and runs until SIGTERM.

Usage: static_item.py"""

import os
import signal

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def picture(side):
    """ARGB32 in network byte order, as the item's pixmaps are: a blue bar and a red one."""
    rows = []
    for y in range(side):
        for x in range(side):
            if side // 8 <= y < side - side // 8 and side // 8 <= x < side // 2 - 1:
                rows.append((255, 40, 90, 220))
            elif side // 8 <= y < side - side // 8 and side // 2 + 1 <= x < side - side // 8:
                rows.append((255, 220, 40, 40))
            else:
                rows.append((0, 0, 0, 0))
    return (side, side, bytes(b for pixel in rows for b in pixel))


PIXMAPS = [picture(side) for side in (16, 22, 24, 32, 48)]
PROPERTIES = {
    "Category": GLib.Variant("s", "ApplicationStatus"),
    "Id": GLib.Variant("s", "tarvimo-static-item"),
    "Title": GLib.Variant("s", "Static item"),
    "Status": GLib.Variant("s", "Active"),
    "IconName": GLib.Variant("s", ""),
    "IconPixmap": GLib.Variant("a(iiay)", PIXMAPS),
    "ItemIsMenu": GLib.Variant("b", False),
}


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    name = "org.kde.StatusNotifierItem-%d-1" % os.getpid()
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object(
        "/StatusNotifierItem",
        node.interfaces[0],
        lambda conn, sender, path, iface, method, args, invocation: invocation.return_value(None),
        lambda conn, sender, path, iface, prop: PROPERTIES[prop],
        None,
    )

    def register(connection, *_):
        connection.call(
            "org.kde.StatusNotifierWatcher",
            "/StatusNotifierWatcher",
            "org.kde.StatusNotifierWatcher",
            "RegisterStatusNotifierItem",
            GLib.Variant("(s)", (name,)),
            None,
            Gio.DBusCallFlags.NONE,
            -1,
            None,
            None,
        )

    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, None, None)
    Gio.bus_watch_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameWatcherFlags.NONE, register, None)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
