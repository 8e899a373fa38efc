#!/usr/bin/python3
# Walks the running program the way a screen reader does, over the real AT-SPI bus: roles and names,
# states of hidden and read-only things, the mail link, Freeze, and the choice of an interface tab.
# Runs inside a session bus of its own, on an X display of its own, in a network namespace that holds
# a loopback, one veth pair made last, and whatever links the kernel puts in every new namespace (the
# tunnels' fallback devices where their modules are loaded): LINKS interface tabs in all.
# Usage: screen_reader.py TARVIMO WORKDIR VETH_NAME LINKS
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

tarvimo, workdir, veth, links = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
failures = []
children_changed = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(predicate, seconds=10.0):
    """Polls until predicate() gives a true value, pumping events; None when time runs out."""
    deadline = time.monotonic() + seconds
    while True:
        pump()
        try:
            value = predicate()
        except Exception:  # an object that went away while it was read
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.05)


# libatspi keeps what it read; the tests want what the program says now.
def states(node):
    node.clear_cache()
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return {}
    return {action.getName(i): i for i in range(action.nActions)}


def press(node, name):
    known = actions(node)
    if not check(name in known, "%s %r has no %r action (it has %s)" % (node.getRoleName(), node.name, name,
                                                                       sorted(known))):
        return
    node.queryAction().doAction(known[name])


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(root, role, name=None):
    for node in walk(root):
        if node.getRoleName() == role and (name is None or node.name == name):
            return node
    return None


def text_of(node):
    node.clear_cache()
    text = node.queryText()
    return text.getText(0, text.characterCount)


def on_children_changed(event):
    child = None
    if event.type.minor == "add" and event.any_data is not None:
        child = event.any_data.getRoleName()
    children_changed.append((event.type.minor, event.source.getRoleName(), event.source.name, child))


# Listening before the program starts: the program asks the registry at start which events anyone
# wants, and the first tabs come a second later.
pyatspi.Registry.registerEventListener(on_children_changed, "object:children-changed")
pyatspi.Registry.registerEventListener(lambda event: None, "object:state-changed")

# The mail link hands its URL to xdg-open, which here only writes it down.
opener_dir = os.path.join(workdir, "bin")
os.makedirs(opener_dir, exist_ok=True)
opened = os.path.join(workdir, "opened")
with open(os.path.join(opener_dir, "xdg-open"), "w") as opener:
    opener.write('#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\n' % opened)
os.chmod(os.path.join(opener_dir, "xdg-open"), 0o755)

env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
           PATH=opener_dir + os.pathsep + os.environ.get("PATH", ""), HOME=workdir,
           XDG_RUNTIME_DIR=workdir, XDG_CONFIG_HOME=os.path.join(workdir, "config"))
env.pop("WAYLAND_DISPLAY", None)
env.pop("XDG_CURRENT_DESKTOP", None)
program = subprocess.Popen([tarvimo], env=env)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Tarvimo" and app.childCount > 0:
            return app
    return None


