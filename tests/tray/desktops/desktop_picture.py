#!/usr/bin/python3
"""Where things are on a desktop's screenshot, read from what changed between two of them, so that a test
can click there as a person would:

  desktop_picture.py item BEFORE AFTER BOX    the part of BOX (WxH+X+Y, the panel) that changed: the item
                                              that came; prints its centre "X Y" and its size "WxH"
  desktop_picture.py rows BEFORE AFTER [FROM TO [BOX]]
                                              the popup that opened, between the screen's rows FROM and TO
                                              (the panel left out) and outside BOX (X,Y WxH: a menu that
                                              stays open beside its submenu): the box that changed, and in it the
                                              rows of text, one line each: "X Y INK" (the row's centre and
                                              how far its text stands from the menu's ground, 0 to 255)

Exits 1 when nothing changed."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tray_picture import read  # noqa: E402


def size_of(path):
    import subprocess

    out = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True)
    width, height = out.stdout.split()
    return "%sx%s+0+0" % (width, height)


def changed_box(before, after, left=0, top=0, first=0, last=None, besides=None):
    """The box, in the picture's coordinates, of the pixels that differ by more than a little (a popup's
    shadow and a clock's second are not what we look for: differences under 24 in every channel are left)."""
    xs, ys = [], []
    for y, row in enumerate(after):
        if y < first or (last is not None and y >= last):
            continue
        old = before[y]
        for x, p in enumerate(row):
            if besides and besides[0] <= x < besides[2] and besides[1] <= y < besides[3]:
                continue
            q = old[x]
            if abs(p[0] - q[0]) > 24 or abs(p[1] - q[1]) > 24 or abs(p[2] - q[2]) > 24:
                xs.append(x)
                ys.append(y)
    if len(xs) < 20:
        return None
    return min(xs) + left, min(ys) + top, max(xs) + 1 + left, max(ys) + 1 + top


def item(before_path, after_path, box):
    size, _, place = box.partition("+")
    x0, y0 = (int(v) for v in place.split("+"))
    found = changed_box(read(before_path, box), read(after_path, box), x0, y0)
    if found is None:
        print("the panel did not change")
        return 1
    left, top, right, bottom = found
    print("%d %d %dx%d" % ((left + right) // 2, (top + bottom) // 2, right - left, bottom - top))
    return 0


def ground(pixels):
    """The commonest colour of `pixels`."""
    counts = {}
    for p in pixels:
        counts[p] = counts.get(p, 0) + 1
    return max(counts, key=counts.get)


def rows(before_path, after_path, first=0, last=None, besides=None):
    box = size_of(after_path)
    before, after = read(before_path, box), read(after_path, box)
    if besides:
        place, size = besides.split()
        x, y = (int(v) for v in place.split(","))
        w, h = (int(v) for v in size.split("x"))
        besides = (x, y, x + w, y + h)
    found = changed_box(before, after, first=first, last=last, besides=besides)
    if found is None:
        print("nothing opened")
        return 1
    left, top, right, bottom = found
    # The popup's ground, then each row's ink: how far its farthest pixel is from that ground. A row of text
    # has ink over several rows in a run; a separator is a thin line, a margin has none.
    # The shadow around a popup changes too: keep to the inner part, where the ground is.
    inner = [after[y][x] for y in range(top, bottom) for x in range(left, right)]
    base = ground(inner)
    ink = []
    for y in range(top, bottom):
        row = after[y][left + 6 : right - 6]
        ink.append(max((max(abs(a - b) for a, b in zip(p, base)) for p in row), default=0))
    runs = []
    y = 0
    while y < len(ink):
        if ink[y] > 30:
            start = y
            while y < len(ink) and ink[y] > 30:
                y += 1
            runs.append((start, y))
        else:
            y += 1
    print("popup %d,%d %dx%d" % (left, top, right - left, bottom - top))
    for start, end in runs:
        if end - start < 6 or end - start > 40 or start == 0 or end == len(ink):
            continue  # a separator, or the popup's own rounded border and shadow
        xs = [x for yy in range(start, end) for x in range(left + 6, right - 6)
              if max(abs(a - b) for a, b in zip(after[top + yy][x], base)) > 60]
        print("%d %d %d" % ((min(xs) + max(xs)) // 2 if xs else (left + right) // 2, top + (start + end) // 2,
                            max(ink[start:end])))
    return 0


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    if sys.argv[1] == "item" and len(sys.argv) == 5:
        return item(sys.argv[2], sys.argv[3], sys.argv[4])
    if sys.argv[1] == "rows":
        span = [int(v) for v in sys.argv[4:6]]
        return rows(sys.argv[2], sys.argv[3], *span, *sys.argv[6:7])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
