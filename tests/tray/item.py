#!/usr/bin/python3
"""Tarvimo's StatusNotifierItem as a tray host sees it, on the session bus.

  item.py check NAME RECEIVED SENT   its properties, with the label and tooltip near RECEIVED and SENT
                                     bit/s (within a fifth: the sender paces itself, the item rounds)
  item.py activate NAME              Activate(0, 0), as a click on the icon
  item.py menu NAME LABEL            clicks the menu item LABEL, found in the menu's layout
  item.py labels NAME [LABEL]        the labels a host shows in the menu (or in the submenu LABEL), top to
                                     bottom, one a line: the visible items, separators left out
  item.py tooltip NAME               the tooltip's title and text

Prints what does not hold and exits 1."""

import re
import sys

from gi.repository import Gio, GLib

ITEM = "org.kde.StatusNotifierItem"
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
problems = []


def call(name, path, interface, method, args=None, reply=None):
    return bus.call_sync(name, path, interface, method, args, reply, Gio.DBusCallFlags.NONE, 5000, None)


def properties(name):
    return call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                GLib.Variant("(s)", (ITEM,))).unpack()[0]


PREFIXES = {"": 1, "K": 1e3, "k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12}


def rate(text):
    """The first rate written in `text` ("834K", "1.2 Mbit/s", "200 kbit/s"...), in bit/s, or None."""
    found = re.search(r"(\d+(?:[.,]\d+)?)\s*([KkMGT]?)", text)
    if not found:
        return None
    return float(found.group(1).replace(",", ".")) * PREFIXES[found.group(2)]


def near(value, expected):
    return value is not None and abs(value - expected) <= expected / 5


def expect(condition, what):
    if not condition:
        problems.append(what)


def check(name, received, sent):
    props = properties(name)
    for key, value in (("Category", "Hardware"), ("Id", "io.github.tarvimo.Tarvimo"), ("Title", "Tarvimo"),
                       ("Status", "Active"), ("ItemIsMenu", False), ("Menu", "/MenuBar")):
        expect(props.get(key) == value, "%s is %r, not %r" % (key, props.get(key), value))

    pixmaps = props.get("IconPixmap", [])
    sides = sorted(width for width, _, _ in pixmaps)
    for width, height, data in pixmaps:
        expect(width == height and len(data) == width * height * 4,
               "a pixmap of %dx%d holds %d bytes" % (width, height, len(data)))
        # ARGB in network order: an icon that is all transparent shows nothing.
        expect(any(data[i] for i in range(0, len(data), 4)), "the %dx%d pixmap is transparent" % (width, width))
    expect(len(sides) >= 3 and sides[0] <= 16 and sides[-1] >= 48,
           "IconPixmap's sizes %s do not reach from 16 to 48" % sides)
    expect(set(side * 2 for side in sides if side * 2 <= sides[-1]) & set(sides), "no doubled size in %s" % sides)

    label = props.get("XAyatanaLabel", "")
    parts = re.fullmatch(r"↓(\S+) ↑(\S+)", label)
    expect(parts is not None, "XAyatanaLabel %r is not ↓received ↑sent" % label)
    if parts:
        expect(near(rate(parts.group(1)), received), "the label %r does not receive ~%d bit/s" % (label, received))
        expect(near(rate(parts.group(2)), sent), "the label %r does not send ~%d bit/s" % (label, sent))
    guide = props.get("XAyatanaLabelGuide", "")
    expect(len(guide) >= len(label), "the label's guide %r is shorter than the label %r" % (guide, label))

    tooltip = props.get("ToolTip")
    expect(tooltip is not None and len(tooltip) == 4, "no ToolTip (sa(iiay)ss): %r" % (tooltip,))
    if tooltip:
        _, _, title, text = tooltip
        # LXQt shows the title alone: it carries the rates too.
        parts = re.fullmatch(r"Tarvimo ↓(\S+) ↑(\S+)", title)
        expect(parts is not None, "the tooltip's title %r is not Tarvimo ↓received ↑sent" % title)
        if parts:
            expect(near(rate(parts.group(1)), received), "the tooltip's title %r does not receive ~%d bit/s" % (title, received))
            expect(near(rate(parts.group(2)), sent), "the tooltip's title %r does not send ~%d bit/s" % (title, sent))
        lines = {line.split(":", 1)[0]: line.split(":", 1)[1] for line in text.splitlines() if ":" in line}
        for key in ("Received", "Sent", "Today"):
            expect(key in lines, "the tooltip %r has no line %s" % (text, key))
        if "Received" in lines and "Sent" in lines:
            expect(near(rate(lines["Received"]), received), "the tooltip receives %r, not ~%d bit/s" % (lines["Received"], received))
            expect(near(rate(lines["Sent"]), sent), "the tooltip sends %r, not ~%d bit/s" % (lines["Sent"], sent))


def layout_of(name):
    path = properties(name).get("Menu", "/MenuBar")
    _, layout = call(name, path, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, []))).unpack()
    return path, layout


def node(layout, label):
    _, props, children = layout
    if props.get("label", "").replace("_", "") == label:
        return layout
    for child in children:
        found = node(child, label)
        if found is not None:
            return found
    return None


def labels(name, label=None):
    _, layout = layout_of(name)
    if label is not None:
        layout = node(layout, label)
        if layout is None:
            problems.append("the menu has no submenu %r" % label)
            return
    for _, props, _ in layout[2]:
        if props.get("visible", True) and props.get("type", "standard") != "separator":
            print(props.get("label", "").replace("_", ""))


def menu(name, label):
    path, layout = layout_of(name)
    found = node(layout, label)
    if found is None:
        problems.append("the menu has no item %r: %r" % (label, layout))
        return
    item_id = found[0]
    call(name, path, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))


def main():
    command, name = sys.argv[1], sys.argv[2]
    try:
        if command == "check":
            check(name, float(sys.argv[3]), float(sys.argv[4]))
        elif command == "activate":
            call(name, "/StatusNotifierItem", ITEM, "Activate", GLib.Variant("(ii)", (0, 0)))
        elif command == "menu":
            menu(name, sys.argv[3])
        elif command == "labels":
            labels(name, sys.argv[3] if len(sys.argv) > 3 else None)
        elif command == "tooltip":
            _, _, title, text = properties(name)["ToolTip"]
            print(title)
            print(text)
    except GLib.Error as error:
        problems.append(error.message)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
