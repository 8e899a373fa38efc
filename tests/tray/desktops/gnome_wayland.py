#!/usr/bin/python3
"""A person's hands and eyes on GNOME Shell's headless Wayland session, where no X server takes xdotool's
events and no screen can be read from outside: the pointer and the keyboard are Mutter's remote desktop
(a virtual device of the compositor's own: its events go where a real mouse's go), the screenshot the
Shell's, asked under the name gnome-screenshot holds.

  gnome_wayland.py hands FIFO HEIGHT    holds one remote desktop session for the whole test (the Shell
                                        shows that one is on, in the top bar: it stays there, always the
                                        same) and does what each line written to FIFO says:
                                        "click X Y BUTTON" (1 left, 3 right), "move X Y", "key KEY..."
                                        (Escape, alt+F4); writes "done" to FIFO.done after each;
                                        HEIGHT is the screen's
  gnome_wayland.py shot FILE            the whole screen as PNG

Exits 1 with what failed."""

import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)

BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}  # evdev's BTN_LEFT, BTN_MIDDLE, BTN_RIGHT
KEYSYMS = {"Escape": 0xFF1B, "Return": 0xFF0D, "alt": 0xFFE9, "F4": 0xFFC1, "super": 0xFFEB}


def call(name, path, interface, method, args=None, reply=None):
    return bus.call_sync(name, path, interface, method, args, reply and GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


class Hands:
    def __init__(self, height):
        self.bottom = height - 1
        (self.path,) = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                            "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)")
        self.session("Start")

    def session(self, method, args=None):
        return call("org.gnome.Mutter.RemoteDesktop", self.path, "org.gnome.Mutter.RemoteDesktop.Session",
                    method, args)

    def move(self, x, y):
        # Without a screen cast there is no absolute motion: the pointer goes into the bottom left corner,
        # where the screen's edges hold it, then as far as X,Y from there. Not through the top bar: with
        # a menu of the bar open, the pointer on another of its buttons opens that one's menu instead.
        self.session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (-10000.0, 10000.0)))
        time.sleep(0.05)
        self.session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(x), float(y - self.bottom))))
        time.sleep(0.3)

    def click(self, button):
        code = BUTTONS[button]
        self.session("NotifyPointerButton", GLib.Variant("(ib)", (code, True)))
        time.sleep(0.05)
        self.session("NotifyPointerButton", GLib.Variant("(ib)", (code, False)))

    def key(self, chord):
        syms = [KEYSYMS[part] for part in chord.split("+")]
        for sym in syms:
            self.session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, True)))
            time.sleep(0.05)
        for sym in reversed(syms):
            self.session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, False)))
            time.sleep(0.05)

    def stop(self):
        self.session("Stop")


def shot(path):
    # The Shell answers only the screenshot tools; gnome-screenshot is known by the name it holds.
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
         GLib.Variant("(su)", ("org.gnome.Screenshot", 0)))
    success, _ = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                      "Screenshot", GLib.Variant("(bbs)", (os.environ.get("TARVIMO_SHOT_CURSOR") == "1", False, path)), "(bs)")
    if not success:
        raise RuntimeError("the Shell took no screenshot")
    # The Shell answers before the file is whole: wait till it reads as a picture.
    for _ in range(50):
        if subprocess.run(["identify", path], capture_output=True).returncode == 0:
            return
        time.sleep(0.1)
    raise RuntimeError("the Shell's screenshot %s does not read as a picture" % path)


def main():
    command = sys.argv[1]
    try:
        if command == "shot":
            shot(sys.argv[2])
            return 0
        if command != "hands":
            print(__doc__)
            return 2
        hands = Hands(int(sys.argv[3]))
        fifo = sys.argv[2]
        while True:
            with open(fifo) as lines:
                for line in lines:
                    words = line.split()
                    if not words:
                        continue
                    if words[0] == "click":
                        hands.move(int(words[1]), int(words[2]))
                        hands.click(int(words[3]))
                    elif words[0] == "move":
                        hands.move(int(words[1]), int(words[2]))
                    elif words[0] == "key":
                        for chord in words[1:]:
                            hands.key(chord)
                    time.sleep(0.2)
                    with open(fifo + ".done", "w") as done:
                        done.write("done\n")
    except (GLib.Error, RuntimeError, KeyError) as error:
        print(getattr(error, "message", str(error)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
