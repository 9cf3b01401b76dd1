#!/usr/bin/env python3
"""`vtunzip l --json` against Python's own reading of the same archives: on
archives of the shared corpus chosen by their manifest features (ordinary,
Zip64, encrypted, with comments, self-extracting, with names in code pages,
damaged), every entry the document lists must carry the names, sizes, CRC,
method, versions, attributes, offsets, dates, comments and extra fields that
`zipfile` reads from the central directory, and the archive comment.

    vtunzip_listing_test.py VTUNZIP CORPUS_DIR

Exits 77 (skipped) when the corpus is not there.
"""
import json
import os
import stat
import struct
import subprocess
import sys
import zipfile
import zlib
from datetime import datetime, timezone

# Manifest features by the kind of archive they make; each kind must be met.
KINDS = {
    "ordinary": {"deflate", "stored", "folders", "empty-file", "bzip2", "deflate64", "data-descriptor"},
    "zip64": {"zip64", "zip64-end-record"},
    "encrypted": {"zipcrypto", "zipcrypto-dd", "aes128", "aes192", "aes256", "strong-encryption"},
    "comments": {"comment", "entry-comments"},
    "names": {"names-cp437", "names-cp866", "names-utf8-flag", "names-utf8-noflag", "names-unicode-path-extra",
              "names-backslash"},
    "sfx": {"sfx"},
    "damaged": {"truncated", "crc-error"},
}
# Archives whose end record lies out of the engine's search (a comment of
# 32 KiB or more) are listed from their local headers: no host, attributes
# or comments there to compare.
HOST_UNIX = 3
HOST_MSDOS = 0


def valid_utf8(b):
    try:
        b.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def decode_text(raw, dos_host, oem):
    """Stored text as the engine decodes it: valid UTF-8 stays, other bytes
    are read in the OEM code page (MS-DOS host) or the ANSI one (others)."""
    if all(c < 0x80 for c in raw) or valid_utf8(raw):
        return raw.decode("utf-8")
    return raw.decode("cp%d" % oem if dos_host else "cp1252", errors="replace")


def fields(extra):
    """(id, data) pairs of an extra area, and the bytes left that form none."""
    out = []
    pos = 0
    while len(extra) - pos >= 4:
        fid, size = struct.unpack_from("<HH", extra, pos)
        if size > len(extra) - pos - 4:
            break
        out.append((fid, extra[pos + 4:pos + 4 + size]))
        pos += 4 + size
    return out, len(extra) - pos


def unicode_field(extra, fid, stored):
    for f, data in fields(extra)[0]:
        if f == fid and len(data) > 5 and data[0] == 1 and struct.unpack_from("<I", data, 1)[0] == zlib.crc32(stored):
            return data[5:]
    return stored


def raw_name(zi):
    return zi.filename.encode("utf-8") if zi.flag_bits & 0x800 else zi.orig_filename.encode("cp437")


def raw_comment(zi):
    return zi.comment


def expected_name(zi, oem):
    raw = unicode_field(zi.extra, 0x7075, raw_name(zi))
    name = decode_text(raw, zi.create_system == HOST_MSDOS, oem)
    # Only an MS-DOS host separates with '\', and only in a name without '/'.
    if zi.create_system == HOST_MSDOS and "/" not in name:
        name = name.replace("\\", "/")
    return name


