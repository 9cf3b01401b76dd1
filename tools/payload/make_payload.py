#!/usr/bin/env python3
"""Makes the setup program's payload: the product tree zipped and encrypted.

    make_payload.py --source DIR --stage DIR --zip OUT.zip --manifest OUT.tsv
                    --password-file FILE [--top NAME] [--timestamp "YYYY-MM-DD HH:MM:SS"]
                    [--program PATH=FILE]... [--windows-text] [--allow-stored-incompressible]

The contents of --source become the top folder --top ("Kestrova Van Torel") of the
archive, the folder the setup program installs. The steps:

  stage    copy the tree into --stage/<top>, put each built --program at its PATH under
           the top folder; with --windows-text, text files get CR LF line ends (and a
           UTF-8 byte-order mark when they are not plain ASCII), as Windows tools expect
  times    give every file and folder the same modification time, so two builds of the
           same tree list the same
  zip      Info-ZIP zip: folders stored, files deflated (-9) and encrypted with the
           traditional cipher; entries in a fixed order (sorted, each folder before its
           contents), names starting with "<top>/"
  verify   read the archive back: every folder entry stored and not encrypted, every file
           entry deflated and encrypted, sizes, CRC-32 and times as staged, and every
           entry decodes with the password (unzip -t); the build fails otherwise
  manifest one line per entry, tab-separated: path under the top folder with backslashes
           ("." for the top folder), D or F, size, CRC-32 (8 hex digits), time
           "YYYY-MM-DD HH:MM:SS"; the first line is a "#" header

The encryption headers come from zip's random source, so two runs give archives that
list and decode the same but differ in their bytes.
"""

import argparse
import calendar
import os
import random
import shutil
import stat
import struct
import subprocess
import sys
import time
import zipfile
import zlib

TEXT_EXTENSIONS = {".txt", ".ini", ".csv", ".vtproj", ".htm", ".html", ".css", ".url"}
UTF8_BOM = b"\xef\xbb\xbf"
FLAG_ENCRYPTED = 0x0001
FLAG_UTF8 = 0x0800


class PayloadError(Exception):
    pass


def parse_timestamp(text):
    try:
        parsed = time.strptime(text, "%Y-%m-%d %H:%M:%S")
    except ValueError as error:
        raise PayloadError(f"timestamp '{text}' is not YYYY-MM-DD HH:MM:SS") from error
    if not 1980 <= parsed.tm_year <= 2107:
        raise PayloadError(f"timestamp '{text}' is outside what a ZIP archive can hold (1980-2107)")
    if parsed.tm_sec % 2:
        raise PayloadError(f"timestamp '{text}' has odd seconds; ZIP times count in steps of two seconds")
    return parsed


def read_password(path):
    with open(path, "rb") as f:
        data = f.read()
    # One line; the line end (if any) is not part of the password.
    for end in (b"\r\n", b"\n"):
        if data.endswith(end):
            data = data[: -len(end)]
            break
    if not data:
        raise PayloadError(f"the password in {path} is empty")
    return data


def windows_text(data):
    """CR LF line ends; a byte-order mark on UTF-8 text that is not plain ASCII, so Notepad
    on every Windows version reads it as UTF-8."""
    body = data[len(UTF8_BOM):] if data.startswith(UTF8_BOM) else data
    body = body.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    if data.startswith(UTF8_BOM) or any(b >= 0x80 for b in body):
        body.decode("utf-8")  # raises on text that is not UTF-8
        return UTF8_BOM + body
    return body


