#!/usr/bin/python3
"""The whole screen of a KWin on Wayland as PNG, from KWin's own screenshot interface (KWin started with
KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1: no client but its own tool is let in otherwise).

Usage: kwin_shot.py FILE        exits 1 with what failed"""

import os
import subprocess
import sys
import threading

from gi.repository import Gio, GLib


def main():
    path = sys.argv[1]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    fds.append(write_end)
    os.close(write_end)
    data = bytearray()

    def drain():
        with os.fdopen(read_end, "rb") as pipe:
            while True:
                chunk = pipe.read(65536)
                if not chunk:
                    return
                data.extend(chunk)

    reader = threading.Thread(target=drain)
    reader.start()
    try:
        reply, _ = bus.call_with_unix_fd_list_sync(
            "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
            GLib.Variant("(a{sv}h)", ({"include-cursor": GLib.Variant("b", False)}, 0)), GLib.VariantType("(a{sv})"),
            Gio.DBusCallFlags.NONE, 10000, fds, None)
    except GLib.Error as error:
        print(error.message)
        return 1
    finally:
        # The copy of the write end that the list held goes when the list does.
        del fds
    reader.join(10)
    info = reply.unpack()[0]
    width, height, stride = info["width"], info["height"], info["stride"]
    rows = b"".join(bytes(data[y * stride : y * stride + width * 4]) for y in range(height))
    if len(rows) != width * height * 4:
        print("KWin sent %d octets for %dx%d" % (len(data), width, height))
        return 1
    # QImage's 32-bit formats are B, G, R, A in memory on this machine.
    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "bgra:-", "-alpha", "off", path],
                   input=rows, check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
