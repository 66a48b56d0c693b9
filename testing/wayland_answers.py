#!/usr/bin/env python3
"""Exits 0 when the Wayland compositor on the socket given answers a wl_display.sync.

Usage: wayland_answers.py SOCKET_PATH
"""
import socket
import struct
import sys

WL_DISPLAY = 1                # the display object every client starts with
WL_DISPLAY_SYNC = 0           # wl_display.sync(new_id callback)
CALLBACK_ID = 2               # the first id a client allocates
WL_CALLBACK_DONE = 0          # wl_callback.done(serial)
HEADER_BYTES = 8              # object id, then size << 16 | opcode


def main() -> int:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.connect(sys.argv[1])
        sock.sendall(struct.pack("<III", WL_DISPLAY, (12 << 16) | WL_DISPLAY_SYNC, CALLBACK_ID))
        data = b""
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                return 1
            data += chunk
            while len(data) >= HEADER_BYTES:
                sender, size_opcode = struct.unpack("<II", data[:HEADER_BYTES])
                size = size_opcode >> 16
                if len(data) < size:
                    break
                if sender == CALLBACK_ID and (size_opcode & 0xFFFF) == WL_CALLBACK_DONE:
                    return 0
                data = data[size:]


if __name__ == "__main__":
    sys.exit(main())