def stage(source, stage_dir, top, programs, convert_text):
    if os.path.exists(stage_dir):
        shutil.rmtree(stage_dir)
    root = os.path.join(stage_dir, top)
    os.makedirs(root)
    for folder, dirs, files in os.walk(source):
        dirs.sort()
        rel = os.path.relpath(folder, source)
        target = root if rel == "." else os.path.join(root, rel)
        os.makedirs(target, exist_ok=True)
        for name in sorted(files):
            src = os.path.join(folder, name)
            mode = os.stat(src).st_mode
            if not stat.S_ISREG(mode):
                raise PayloadError(f"{src} is not a regular file")
            dst = os.path.join(target, name)
            if convert_text and os.path.splitext(name)[1].lower() in TEXT_EXTENSIONS:
                with open(src, "rb") as f:
                    data = f.read()
                try:
                    data = windows_text(data)
                except UnicodeDecodeError as error:
                    raise PayloadError(f"{src} is not UTF-8 text") from error
                with open(dst, "wb") as f:
                    f.write(data)
            else:
                shutil.copyfile(src, dst)
    for rel, path in programs:
        dst = os.path.join(root, *rel.replace("\\", "/").split("/"))
        if os.path.exists(dst):
            raise PayloadError(f"{rel} is in the source tree and is also a built program")
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(path, dst)
    return root


def add_filler(root, count, size):
    """Test-only bulk: `count` files of `size` bytes under Filler/, text of pseudo-random
    words (Deflate shrinks it about threefold, like real documents), the same every build,
    so that extracting the payload takes seconds and a run can be cancelled in its middle."""
    words = [w.encode() for w in ("vantorel kestrova layer shape palette diagram export timeline floor plan "
                                  "network garden office template drawing north south east west grid").split()]
    folder = os.path.join(root, "Filler")
    os.makedirs(folder, exist_ok=True)
    generator = random.Random(20261214)
    for index in range(count):
        chunks, length = [], 0
        while length < size:
            line = b" ".join(generator.choice(words) for _ in range(12)) + b" %d\r\n" % generator.getrandbits(32)
            chunks.append(line)
            length += len(line)
        with open(os.path.join(folder, f"Filler {index + 1:03d}.txt"), "wb") as f:
            f.write(b"".join(chunks)[:size])


def entry_names(stage_dir, top):
    """Archive names in their fixed order: sorted, each folder before its contents."""
    names = []

    def walk(rel):
        names.append(rel + "/")
        folder = os.path.join(stage_dir, *rel.split("/"))
        for name in sorted(os.listdir(folder), key=lambda n: (n.casefold(), n)):
            child = rel + "/" + name
            if os.path.isdir(os.path.join(folder, name)):
                walk(child)
            else:
                names.append(child)

    walk(top)
    return names


def set_times(stage_dir, names, epoch):
    # Files first, then folders from the deepest up: writing into a folder changes its time.
    for name in names:
        if not name.endswith("/"):
            os.utime(os.path.join(stage_dir, name), (epoch, epoch))
    for name in sorted((n for n in names if n.endswith("/")), key=lambda n: -n.count("/")):
        os.utime(os.path.join(stage_dir, name), (epoch, epoch))


