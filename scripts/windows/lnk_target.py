#!/usr/bin/env python3
"""lnk_target.py FILE.lnk: prints the target of a Windows shortcut (a Shell Link file), as the
Windows path kept in its link information (the local base path and the common path suffix; the
Unicode forms where the file has them)."""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO = 0x1, 0x2
VOLUME_ID_AND_LOCAL_BASE_PATH = 0x1


def c_string(data, at, unicode):
    if unicode:
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[at:end].decode("utf-16-le")
    return data[at:data.index(b"\0", at)].decode("mbcs" if sys.platform == "win32" else "latin-1")


def target(data):
    header_size, = struct.unpack_from("<I", data, 0)
    flags, = struct.unpack_from("<I", data, 20)
    at = header_size
    if flags & HAS_ID_LIST:
        id_list_size, = struct.unpack_from("<H", data, at)
        at += 2 + id_list_size
    if not flags & HAS_LINK_INFO:
        raise SystemExit("the shortcut has no link information")
    info = data[at:]
    _, info_header_size, info_flags, _, base_offset, _, suffix_offset = struct.unpack_from("<7I", info, 0)
    if not info_flags & VOLUME_ID_AND_LOCAL_BASE_PATH:
        raise SystemExit("the shortcut does not point at a local file")
    if info_header_size >= 0x24:
        base_offset_w, suffix_offset_w = struct.unpack_from("<2I", info, 28)
        return c_string(info, base_offset_w, True) + c_string(info, suffix_offset_w, True)
    return c_string(info, base_offset, False) + c_string(info, suffix_offset, False)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as f:
        print(target(f.read()))