def mtime(extra):
    """The modification time of an NTFS field, else of an extended timestamp."""
    found = None
    for fid, data in fields(extra)[0]:
        if fid == 0x000A:
            pos = 4
            while len(data) - pos >= 4:
                tag, size = struct.unpack_from("<HH", data, pos)
                pos += 4
                if size > len(data) - pos:
                    break
                if tag == 1 and size >= 24:
                    ticks = struct.unpack_from("<Q", data, pos)[0]
                    if ticks:
                        return ("NTFS", ticks // 10000000 - 11644473600)
                pos += size
        elif fid == 0x5455 and found is None and len(data) >= 5 and data[0] & 1:
            found = ("extended timestamp", struct.unpack_from("<i", data, 1)[0])
    return found


def utc(seconds):
    return datetime.fromtimestamp(seconds, timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def dos_letters(attr):
    return "".join(letter for bit, letter in ((1, "R"), (2, "H"), (4, "S"), (0x10, "D"), (0x20, "A")) if attr & bit)


def compare_entry(where, e, zi, oem, problems):
    def check(field, got, want):
        if got != want:
            problems.append("%s: %s is %r, zipfile reads %r" % (where, field, got, want))

    check("name", e["name"], expected_name(zi, oem))
    check("crc32", e["crc32"], "%08x" % zi.CRC)
    check("method", e["method"], zi.compress_type)
    check("local_header_offset", e["local_header_offset"], zi.header_offset)
    check("encrypted", e["encrypted"], bool(zi.flag_bits & 1))
    if e["recovered"]:
        # Listed from its local header: sizes may wait in a data descriptor,
        # and there is no host, attribute or comment to compare.
        return
    check("size", e["size"], zi.file_size)
    check("packed_size", e["packed_size"], zi.compress_size)
    check("version_made_by", e["version_made_by"], (zi.create_system << 8) | zi.create_version)
    check("version_needed", e["version_needed"], zi.extract_version)
    check("external_attributes", e["external_attributes"], zi.external_attr)
    check("internal_attributes", e["internal_attributes"], zi.internal_attr)
    check("dos_attributes", e["dos_attributes"], dos_letters(zi.external_attr & 0xFF))
    mode = zi.external_attr >> 16
    unix = zi.create_system in (HOST_UNIX, 19) and mode != 0
    # A mode without its file type bits (Python's writestr stores such) reads as a file.
    shown = stat.filemode(mode if mode & 0o170000 else mode | stat.S_IFREG)
    check("unix_mode", e["unix_mode"], shown if unix else None)
    check("unix_permissions", e["unix_permissions"], "%04o" % (mode & 0o7777) if unix else None)
    check("modified", e["modified"], "%04d-%02d-%02dT%02d:%02d:%02d" % zi.date_time)
    check("comment", e["comment"],
          decode_text(unicode_field(zi.extra, 0x6375, raw_comment(zi)), zi.create_system == HOST_MSDOS, oem))
    listed, trailing = fields(zi.extra)
    check("extra_fields", [(f["id"], f["size"]) for f in e["extra_fields"]],
          [("0x%04x" % fid, len(data)) for fid, data in listed])
    check("extra_trailing_bytes", e["extra_trailing_bytes"], trailing)
    when = mtime(zi.extra)
    check("mtime", (e["mtime_source"], e["mtime"]), (when[0], utc(when[1])) if when else (None, None))
    check("is_folder", e["is_folder"], expected_name(zi, oem).endswith("/"))


def check_document(doc, path):
    """What holds for any document, whatever the archive."""
    problems = []
    for key in ("archive", "archive_size", "volume_set", "comment", "entries", "totals"):
        if key not in doc:
            problems.append("%s: no %r" % (path, key))
    entries = doc.get("entries", [])
    totals = doc.get("totals", {})
    if totals.get("entries") != len(entries):
        problems.append("%s: totals count %r entries, %d listed" % (path, totals.get("entries"), len(entries)))
    if not totals.get("overflow") and totals.get("size") != sum(e["size"] for e in entries):
        problems.append("%s: total size %r is not the sum" % (path, totals.get("size")))
    if doc.get("archive_size") != os.path.getsize(path):
        problems.append("%s: archive_size %r" % (path, doc.get("archive_size")))
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    vtunzip, corpus = sys.argv[1], sys.argv[2]
    manifest = os.path.join(corpus, "manifest.jsonl")
    if not os.path.isfile(manifest):
        print("no corpus at %s: skipped" % corpus)
        return 77
    chosen = {}
    met = {kind: 0 for kind in KINDS}
    with open(manifest) as f:
        for line in f:
            m = json.loads(line)
            path = os.path.join(corpus, m["archive"])
            kinds = [kind for kind, feats in KINDS.items() if feats & set(m.get("features", []))]
            if kinds and os.path.isfile(path):
                chosen[path] = m
                for kind in kinds:
                    met[kind] += 1

    problems = []
    unix_hosts = 0
    compared = 0
    for path, m in sorted(chosen.items()):
        oem = int(m.get("oem_codepage") or 437)
        env = dict(os.environ, LC_ALL="C.UTF-8")
        cmd = [vtunzip, "l", "--json", "--oem-codepage", str(oem), path]
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=300)
        rel = os.path.relpath(path, corpus)
        try:
            zf = zipfile.ZipFile(path)
            infos = zf.infolist()
            archive_comment = zf.comment
        except (zipfile.BadZipFile, OSError, ValueError, EOFError, NotImplementedError):
            zf = None
        if not p.stdout:
            # Only an archive that cannot be read at all goes without a document.
            if zf is not None or p.returncode != 2:
                problems.append("%s: no document (exit %d): %s" % (rel, p.returncode, p.stderr.decode(errors="replace")))
            continue
        try:
            doc = json.loads(p.stdout.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as err:
            problems.append("%s: not a JSON document in UTF-8: %s" % (rel, err))
            continue
        if not p.stdout.endswith(b"}\n"):
            problems.append("%s: the document does not end with a newline" % rel)
        problems += check_document(doc, path)
        if zf is None:
            continue
        zf.close()
        compared += 1
        if doc["comment"] != decode_text(archive_comment, True, oem):
            problems.append("%s: archive comment %r, zipfile reads %r" % (rel, doc["comment"][:60], archive_comment[:60]))
        by_offset = {}
        for zi in infos:
            by_offset.setdefault(zi.header_offset, []).append(zi)
        seen = set()
        for i, e in enumerate(doc["entries"]):
            candidates = by_offset.get(e["local_header_offset"], [])
            if len(candidates) != 1:
                # Entries found in local headers alone are unknown to zipfile.
                if not e["recovered"]:
                    problems.append("%s: entry %d (%s) has no counterpart in zipfile" % (rel, i, e["name"]))
                continue
            zi = candidates[0]
            seen.add(id(zi))
            if zi.create_system == HOST_UNIX and not e["recovered"]:
                unix_hosts += 1
            compare_entry("%s: %s" % (rel, e["name"]), e, zi, oem, problems)
        # The engine leaves out what it cannot read (strong encryption, a
        # local header missing) and says so; every other entry is listed.
        damaged = bool(KINDS["damaged"] & set(m.get("features", [])))
        for zi in infos:
            if id(zi) not in seen and not damaged and not zi.flag_bits & 0x40 and \
                    not any(e["recovered"] for e in doc["entries"]):
                problems.append("%s: %s not listed" % (rel, zi.filename))

    for kind, count in met.items():
        if count == 0:
            problems.append("no archive of kind %r in the corpus manifest" % kind)
    if unix_hosts == 0:
        problems.append("no entry from a Unix host compared")
    for line in problems:
        print("FAIL " + line)
    print("%d archives listed, %d compared with zipfile, %d entries from Unix hosts" %
          (len(chosen), compared, unix_hosts))
    failed = 1 if problems else 0
    print("%d passed, %d failed" % (1 - failed, failed))
    return failed


if __name__ == "__main__":
    sys.exit(main())