try:
    app = wait_for(application, 20)
    if not app:
        print("FAIL: the program did not appear on the accessibility bus", flush=True)
        sys.exit(1)

    # The window is the frame; the panels are panels of no name of their own.
    window = app.getChildAtIndex(0)
    check(window.getRoleName() == "frame" and window.name == "Tarvimo",
          "the window is %s %r, not frame 'Tarvimo'" % (window.getRoleName(), window.name))
    about = find(window, "label", "About: wie schnell ist die WIFI oder LAN Verbindung")
    panels = [window.getChildAtIndex(i) for i in range(window.childCount)]
    if check(about is not None, "the About page's heading is missing"):
        panels.append(about.parent)
    check(len(panels) == 3, "the window holds %d children, not the two panels" % window.childCount)
    for panel in panels:
        check(panel.getRoleName() in ("panel", "filler") and panel.name == "",
              "a panel shows as %s %r" % (panel.getRoleName(), panel.name))
    frames = [node for node in walk(window) if node.getRoleName() == "frame"]
    check(frames == [window], "%d frames in the window, not only the window" % len(frames))

    # Read-only fields say so and do not claim to be editable; their text is there to read.
    fields = [node for node in walk(window) if node.getRoleName() == "text"]
    check(len(fields) == 13, "%d text fields, not 13" % len(fields))
    for field in fields:
        field_states = states(field)
        check("read only" in field_states and "editable" not in field_states,
              "field %r has the states %s" % (field.name, sorted(field_states)))
        check(not {"focusable", "focused"} & field_states, "field %r takes the focus" % field.name)

    # The scroll buttons of the page control's tab row are hidden while the row fits: then they are
    # neither focusable nor enabled.
    pages = find(window, "page tab list", "Traffic monitor")
    scrollers = [node for node in walk(pages) if node.getRoleName() == "push button"] if pages else []
    check(len(scrollers) == 2, "the page control shows %d scroll buttons to a reader, not 2" % len(scrollers))
    for node in scrollers:
        node_states = states(node)
        if "visible" not in node_states:
            check(not {"focusable", "enabled", "sensitive"} & node_states,
                  "hidden %s %r has the states %s" % (node.getRoleName(), node.name, sorted(node_states)))

    # The mail link is a link to reach with Tab and to activate: its action opens the fixed address.
    link = find(window, "link")
    if check(link is not None, "no link in the window"):
        check(link.name.strip() != "", "the link has no name")
        check("focusable" in states(link), "the link takes no focus")
        press(link, "Press")
        mailed = wait_for(lambda: os.path.exists(opened) and open(opened).read(), 10)
        check(mailed == "mailto:tarvimo@example.org\n", "the link opened %r" % mailed)

    # A tab for each link, loopback first and the veth pair last, each announced as a new child of the
    # strip.
    strip = find(window, "page tab list", "Interfaces")
    check(strip is not None, "no interface tab strip")
    def page_tabs():
        found = [strip.getChildAtIndex(i) for i in range(strip.childCount)]
        return [tab for tab in found if tab is not None and tab.getRoleName() == "page tab"]

    def strip_events(kind):
        return [c for c in children_changed if c[0] == kind and c[1] == "page tab list"]

    tabs = wait_for(lambda: len(page_tabs()) == links and page_tabs(), 15) or []
    check(len(tabs) == links, "the strip does not come to %d tabs" % links)
    added = wait_for(lambda: len(strip_events("add")) >= links and strip_events("add"), 5)
    check(added and all(c[3] == "page tab" for c in added), "the strip's new tabs reached the reader as %s"
          % children_changed)

    if len(tabs) == links:
        freeze = find(window, "push button", "Freeze")
        unfreeze = find(window, "push button", "Unfreeze")
        description = find(window, "text", "Adapter description")
        selected = [i for i, tab in enumerate(tabs) if "selected" in states(tab)]
        check(selected == [links - 1], "tab %s selected, not the last one added" % selected)

        # Freeze through its action, as a reader's user would.
        wait_for(lambda: "enabled" in states(freeze) and "enabled" not in states(unfreeze), 5)
        press(freeze, "Press")
        check(wait_for(lambda: "enabled" in states(unfreeze) and "enabled" not in states(freeze), 5),
              "Freeze through AT-SPI did not enable Unfreeze")

        # Choosing the loopback tab through its action shows loopback, running.
        before = text_of(description)
        press(tabs[0], "Press")
        check(wait_for(lambda: "selected" in states(tabs[0]) and "selected" not in states(tabs[-1]), 5),
              "pressing the first tab did not select it")
        shown = wait_for(lambda: text_of(description) != before and text_of(description), 5)
        check(shown is not None and "loopback" in shown.lower(),
              "the description shows %r after the switch, before it was %r" % (shown, before))
        check(wait_for(lambda: "enabled" in states(freeze) and "enabled" not in states(unfreeze), 5),
              "the buttons do not follow the running loopback record")

        # The veth pair goes away; the tab of one of its ends is removed and the reader hears of it.
        subprocess.run(["ip", "link", "del", veth], check=True)
        press(tabs[-2], "Press")
        remove = find(window, "push button", "Remove")
        if check(wait_for(lambda: "visible" in states(remove), 5), "Remove does not show for a link that is gone"):
            press(remove, "Press")
            check(wait_for(lambda: strip.childCount == links - 1, 5),
                  "the strip still has %d children" % strip.childCount)
            check(wait_for(lambda: strip_events("remove"), 5),
                  "no children-changed removal of the strip reached the reader: %s" % children_changed)
finally:
    program.terminate()
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()

if failures:
    sys.exit(1)
print("screen reader OK")
