#!/usr/bin/python3
"""The windows that KWin on Wayland shows for a program, where no client sees another's windows: a script
of KWin's own lists them and hands the list back over the session bus.

Usage: kwin_windows.py PID      one line for each normal window of PID that is shown:
                                "X Y WIDTH HEIGHT TOP", the window's own part and the height of the title
                                bar that KWin draws above it; exits 1 with what failed (on standard
                                error)"""

import os
import sys
import tempfile

from gi.repository import Gio, GLib

NAME = "org.tarvimo.KWinWindows"
INTERFACE = """<node><interface name="org.tarvimo.KWinWindows">
  <method name="Report"><arg name="windows" type="s" direction="in"/></method>
</interface></node>"""

# KWin 5's scripting: workspace.clientList(), each with its process, its frame (the title bar and the
# borders) and its surface (the part the client draws, with no shadow of its own: KWin draws the frame).
SCRIPT = """
var lines = [];
var windows = workspace.clientList();
for (var i = 0; i < windows.length; ++i) {
    var w = windows[i];
    if (w.pid != %d || !w.normalWindow || w.minimized) continue;
    var f = w.frameGeometry, c = w.bufferGeometry;
    lines.push([c.x, c.y, c.width, c.height, c.y - f.y].map(Math.round).join(" "));
}
callDBus("%s", "/", "%s", "Report", lines.join("\\n"));
"""


def main():
    pid = int(sys.argv[1])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    loop = GLib.MainLoop()
    found = []

    def on_call(connection, sender, path, interface, method, args, invocation):
        found.append(args.unpack()[0])
        invocation.return_value(None)
        loop.quit()

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    bus.register_object("/", node.interfaces[0], on_call, None, None)
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000,
                          None).unpack()[0]
    if owned != 1:
        print("another holds %s" % NAME, file=sys.stderr)
        return 1

    def kwin(path, interface, method, args, reply):
        return bus.call_sync("org.kde.KWin", path, interface, method, args, reply and GLib.VariantType(reply),
                             Gio.DBusCallFlags.NONE, 10000, None).unpack()

    plugin = "tarvimo-windows-%d" % os.getpid()
    with tempfile.NamedTemporaryFile("w", suffix=".js") as script:
        script.write(SCRIPT % (pid, NAME, NAME))
        script.flush()
        try:
            number = kwin("/Scripting", "org.kde.kwin.Scripting", "loadScript",
                          GLib.Variant("(ss)", (script.name, plugin)), "(i)")[0]
            if number < 0:
                print("KWin did not load the script", file=sys.stderr)
                return 1
            # KWin 5 has the loaded script at /NUMBER, KWin 6 at /Scripting/ScriptNUMBER.
            try:
                kwin("/%d" % number, "org.kde.kwin.Script", "run", None, None)
            except GLib.Error:
                kwin("/Scripting/Script%d" % number, "org.kde.kwin.Script", "run", None, None)
            GLib.timeout_add_seconds(10, loop.quit)
            loop.run()
        except GLib.Error as error:
            print(error.message, file=sys.stderr)
            return 1
        finally:
            try:
                kwin("/Scripting", "org.kde.kwin.Scripting", "unloadScript", GLib.Variant("(s)", (plugin,)), "(b)")
            except GLib.Error:
                pass
    if not found:
        print("KWin's script did not answer", file=sys.stderr)
        return 1
    if found[0]:
        print(found[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
