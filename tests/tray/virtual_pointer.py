#!/usr/bin/python3
"""A pointer for a headless wlroots compositor (sway with WLR_BACKENDS=headless has no input device, so its
seat offers no pointer and its clients never bind one): a virtual pointer made through the compositor's
zwlr_virtual_pointer_manager_v1, which the seat takes as a device of its own. It sends nothing itself; the
compositor moves and presses it (`swaymsg seat seat0 cursor set X Y`, `... cursor press button1`).

Speaks the Wayland wire protocol directly, on the socket WAYLAND_DISPLAY names (a path, or a name in
XDG_RUNTIME_DIR). Prints "ready" once the compositor has the pointer, and keeps it until SIGTERM or until
the compositor goes away.

Usage: virtual_pointer.py"""

import os
import signal
import socket
import struct
import sys

MANAGER = "zwlr_virtual_pointer_manager_v1"


class Connection:
    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)
        self.next_id = 2  # 1 is wl_display
        self.pending = b""

    def new_id(self):
        made = self.next_id
        self.next_id += 1
        return made

    def send(self, target, opcode, payload=b""):
        self.socket.sendall(struct.pack("=II", target, (8 + len(payload)) << 16 | opcode) + payload)

    def events(self):
        """The next events, as (object, opcode, payload); empty once the compositor has closed the socket."""
        data = self.socket.recv(65536)
        if not data:
            return []
        self.pending += data
        found = []
        while len(self.pending) >= 8:
            target, word = struct.unpack_from("=II", self.pending)
            size = word >> 16
            if len(self.pending) < size:
                break
            found.append((target, word & 0xFFFF, self.pending[8:size]))
            self.pending = self.pending[size:]
        return found


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def read_string(payload, at):
    length = struct.unpack_from("=I", payload, at)[0]
    text = payload[at + 4 : at + 4 + length - 1].decode()
    return text, at + 4 + length + (-length % 4)


def main():
    name = os.environ.get("WAYLAND_DISPLAY", "wayland-0")
    path = name if name.startswith("/") else os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""), name)
    wayland = Connection(path)

    registry = wayland.new_id()
    wayland.send(1, 1, struct.pack("=I", registry))  # wl_display.get_registry
    done = wayland.new_id()
    wayland.send(1, 0, struct.pack("=I", done))  # wl_display.sync: every global is announced before its done

    manager = None
    pointer = None
    while True:
        events = wayland.events()
        if not events:
            print("the compositor closed the connection", file=sys.stderr)
            return 1
        for target, opcode, payload in events:
            if target == 1 and opcode == 0:  # wl_display.error
                _, code = struct.unpack_from("=II", payload)
                message, _ = read_string(payload, 8)
                print("the compositor refused: %s (%d)" % (message, code), file=sys.stderr)
                return 1
            if target == registry and opcode == 0:  # wl_registry.global
                global_name = struct.unpack_from("=I", payload)[0]
                interface, at = read_string(payload, 4)
                if interface == MANAGER:
                    manager = wayland.new_id()
                    wayland.send(registry, 0,  # wl_registry.bind, version 1
                                 struct.pack("=I", global_name) + string(MANAGER) + struct.pack("=II", 1, manager))
            if target == done and opcode == 0:  # wl_callback.done
                if manager is None:
                    print("the compositor offers no %s" % MANAGER, file=sys.stderr)
                    return 1
                if pointer is None:
                    pointer = wayland.new_id()
                    # create_virtual_pointer(seat: none, the compositor's own; id)
                    wayland.send(manager, 0, struct.pack("=II", 0, pointer))
                    done = wayland.new_id()
                    wayland.send(1, 0, struct.pack("=I", done))
                else:
                    print("ready", flush=True)
                    done = None


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sys.exit(main())
