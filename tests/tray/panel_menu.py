#!/usr/bin/python3
"""A panel's menu or tooltip, found as a user finds it: the window that came when it opened (or on Wayland,
where the picture changed),
and in its picture the rows that hold writing, one an item, top to bottom (a separator is a thin line with
no writing), and what the writing says.

  panel_menu.py windows             the mapped windows on the root, one "ID WxH+X+Y" a line
  panel_menu.py changed BEFORE NOW BOX...
                                    where the screenshot NOW differs from BEFORE outside every BOX
                                    (WxH+X+Y), as WxH+X+Y: a popup, where the display has no windows to
                                    list (Wayland); exits 1 unless at least 20 pixels each way changed
  panel_menu.py rows SHOT BOX       the rows of writing in BOX (WxH+X+Y) of the screenshot SHOT: one
                                    "TOP BOTTOM INK" a line, in the screen's pixels, INK the number of
                                    its pixels that are writing (a row whose label stays and whose
                                    check mark or radio dot comes has more)
  panel_menu.py rates SHOT BOX RECEIVED SENT
                                    whether the writing in BOX, read by tesseract, has a rate near RECEIVED
                                    and one near SENT bit/s (within a fifth), in any of the units the
                                    program writes ("800K", "800.00 Kbps", "0.8 Mbit/s"); prints what it read
  panel_menu.py close ID            asks window ID to close, as a window manager's close box does: the
                                    WM_DELETE_WINDOW message of the window's WM_PROTOCOLS

Exits 1 with what it could not find."""

import ctypes
import os
import re
import subprocess
import sys


def windows():
    tree = subprocess.run(["xwininfo", "-root", "-children"], check=True, capture_output=True, text=True).stdout
    found = []
    for line in tree.splitlines():
        match = re.match(r"\s+(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)$", line)
        if not match:
            continue
        window = match.group(1)
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            width, height, x, y = (int(match.group(i)) for i in (2, 3, 6, 7))
            found.append("%s %dx%d+%d+%d" % (window, width, height, x, y))
    return found


def pixels(path, box):
    data = subprocess.run(
        ["convert", path, "-crop", box, "+repage", "-colorspace", "Gray", "-depth", "8", "pgm:-"],
        check=True, capture_output=True,
    ).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at : at + width * height]


def rows(path, box):
    """The bands of rows with writing in them. Writing is the pixels far from the menu's background (the
    most common grey) on either side, light menus and dark ones alike; a band is an item's when it is at
    least 5 rows tall, so that a separator's line, a frame or a shadow never counts."""
    width, height, grey = pixels(path, box)
    counts = [0] * 256
    for value in grey:
        counts[value] += 1
    background = counts.index(max(counts))
    # Leave out the frame: a few pixels on every side.
    ink = []
    for y in range(height):
        line = grey[y * width + 3 : (y + 1) * width - 3]
        ink.append(sum(abs(value - background) > 90 for value in line))
    inked = [count >= 2 for count in ink]
    bands, top = [], None
    for y in range(height + 1):
        if y < height and inked[y] and 2 <= y < height - 2:
            if top is None:
                top = y
        elif top is not None:
            if y - top >= 5:
                bands.append((top, y))
            top = None
    left_top = box.split("+")
    x0, y0 = int(left_top[1]), int(left_top[2])
    return ["%d %d %d" % (y0 + top, y0 + bottom, sum(ink[top:bottom])) for top, bottom in bands]


def changed(before, now, boxes):
    """The bounding box of the pixels that differ, the BOXes blacked out of the difference first."""
    command = ["convert", before, now, "-compose", "difference", "-composite", "-colorspace", "Gray",
               "-threshold", "0", "-fill", "black"]
    for box in boxes:
        width, height, x, y = (int(part) for part in re.split(r"[x+]", box))
        command += ["-draw", "rectangle %d,%d %d,%d" % (x, y, x + width - 1, y + height - 1)]
    # The picture trimmed to what is not black, with its offset: ImageMagick's %@.
    found = subprocess.run(command + ["-format", "%@", "info:"], check=True, capture_output=True,
                           text=True).stdout
    width, height, x, y = (int(part) for part in re.split(r"[x+]", found.strip()))
    if width < 20 or height < 20:
        return None
    return "%dx%d+%d+%d" % (width, height, x, y)


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]


def close(window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        return False
    event = Event()
    event.message.type = 33  # ClientMessage
    event.message.window = window
    event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.message.format = 32
    event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    sent = x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XCloseDisplay(display)  # flushes
    return sent != 0


PREFIXES = {"": 1, "K": 1e3, "k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12}


def read(path, box):
    """The writing in `box` of `path`, as tesseract reads it, three times as large."""
    picture = subprocess.run(
        ["convert", path, "-crop", box, "+repage", "-colorspace", "Gray", "-scale", "300%", "png:-"],
        check=True, capture_output=True,
    ).stdout
    # One thread: tesseract's OpenMP threads spin while they wait, and a few readings at once on shared cores
    # (the menu tests run side by side) then take minutes instead of a second.
    return subprocess.run(["tesseract", "-", "-"], input=picture, check=True, capture_output=True,
                          env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout.decode("utf-8", "replace")


def rates_read(text):
    """Every figure followed by a unit prefix or a unit in `text`, in bit/s."""
    return [float(number.replace(",", ".")) * PREFIXES[prefix]
            for number, prefix in re.findall(r"(\d+(?:[.,]\d+)?)\s*([KkMGT]?)(?=[Bb]|\b|$)", text)]


def main():
    if sys.argv[1:2] == ["rates"] and len(sys.argv) == 6:
        text = read(sys.argv[2], sys.argv[3])
        found = rates_read(text)
        missing = [expected for expected in (float(sys.argv[4]), float(sys.argv[5]))
                   if not any(abs(value - expected) <= expected / 5 for value in found)]
        print(" | ".join(line for line in text.splitlines() if line.strip()))
        return 1 if missing else 0
    if sys.argv[1:2] == ["close"] and len(sys.argv) == 3:
        return 0 if close(int(sys.argv[2], 0)) else 1
    if sys.argv[1:2] == ["windows"]:
        print("\n".join(windows()))
        return 0
    if sys.argv[1:2] == ["changed"] and len(sys.argv) >= 4:
        found = changed(sys.argv[2], sys.argv[3], sys.argv[4:])
        if not found:
            print("%s looks as %s did" % (sys.argv[3], sys.argv[2]))
            return 1
        print(found)
        return 0
    if sys.argv[1:2] == ["rows"] and len(sys.argv) == 4:
        found = rows(sys.argv[2], sys.argv[3])
        if not found:
            print("no rows of writing in %s of %s" % (sys.argv[3], sys.argv[2]))
            return 1
        print("\n".join(found))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
