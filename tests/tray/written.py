#!/usr/bin/python3
"""The files a program wrote, from `strace -f -y` of its calls: files opened to write or created, renamed,
removed or truncated, and writes to descriptors that are files. Sockets, pipes, devices and memory files
(a Wayland buffer) are not files here. Prints each file that is not the ledger at LEDGER (the database, its
journal, its WAL and shared memory, its lock), with the call; exits 1 when there is one.

Usage: written.py CALLS LEDGER"""

import re
import sys

NAMING = {"open", "openat", "openat2", "creat", "rename", "renameat", "renameat2", "mkdir", "mkdirat", "unlink",
          "unlinkat", "link", "linkat", "symlink", "symlinkat", "truncate"}
WRITING = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fallocate"}
CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)")


def is_file(path):
    return not path.startswith(("/dev/", "/proc/", "/sys/", "/memfd:", "socket:", "pipe:", "anon_inode:"))


def main():
    calls, ledger = sys.argv[1], sys.argv[2]
    allowed = {ledger + suffix for suffix in ("", "-journal", "-wal", "-shm", ".lock")}
    found = []
    with open(calls, errors="replace") as lines:
        for line in lines:
            call = CALL.match(line)
            if not call:
                continue
            name, rest = call.groups()
            paths = []
            if name in NAMING:
                if name.startswith("open") and not re.search(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC", rest):
                    continue
                paths = re.findall(r'"((?:[^"\\]|\\.)*)"', rest.split("=")[0])
            elif name in WRITING:
                fd = re.match(r"\d+<(.*?)>", rest)
                paths = [fd.group(1)] if fd else []
            for path in paths:
                if is_file(path) and path not in allowed:
                    found.append("%s %s" % (name, path))
    for each in sorted(set(found)):
        print(each)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
