#!/usr/bin/python3
"""Tarvimo's item as its menu and tooltip stand, for a desktop test to check what a click did.

  desktop_item.py tooltip NAME    the tooltip's text, its first line naming the interface shown
  desktop_item.py menu NAME       the menu's layout, one item a line: "LABEL<TAB>enabled<TAB>toggled", its
                                  submenu's items indented by two spaces

Exits 1 when the item does not answer."""

import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(name, path, interface, method, args):
    return bus.call_sync(name, path, interface, method, args, None, Gio.DBusCallFlags.NONE, 5000, None).unpack()


def show(layout, depth):
    for item_id, props, children in layout:
        if props.get("type") == "separator":
            continue
        # A property left out is at its default: enabled, not toggled.
        print("%s%s\t%s\t%s" % ("  " * depth, props.get("label", "").replace("_", ""),
                                "enabled" if props.get("enabled", True) else "disabled",
                                "on" if props.get("toggle-state", 0) == 1 else "off"))
        show(children, depth + 1)


def main():
    command, name = sys.argv[1], sys.argv[2]
    try:
        if command == "tooltip":
            tooltip = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")))[0]
            print(tooltip[3])
        elif command == "menu":
            _, layout = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                             GLib.Variant("(iias)", (0, -1, [])))
            show(layout[2], 0)
        else:
            print(__doc__)
            return 2
    except GLib.Error as error:
        print(error.message)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
