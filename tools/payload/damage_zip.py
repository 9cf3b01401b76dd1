#!/usr/bin/env python3
"""Writes a copy of a ZIP archive in which one entry's data is damaged, for the tests of
what the setup program does with a broken payload:

    damage_zip.py IN.zip OUT.zip --entry NAME [--bytes N] [--note FILE]

The N bytes (default 8) in the middle of the entry's compressed data are inverted.
Every header stays as it was, so the archive still lists the same; decoding the entry
fails (its CRC-32 does not match, or the Deflate stream breaks). --note writes the
damaged entry's name to FILE, for the tests to read.
"""

import argparse
import struct
import sys

EOCD_SIGNATURE = 0x06054B50
CENTRAL_SIGNATURE = 0x02014B50
LOCAL_SIGNATURE = 0x04034B50
ENCRYPTION_HEADER = 12


class DamageError(Exception):
    pass


def u16(data, offset):
    if offset + 2 > len(data):
        raise DamageError(f"short read at offset {offset}")
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    if offset + 4 > len(data):
        raise DamageError(f"short read at offset {offset}")
    return struct.unpack_from("<I", data, offset)[0]


def find_end_record(data):
    # The record is 22 bytes plus a comment of at most 65535 bytes, at the very end.
    lowest = max(0, len(data) - 22 - 0xFFFF)
    pos = len(data) - 22
    while pos >= lowest:
        if u32(data, pos) == EOCD_SIGNATURE and pos + 22 + u16(data, pos + 20) == len(data):
            return pos
        pos -= 1
    raise DamageError("no end of central directory record")


def find_entry(data, wanted):
    """The entry's data offset, compressed size and whether it is encrypted, from the
    central directory and the entry's own local header."""
    eocd = find_end_record(data)
    count = u16(data, eocd + 10)
    cd_size = u32(data, eocd + 12)
    cd_offset = u32(data, eocd + 16)
    if 0xFFFF in (count,) or 0xFFFFFFFF in (cd_size, cd_offset):
        raise DamageError("ZIP64 archives are not handled")
    if cd_offset + cd_size > eocd:
        raise DamageError("the central directory runs past its end record")
    pos = cd_offset
    for _ in range(count):
        if u32(data, pos) != CENTRAL_SIGNATURE:
            raise DamageError(f"no central directory entry at offset {pos}")
        flags = u16(data, pos + 8)
        packed = u32(data, pos + 20)
        name_len = u16(data, pos + 28)
        extra_len = u16(data, pos + 30)
        comment_len = u16(data, pos + 32)
        local = u32(data, pos + 42)
        name = bytes(data[pos + 46:pos + 46 + name_len])
        pos += 46 + name_len + extra_len + comment_len
        if name != wanted:
            continue
        if u32(data, local) != LOCAL_SIGNATURE:
            raise DamageError(f"no local header at offset {local}")
        local_name_len = u16(data, local + 26)
        local_extra_len = u16(data, local + 28)
        if bytes(data[local + 30:local + 30 + local_name_len]) != wanted:
            raise DamageError("the local header names another entry")
        start = local + 30 + local_name_len + local_extra_len
        # With a data descriptor (bit 3) the local header may carry no sizes; the central
        # directory always does.
        local_packed = u32(data, local + 18)
        if not flags & 0x0008 and local_packed != packed:
            raise DamageError(f"sizes disagree: local header {local_packed}, central directory {packed}")
        if start + packed > cd_offset:
            raise DamageError("the entry's data runs into the central directory")
        return start, packed, bool(flags & 0x0001)
    raise DamageError(f"no entry named {wanted.decode('utf-8', 'replace')}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--entry", required=True, help="name of the entry to damage, as stored")
    parser.add_argument("--bytes", type=int, default=8, help="how many bytes to invert")
    parser.add_argument("--note", help="file to write the damaged entry's name to")
    args = parser.parse_args(argv)

    try:
        with open(args.source, "rb") as f:
            data = bytearray(f.read())
        start, packed, encrypted = find_entry(data, args.entry.encode("utf-8"))
        # Past the encryption header, so the password check still passes and the damage
        # shows in the data itself.
        first = start + (ENCRYPTION_HEADER if encrypted else 0)
        usable = start + packed - first
        if args.bytes < 1 or usable < 4 * args.bytes:
            raise DamageError(f"{args.entry} has {usable} bytes of data, too few to damage {args.bytes} in the middle")
        middle = first + usable // 2 - args.bytes // 2
        for i in range(middle, middle + args.bytes):
            data[i] ^= 0xFF
        with open(args.target, "wb") as f:
            f.write(data)
        if args.note:
            with open(args.note, "w", encoding="utf-8", newline="\n") as f:
                f.write(args.entry + "\n")
    except (DamageError, OSError) as error:
        print(f"damage_zip: {error}", file=sys.stderr)
        return 1
    print(f"damage_zip: {args.target}: {args.bytes} bytes inverted at offset {middle} "
          f"in the data of {args.entry} ({packed} bytes from offset {start})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