def run_zip(zip_tool, stage_dir, names, password, out):
    if os.path.exists(out):
        os.remove(out)  # zip would add to an existing archive
    # zip computes the entries' DOS times from local time: in UTC the staged times are
    # the times the archive holds, whatever the build machine's time zone.
    env = dict(os.environ, TZ="UTC0", LC_ALL="C.UTF-8")
    # -X: no Unix extra fields (owner, extended times), only what Windows reads.
    # -nw: names are literal, never wildcards. -@: names from stdin, in our order.
    # -P puts the password on the command line, visible to other users of the build
    # machine for a moment; it is a build machine, and the password is in its build
    # settings anyway.
    command = [zip_tool, "-q", "-X", "-9", "-nw", "-P", password, out, "-@"]
    result = subprocess.run(command, cwd=stage_dir, env=env, input=("\n".join(names) + "\n").encode("utf-8"),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        message = (result.stdout + result.stderr).decode("utf-8", "replace").replace(password.decode("utf-8", "replace"), "***")
        raise PayloadError(f"zip failed with exit status {result.returncode}: {message.strip()}")


def mark_utf8_names(path):
    """Info-ZIP writes the UTF-8 names of a UTF-8 system as they are but without the flag
    that says so (bit 11), and readers then take them for an old DOS or ANSI code page.
    The names are UTF-8: the flag is set in both headers of each entry whose name is not
    plain ASCII."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        eocd = data.rfind(b"PK\x05\x06", max(0, len(data) - 22 - 65535))
        if eocd < 0:
            raise PayloadError(f"{path}: no end of central directory record")
        (count, cd_size, cd_offset) = struct.unpack_from("<HII", data, eocd + 10)
        pos = cd_offset
        changed = False
        for _ in range(count):
            if data[pos:pos + 4] != b"PK\x01\x02":
                raise PayloadError(f"{path}: central directory entry at {pos} has no signature")
            flags, = struct.unpack_from("<H", data, pos + 8)
            name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
            local, = struct.unpack_from("<I", data, pos + 42)
            name = bytes(data[pos + 46:pos + 46 + name_len])
            if any(b >= 0x80 for b in name) and not flags & FLAG_UTF8:
                name.decode("utf-8")  # raises on a name that is not UTF-8
                if data[local:local + 4] != b"PK\x03\x04":
                    raise PayloadError(f"{path}: local header at {local} has no signature")
                struct.pack_into("<H", data, pos + 8, flags | FLAG_UTF8)
                local_flags, = struct.unpack_from("<H", data, local + 6)
                struct.pack_into("<H", data, local + 6, local_flags | FLAG_UTF8)
                changed = True
            pos += 46 + name_len + extra_len + comment_len
        if changed:
            f.seek(0)
            f.write(data)


def crc32_of(path):
    crc = 0
    size = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            crc = zlib.crc32(chunk, crc)
            size += len(chunk)
    return size, crc


def incompressible(path):
    """True when Deflate cannot make the file smaller, the one case zip stores a file."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    packed = 0
    size = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            size += len(chunk)
            packed += len(compressor.compress(chunk))
    packed += len(compressor.flush())
    return packed >= size


def verify(out, stage_dir, names, when, password, unzip_tool, allow_stored):
    problems = []
    with zipfile.ZipFile(out) as archive:
        infos = archive.infolist()
        listed = [info.filename for info in infos]
        if listed != names:
            missing = sorted(set(names) - set(listed))
            extra = sorted(set(listed) - set(names))
            problems.append(f"entries differ from the staged tree (missing {missing}, unexpected {extra})")
        for info in infos:
            name = info.filename
            encrypted = bool(info.flag_bits & FLAG_ENCRYPTED)
            if info.date_time != tuple(when[:6]):
                problems.append(f"{name}: time {info.date_time}, expected {tuple(when[:6])}")
            if name.endswith("/"):
                if info.compress_type != zipfile.ZIP_STORED or encrypted or info.file_size != 0:
                    problems.append(f"{name}: a folder entry must be stored, empty and not encrypted")
                continue
            if not encrypted:
                problems.append(f"{name}: not encrypted")
            path = os.path.join(stage_dir, *name.split("/"))
            if info.compress_type != zipfile.ZIP_DEFLATED:
                if not (allow_stored and info.compress_type == zipfile.ZIP_STORED and incompressible(path)):
                    problems.append(f"{name}: method {info.compress_type}, expected 8 (Deflate)")
            if os.path.isfile(path):
                size, crc = crc32_of(path)
                if (info.file_size, info.CRC) != (size, crc):
                    problems.append(f"{name}: size {info.file_size} CRC {info.CRC:08x}, staged {size} {crc:08x}")
    if problems:
        raise PayloadError("the archive is not what the setup program needs:\n  " + "\n  ".join(problems))
    result = subprocess.run([unzip_tool, "-tqq", "-P", password, out], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise PayloadError(f"unzip -t fails on the archive (exit status {result.returncode}):\n"
                           + result.stdout.decode("utf-8", "replace"))


def write_manifest(path, stage_dir, names, top, when):
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", when)
    lines = ["# path\ttype\tsize\tcrc32\tmodified"]
    for name in names:
        rel = name[len(top) + 1:].rstrip("/")
        shown = rel.replace("/", "\\") if rel else "."
        if name.endswith("/"):
            lines.append(f"{shown}\tD\t0\t00000000\t{stamp}")
        else:
            size, crc = crc32_of(os.path.join(stage_dir, *name.split("/")))
            lines.append(f"{shown}\tF\t{size}\t{crc:08x}\t{stamp}")
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the folder whose contents become the top folder")
    parser.add_argument("--top", default="Kestrova Van Torel", help="name of the archive's top folder")
    parser.add_argument("--stage", required=True, help="staging folder (emptied first)")
    parser.add_argument("--zip", required=True, dest="out", help="the archive to write")
    parser.add_argument("--manifest", required=True, help="the manifest to write")
    parser.add_argument("--password-file", required=True, help="file holding the password on its first line")
    parser.add_argument("--timestamp", default="2026-11-20 12:00:00", help="time of every entry")
    parser.add_argument("--program", action="append", default=[], metavar="PATH=FILE",
                        help="a built file to place at PATH under the top folder")
    parser.add_argument("--windows-text", action="store_true", help="CR LF and byte-order marks for text files")
    parser.add_argument("--allow-stored-incompressible", action="store_true",
                        help="accept stored file entries that Deflate cannot shrink")
    parser.add_argument("--filler", metavar="COUNT:BYTES", default="",
                        help="test payloads only: COUNT extra text files of BYTES each under Filler/")
    parser.add_argument("--zip-tool", default=shutil.which("zip") or "zip")
    parser.add_argument("--unzip-tool", default=shutil.which("unzip") or "unzip")
    args = parser.parse_args(argv)

    try:
        when = parse_timestamp(args.timestamp)
        if not os.path.isdir(args.source):
            raise PayloadError(f"{args.source} is not a folder")
        if not args.top or "/" in args.top or "\\" in args.top:
            raise PayloadError(f"'{args.top}' is not a folder name")
        programs = []
        for item in args.program:
            rel, sep, path = item.partition("=")
            if not sep or not rel or not os.path.isfile(path):
                raise PayloadError(f"--program {item}: expected PATH=FILE with an existing FILE")
            programs.append((rel, path))
        password = read_password(args.password_file)

        stage_dir = os.path.abspath(args.stage)
        out = os.path.abspath(args.out)
        root = stage(args.source, stage_dir, args.top, programs, args.windows_text)
        if args.filler:
            count, sep, size = args.filler.partition(":")
            if not sep or not count.isdigit() or not size.isdigit():
                raise PayloadError(f"--filler {args.filler}: expected COUNT:BYTES")
            add_filler(root, int(count), int(size))
        names = entry_names(stage_dir, args.top)
        set_times(stage_dir, names, calendar.timegm(when))
        os.makedirs(os.path.dirname(out), exist_ok=True)
        temporary = out + ".tmp"
        run_zip(args.zip_tool, stage_dir, names, password, temporary)
        try:
            mark_utf8_names(temporary)
            verify(temporary, stage_dir, names, when, password, args.unzip_tool, args.allow_stored_incompressible)
        except BaseException:
            os.remove(temporary)
            raise
        os.makedirs(os.path.dirname(os.path.abspath(args.manifest)), exist_ok=True)
        write_manifest(args.manifest, stage_dir, names, args.top, when)
        os.replace(temporary, out)
    except (PayloadError, OSError, UnicodeDecodeError) as error:
        print(f"make_payload: {error}", file=sys.stderr)
        return 1
    files = sum(1 for n in names if not n.endswith("/"))
    print(f"make_payload: {out}: {files} files, {len(names) - files} folders, {os.path.getsize(out)} bytes, "
          f"checked: every file encrypted and deflated (or stored where Deflate cannot shrink it, when allowed)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
