#!/usr/bin/env python3
"""The setup program's payload, made natively the way the Windows build makes it
(tools/payload/make_payload.py, with placeholders for the built programs), then read back
with vtunzip: the sample product's archive and manifest, the damaged copy, a second run,
and a release folder given in place of the sample.

    payload_test.py --vtunzip PATH --source-root REPO
"""

import argparse
import calendar
import configparser
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

PASSWORD = "RX_Halvomir_v8.1_PackChunk"
TOP = "Kestrova Van Torel"
STAMP = "2026-11-20 12:00:00"
PROGRAMS = ["VanTorel.exe", "Uninstall.exe", "Update.exe", "Help.exe", "VTIcons.dll"]
URL_START = b"[InternetShortcut]\r\nURL=https://www.kestrova.example/vantorel/\r\n"

ROW = re.compile(r"^\s*(\d+)\s+(\d+)\s+(-?\d+%)\s+(\S+)\s+(\d{4}-\d\d-\d\d \d\d:\d\d)\s+([0-9a-f]{8})\s+(\S+)\s+(.*)$")


class Report:
    def __init__(self):
        self.failures = 0

    def check(self, condition, what, detail=""):
        if condition:
            print(f"ok:   {what}")
        else:
            self.failures += 1
            print(f"FAIL: {what}" + (f"\n    | {detail}" if detail else ""))
        return condition


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def listing(vtunzip, archive):
    """vtunzip l as rows (name, unpacked, packed, method, date, crc, encryption) and the summary."""
    result = run([vtunzip, "l", archive])
    rows = []
    for line in result.stdout.splitlines():
        m = ROW.match(line)
        if m:
            rows.append((m.group(8), int(m.group(1)), int(m.group(2)), m.group(4), m.group(5), m.group(6), m.group(7)))
    return result.returncode, rows, result.stdout


