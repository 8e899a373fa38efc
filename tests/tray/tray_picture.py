#!/usr/bin/python3
"""Whether a screenshot of a panel shows Tarvimo's tray icon, read by what the icon is rather than by its
bytes: the panel differs from its screenshot without the item, and where it differs there are two bars
side by side, each a dark well inside a light rim, over enough rows to be bars. With --traffic, the bars
hold their fills too: received (green) on the left of sent (orange).

Usage: tray_picture.py SHOT.png BOX EMPTY.png [--traffic]      BOX is the panel's WxH+X+Y
Prints what it found; exits 0 when the icon is there, 1 when not."""

import subprocess
import sys

RECEIVED = (80, 220, 96)
SENT = (255, 160, 64)


def read(path, box):
    """The pixels of `box` in `path`, as rows of (r, g, b)."""
    data = subprocess.run(
        ["convert", path, "-crop", box, "+repage", "-depth", "8", "ppm:-"], check=True, capture_output=True
    ).stdout
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at : at + 1].isspace():
            at += 1
        if data[at : at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at:]
    return [[tuple(pixels[(y * width + x) * 3 : (y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]


def light(p):
    return min(p) > 170


def dark(p):
    return max(p) < 80


def near(p, colour):
    return all(abs(a - b) <= 45 for a, b in zip(p, colour))


def wells(row, left, right):
    """How many wells the row crosses between columns left and right: a light pixel, a run of pixels that
    are not light with a dark one among them, a light pixel."""
    count = 0
    x = left
    while x < right:
        if light(row[x]) and x + 1 < right and not light(row[x + 1]):
            end = x + 1
            while end < right and not light(row[end]):
                end += 1
            if end < right and any(dark(p) for p in row[x + 1 : end]) and end - x - 1 <= 40:
                count += 1
            x = end
        else:
            x += 1
    return count


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    shot, box, empty = sys.argv[1:4]
    traffic = "--traffic" in sys.argv[4:]
    now = read(shot, box)
    before = read(empty, box)
    changed = [(x, y) for y, row in enumerate(now) for x, p in enumerate(row) if p != before[y][x]]
    if len(changed) < 20:
        print("the panel looks as it did without the item (%d pixels changed)" % len(changed))
        return 1
    left = min(x for x, _ in changed)
    right = max(x for x, _ in changed) + 1
    top = min(y for _, y in changed)
    bottom = max(y for _, y in changed) + 1
    # The longest stretch of consecutive rows that cross two wells or more.
    run = longest = 0
    for y in range(top, bottom):
        run = run + 1 if wells(now[y], left, right) >= 2 else 0
        longest = max(longest, run)
    area = [now[y][x] for y in range(top, bottom) for x in range(left, right)]
    received = [x for y in range(top, bottom) for x in range(left, right) if near(now[y][x], RECEIVED)]
    sent = [x for y in range(top, bottom) for x in range(left, right) if near(now[y][x], SENT)]
    print(
        "changed %dx%d at %d,%d; %d rows with two wells; %d received and %d sent pixels; %d dark, %d light"
        % (right - left, bottom - top, left, top, longest, len(received), len(sent),
           sum(dark(p) for p in area), sum(light(p) for p in area))
    )
    ok = longest >= max(4, (bottom - top) // 3)
    if not ok:
        print("no two bars, each a dark well in a light rim, where the panel changed")
    if traffic:
        if not received or not sent:
            print("the bars hold no fill of received and sent traffic")
            ok = False
        elif sum(received) / len(received) >= sum(sent) / len(sent):
            print("the received bar is not on the left of the sent one")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