def read_manifest(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    header = lines[0] if lines else ""
    return header, [line.split("\t") for line in lines if line and not line.startswith("#")]


def crc_of(path):
    with open(path, "rb") as f:
        data = f.read()
    return len(data), zlib.crc32(data)


def make_payload(root, work, name, source, *options):
    out = os.path.join(work, name)
    command = [sys.executable, os.path.join(root, "tools", "payload", "make_payload.py"),
               "--source", source, "--stage", os.path.join(out, "stage"), "--zip", os.path.join(out, "payload.zip"),
               "--manifest", os.path.join(out, "manifest.tsv"), "--password-file", os.path.join(work, "password.txt"),
               *options]
    result = run(command)
    return result, os.path.join(out, "payload.zip"), os.path.join(out, "manifest.tsv")


def placeholder_programs(work):
    folder = os.path.join(work, "bin")
    os.makedirs(folder)
    paths = {}
    for name in PROGRAMS:
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(b"MZ" + (f"placeholder of {name} for the payload test\n".encode()) * 300)
        paths[name] = path
    return paths


def sample_tests(report, args, work, programs):
    options = ["--windows-text"] + [f"--program={name}={path}" for name, path in programs.items()]
    made, archive, manifest = make_payload(args.source_root, work, "sample",
                                           os.path.join(args.source_root, "resources", "product", TOP), *options)
    if not report.check(made.returncode == 0, "make_payload builds the sample payload", made.stderr.strip()):
        return None
    report.check("28 files, 4 folders" in made.stdout, "make_payload reports 28 files and 4 folders", made.stdout.strip())

    rc, rows, text = listing(args.vtunzip, archive)
    report.check(rc == 0, "vtunzip lists the payload", text[-400:])
    report.check("32 entries (28 files, 4 folders)" in text, "vtunzip counts 28 files and 4 folders", text[-200:])
    names = [row[0] for row in rows]
    report.check(names and names[0] == TOP + "/" and all(n.startswith(TOP + "/") for n in names),
                 f"every entry is under \"{TOP}/\", the top folder first", str(names[:3]))
    folders = [row for row in rows if row[0].endswith("/")]
    files = [row for row in rows if not row[0].endswith("/")]
    report.check(len(files) == 28 and len(folders) == 4, "28 file entries and 4 folder entries",
                 f"{len(files)} files, {len(folders)} folders")
    report.check(all(r[3] == "Stored" and r[6] == "none" and r[1] == 0 for r in folders),
                 "folder entries are stored and not encrypted", str(folders))
    bad = [r for r in files if not (r[3].startswith("DFLT") and r[6] == "ZipCrypto")]
    report.check(not bad, "every file entry is deflated and encrypted with the traditional cipher", str(bad[:3]))
    report.check(all(r[4] == STAMP[:16] for r in rows), f"every entry is dated {STAMP[:16]}",
                 str({r[4] for r in rows}))
    wanted = [f"{TOP}/{name}" for name in PROGRAMS] + [f"{TOP}/Kestrova Van Torel WebSite.url", f"{TOP}/Examples/"]
    missing = [name for name in wanted if name not in names]
    report.check(not missing, "the programs, the icon library, the web-site shortcut and Examples are there",
                 str(missing))
    examples = [n for n in names if n.startswith(f"{TOP}/Examples/") and n.endswith(".vtproj")]
    report.check(len(examples) >= 3, "Examples holds sample projects", str(examples))

    header, lines = read_manifest(manifest)
    report.check(header.startswith("#") and "crc32" in header, "the manifest starts with its column header", header)
    expected = []
    for name, unpacked, _, _, _, crc, _ in rows:
        rel = name[len(TOP) + 1:].rstrip("/").replace("/", "\\") or "."
        kind = "D" if name.endswith("/") else "F"
        expected.append([rel, kind, str(unpacked), crc, STAMP])
    report.check(lines == expected, "the manifest has one line per entry that matches the archive",
                 f"first difference: {next(((a, b) for a, b in zip(lines, expected) if a != b), (len(lines), len(expected)))}")

    test = run([args.vtunzip, "t", archive, "-p", PASSWORD])
    report.check(test.returncode == 0 and "No errors detected" in test.stdout,
                 "every entry decodes with the payload password", test.stdout[-300:] + test.stderr[-300:])
    wrong = run([args.vtunzip, "t", archive, "-p", "not the password"])
    report.check(wrong.returncode == 1, "a wrong password fails the test (exit 1)", f"exit {wrong.returncode}")

    out = os.path.join(work, "sample-out")
    extracted = run([args.vtunzip, "x", archive, "-p", PASSWORD, "-q", "-d", out], env=dict(os.environ, TZ="UTC0"))
    report.check(extracted.returncode == 0, "the payload extracts", extracted.stderr[-300:])
    install = os.path.join(out, TOP)
    epoch = calendar.timegm(time.strptime(STAMP, "%Y-%m-%d %H:%M:%S"))
    mismatched = []
    seen = set()
    for rel, kind, size, crc, _ in lines:
        path = install if rel == "." else os.path.join(install, *rel.split("\\"))
        seen.add(os.path.normpath(path))
        if kind == "D":
            if not os.path.isdir(path):
                mismatched.append(f"{rel}: no folder")
            continue
        if not os.path.isfile(path):
            mismatched.append(f"{rel}: no file")
            continue
        got_size, got_crc = crc_of(path)
        if (str(got_size), f"{got_crc:08x}") != (size, crc):
            mismatched.append(f"{rel}: {got_size} {got_crc:08x}, manifest {size} {crc}")
        if int(os.stat(path).st_mtime) != epoch:
            mismatched.append(f"{rel}: modified {time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(os.stat(path).st_mtime))}")
    for folder, dirs, file_names in os.walk(install):
        for name in dirs + file_names:
            if os.path.normpath(os.path.join(folder, name)) not in seen:
                mismatched.append(f"{os.path.relpath(os.path.join(folder, name), install)}: not in the manifest")
    report.check(not mismatched, "the extracted tree is the manifest: names, sizes, CRC-32, times", "; ".join(mismatched[:5]))

    with open(os.path.join(install, "Kestrova Van Torel WebSite.url"), "rb") as f:
        url = f.read()
    report.check(url.startswith(URL_START) and url.endswith(b"\r\n") and b"\n" not in url.replace(b"\r\n", b""),
                 "the web-site shortcut is an [InternetShortcut] with CR LF line ends", repr(url[:80]))
    bare_lf = []
    for folder, _, file_names in os.walk(install):
        for name in file_names:
            if os.path.splitext(name)[1].lower() in (".txt", ".ini", ".csv", ".vtproj", ".htm", ".css", ".url"):
                with open(os.path.join(folder, name), "rb") as f:
                    if b"\n" in f.read().replace(b"\r\n", b""):
                        bare_lf.append(name)
    report.check(not bare_lf, "the texts have CR LF line ends", str(bare_lf))
    with open(os.path.join(install, "ReadMe_ru.txt"), "rb") as f:
        readme = f.read()
    report.check(readme.startswith(b"\xef\xbb\xbf") and "Спасибо" in readme.decode("utf-8"),
                 "the Russian readme is UTF-8 with a byte-order mark")
    unreadable = []
    for name in examples:
        parser = configparser.ConfigParser(interpolation=None)
        try:
            parser.read(os.path.join(install, *name[len(TOP) + 1:].split("/")), encoding="utf-8")
            if not (parser.get("Project", "Format") == "5" and parser.get("Project", "Title")):
                unreadable.append(name)
        except configparser.Error as error:
            unreadable.append(f"{name}: {error}")
    report.check(not unreadable, "the sample projects read as projects ([Project] Format=5 with a title)",
                 str(unreadable))
    with open(os.path.join(install, "VanTorel.exe"), "rb") as f, open(programs["VanTorel.exe"], "rb") as g:
        report.check(f.read() == g.read(), "the built program is placed as VanTorel.exe")
    return archive, manifest, rows


def damaged_tests(report, args, work, archive, rows):
    damaged = os.path.join(work, "damaged.zip")
    note = os.path.join(work, "damaged-entry.txt")
    entry = f"{TOP}/VanTorel.exe"
    result = run([sys.executable, os.path.join(args.source_root, "tools", "payload", "damage_zip.py"), archive, damaged,
                  "--entry", entry, "--note", note])
    if not report.check(result.returncode == 0, "damage_zip damages a copy", result.stderr.strip()):
        return
    with open(note, encoding="utf-8") as f:
        report.check(f.read().strip() == entry, "the note names the damaged entry")
    with open(archive, "rb") as f, open(damaged, "rb") as g:
        a, b = f.read(), g.read()
    differing = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
    report.check(len(a) == len(b) and len(differing) == 8 and differing[-1] - differing[0] == 7,
                 "the copy differs in 8 adjacent bytes, nothing else", f"{len(differing)} bytes differ")
    _, damaged_rows, _ = listing(args.vtunzip, damaged)
    report.check(damaged_rows == rows, "the damaged copy lists exactly like the payload (headers intact)")
    test = run([args.vtunzip, "t", damaged, "-p", PASSWORD])
    failed = [line.split(None, 1)[1] for line in test.stdout.splitlines() if line.strip().startswith("FAILED")]
    passed = [line for line in test.stdout.splitlines() if line.strip().startswith("OK")]
    report.check(test.returncode == 1 and failed == [entry] and len(passed) == len(rows) - 1,
                 "testing the damaged copy fails that entry alone (exit 1)",
                 f"exit {test.returncode}, failed {failed}, {len(passed)} OK")


def repeat_tests(report, args, work, programs, rows, manifest):
    options = ["--windows-text"] + [f"--program={name}={path}" for name, path in programs.items()]
    made, archive, again = make_payload(args.source_root, work, "again",
                                        os.path.join(args.source_root, "resources", "product", TOP), *options)
    if not report.check(made.returncode == 0, "a second run builds the payload again", made.stderr.strip()):
        return
    with open(manifest, "rb") as f, open(again, "rb") as g:
        report.check(f.read() == g.read(), "the second run's manifest is the same")
    _, rows_again, _ = listing(args.vtunzip, archive)
    report.check(rows_again == rows, "the second run's archive lists the same, packed sizes included")


def release_tests(report, args, work):
    """A release folder in place of the sample, as VT_PAYLOAD_DIR gives it: files go in as
    they are, names need not be ASCII, and incompressible files are stored when allowed."""
    release = os.path.join(work, "release", "VanTorel-5.0")
    os.makedirs(os.path.join(release, "media"))
    with open(os.path.join(release, "VanTorel.exe"), "wb") as f:
        f.write(b"MZ" + b"release build\n" * 500)
    notes = "Примечания к выпуску\nLF line ends stay as they are.\n" * 20
    with open(os.path.join(release, "Примечания.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write(notes)
    picture = random.Random(5).randbytes(4096)
    with open(os.path.join(release, "media", "intro.png"), "wb") as f:
        f.write(picture)

    strict, _, _ = make_payload(args.source_root, work, "release-strict", release)
    report.check(strict.returncode == 1 and "media/intro.png: method 0" in strict.stderr,
                 "the check fails the build on a stored file entry unless that is allowed", strict.stderr.strip())
    made, archive, manifest = make_payload(args.source_root, work, "release", release, "--allow-stored-incompressible")
    if not report.check(made.returncode == 0, "a release folder becomes the payload", made.stderr.strip()):
        return
    _, rows, text = listing(args.vtunzip, archive)
    by_name = {row[0]: row for row in rows}
    report.check(f"{TOP}/Примечания.txt" in by_name, "a non-ASCII name is listed as it is (marked UTF-8)",
                 str(list(by_name)))
    picture_row = by_name.get(f"{TOP}/media/intro.png")
    report.check(picture_row is not None and picture_row[3] == "Stored" and picture_row[6] == "ZipCrypto",
                 "a file Deflate cannot shrink is stored, and encrypted", str(picture_row))
    out = os.path.join(work, "release-out")
    extracted = run([args.vtunzip, "x", archive, "-p", PASSWORD, "-q", "-d", out])
    report.check(extracted.returncode == 0, "the release payload extracts", extracted.stderr[-300:])
    try:
        with open(os.path.join(out, TOP, "Примечания.txt"), encoding="utf-8", newline="") as f:
            same_notes = f.read() == notes
        with open(os.path.join(out, TOP, "media", "intro.png"), "rb") as f:
            same_picture = f.read() == picture
    except OSError:
        same_notes = same_picture = False
    report.check(same_notes and same_picture, "release files come out byte for byte (no line-end change)")
    _, lines = read_manifest(manifest)
    report.check(["Примечания.txt", "F", str(len(notes.encode())), f"{zlib.crc32(notes.encode()):08x}", STAMP] in lines,
                 "the manifest names the non-ASCII file in UTF-8")

    odd, _, _ = make_payload(args.source_root, work, "release-odd", release, "--allow-stored-incompressible",
                             "--timestamp", "2026-11-20 12:00:01")
    report.check(odd.returncode == 1 and "odd seconds" in odd.stderr, "a time ZIP cannot hold is refused",
                 odd.stderr.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vtunzip", required=True)
    parser.add_argument("--source-root", required=True)
    args = parser.parse_args()
    for tool in ("zip", "unzip"):
        if not shutil.which(tool):
            print(f"payload_test: {tool} is not installed (scripts/install-deps.sh installs it)")
            return 1

    report = Report()
    work = tempfile.mkdtemp(prefix="vt-payload-test.")
    try:
        with open(os.path.join(work, "password.txt"), "w", encoding="utf-8") as f:
            f.write(PASSWORD + "\n")
        programs = placeholder_programs(work)
        sample = sample_tests(report, args, work, programs)
        if sample:
            archive, manifest, rows = sample
            damaged_tests(report, args, work, archive, rows)
            repeat_tests(report, args, work, programs, rows, manifest)
        release_tests(report, args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"payload_test: {report.failures} failed")
    return 1 if report.failures else 0


if __name__ == "__main__":
    sys.exit(main())
