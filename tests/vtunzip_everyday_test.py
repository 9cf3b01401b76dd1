#!/usr/bin/env python3
"""vtunzip as it is used every day from a shell or a script: entries written to
standard output (p, x -c) and the terminal guard, archives read from a pipe
(x -), freshen and update (-f, -u), names from a file (-@), case-sensitive
masks (-C), the archive comment, Ctrl-C during a run, and the usage errors of
these options. Each behaviour is a table of command lines.

    vtunzip_everyday_test.py VTUNZIP
"""
import os
import pty
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

VTUNZIP = os.path.realpath(sys.argv[1])
failures = 0


def check(ok, what, detail=""):
    global failures
    if ok:
        print(f"ok:   {what}")
    else:
        failures += 1
        print(f"FAIL: {what}" + (f"\n    {detail}" if detail else ""))


def run(args, stdin=b"", env=None, cwd=None):
    p = subprocess.run([VTUNZIP] + args, input=stdin, capture_output=True, env=env, cwd=cwd, timeout=120)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def on_terminal(args, cwd=None):
    """Runs with stdout on a pseudo-terminal; returns (status, what the terminal got, stderr)."""
    master, slave = pty.openpty()
    p = subprocess.Popen([VTUNZIP] + args, stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE, cwd=cwd)
    os.close(slave)
    got = b""
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        got += chunk
    err = p.stderr.read().decode("utf-8", "replace")
    status = p.wait(timeout=30)
    os.close(master)
    # The terminal turns "\n" into "\r\n".
    return status, got.replace(b"\r\n", b"\n"), err


work = tempfile.mkdtemp(prefix="vtunzip-everyday.")
rng = random.Random(20)

# The fixture: text, binary, empty, large and nested entries, a folder, an
# upper-case name, and a comment with control characters.
files = {
    "readme.txt": b"Read me first.\nSecond line.\n",
    "data/table.csv": b"a,b\n1,2\n" * 500,
    "data/blob.bin": bytes(rng.getrandbits(8) for _ in range(70000)),
    "empty.txt": b"",
    "big/log.txt": b"".join(b"line %07d of a long log\n" % i for i in range(200000)),
    "Upper/NAME.TXT": b"upper\n",
}
folders = ["data/", "big/", "Upper/"]
order = ["readme.txt", "data/", "data/table.csv", "data/blob.bin", "empty.txt", "big/", "big/log.txt",
         "Upper/", "Upper/NAME.TXT"]
entry_time = (2020, 6, 15, 12, 30, 40)
archive = os.path.join(work, "everyday.zip")
comment = b"Release 1.0\r\nbuilt \x1b[31mred\x1b[0m\ttab\x07 end"
with zipfile.ZipFile(archive, "w") as z:
    z.comment = comment
    for name in order:
        info = zipfile.ZipInfo(name, entry_time)
        info.external_attr = 0o644 << 16
        if name.endswith("/"):
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        else:
            info.compress_type = zipfile.ZIP_STORED if name == "data/blob.bin" else zipfile.ZIP_DEFLATED
            z.writestr(info, files[name])
data = open(archive, "rb").read()
in_order = [n for n in order if not n.endswith("/")]

# --- p and x -c: the data, byte for byte, and nothing else on stdout -------
cases = [
    (["p", archive], b"".join(files[n] for n in in_order)),
    (["p", archive, "readme.txt"], files["readme.txt"]),
    (["p", archive, "empty.txt"], b""),
    (["p", archive, "data/blob.bin"], files["data/blob.bin"]),
    (["p", archive, "big/log.txt"], files["big/log.txt"]),
    (["p", archive, "*.txt"], b"".join(files[n] for n in in_order if n.lower().endswith(".txt"))),
    (["x", "-c", archive, "data/*"], files["data/table.csv"] + files["data/blob.bin"]),
    (["x", "--to-stdout", archive, "readme.txt"], files["readme.txt"]),
    (["p", "-q", "--threads", "4", archive], b"".join(files[n] for n in in_order)),
    (["p", archive, "-x", "big/*", "-x", "*.bin"],
     b"".join(files[n] for n in in_order if n not in ("big/log.txt", "data/blob.bin"))),
]
for args, want in cases:
    rc, out, err = run(args)
    check(rc == 0 and out == want and err == "", "stdout: " + " ".join(args[:1] + args[2:]),
          f"status {rc}, {len(out)} bytes (want {len(want)}), stderr {err!r}")

# An entry that fails its check: what came out is there, the failure is said
# on stderr, and the status says it.
broken = bytearray(data)
at = broken.find(files["data/blob.bin"][:64])
broken[at + 100] ^= 0xFF
broken_path = os.path.join(work, "broken.zip")
open(broken_path, "wb").write(bytes(broken))
rc, out, err = run(["p", broken_path, "data/blob.bin"])
check(rc == 1 and len(out) == len(files["data/blob.bin"]) and "blob.bin" in err, "stdout: a failed entry",
      f"status {rc}, stderr {err!r}")

# Encrypted entries decipher on the way out.
secret = os.path.join(work, "secret.zip")
src = os.path.join(work, "secret-src")
os.makedirs(src)
open(os.path.join(src, "s.txt"), "wb").write(b"secret text\n")
subprocess.run(["zip", "-q", "-P", "pw", "-j", secret, os.path.join(src, "s.txt")], check=True)
rc, out, err = run(["p", "-p", "pw", secret])
check(rc == 0 and out == b"secret text\n", "stdout: an encrypted entry", f"status {rc}, {out!r}, {err!r}")

# --- the terminal guard -----------------------------------------------------
cases = [
    # (args, status, terminal gets exactly, stderr holds)
    (["p", archive, "readme.txt"], 0, files["readme.txt"], ""),
    (["p", archive, "data/blob.bin"], 1, b"", "not written to the terminal"),
    # The run stops at the binary entry: text before it went out, nothing after.
    (["p", archive, "readme.txt", "data/*", "empty.txt"], 1, files["readme.txt"] + files["data/table.csv"],
     "data/blob.bin: binary data"),
    (["p", "--force", archive, "data/blob.bin"], 0, files["data/blob.bin"], ""),
    (["x", "-c", "--force", archive, "readme.txt"], 0, files["readme.txt"], ""),
]
for args, want_rc, want_out, want_err in cases:
    rc, out, err = on_terminal(args)
    ok = rc == want_rc and out == want_out.replace(b"\r\n", b"\n") and want_err in err
    # The binary entry is 70000 random bytes: the terminal layer may alter
    # some on the way (a bare "\r"), so --force is judged by length.
    if "--force" in args and "data/blob.bin" in args:
        ok = rc == 0 and abs(len(out) - len(want_out)) < len(want_out) // 50
    check(ok, "terminal: " + " ".join(a for a in args if a != archive),
          f"status {rc}, {len(out)} bytes, stderr {err!r}")

# --- an archive from a pipe -------------------------------------------------
spool = os.path.join(work, "tmp")
os.makedirs(spool)
env = dict(os.environ, TMPDIR=spool)
out_dir = os.path.join(work, "from-pipe")
rc, out, err = run(["x", "-", "-d", out_dir], stdin=data, env=env)
same = all(open(os.path.join(out_dir, n), "rb").read() == files[n] for n in in_order)
check(rc == 0 and same, "pipe: x - extracts every entry", f"status {rc}, {err!r}")
check(os.listdir(spool) == [], "pipe: nothing is left in TMPDIR", str(os.listdir(spool)))
rc, out, err = run(["p", "-", "readme.txt"], stdin=data, env=env)
check(rc == 0 and out == files["readme.txt"], "pipe: p - ", f"status {rc}, {err!r}")
rc, out, err = run(["t", "-"], stdin=data, env=env)
check(rc == 0 and b"No errors detected in standard input" in out, "pipe: t - names standard input", out[-200:])
rc, out, err = run(["l", "--json", "-"], stdin=data, env=env)
check(rc == 0 and b'"archive": "-"' in out, "pipe: l --json -", f"status {rc}")

cases = [
    # (what, bytes piped, status, stderr holds)
    ("nothing at all", b"", 2, "standard input"),
    ("not an archive", b"just some text\n" * 100, 2, "standard input"),
    ("the first half of the archive", data[: len(data) // 2], 1, ""),
    ("all but the end record", data[: -(len(comment) + 10)], 1, ""),
]
for what, piped, want_rc, want_err in cases:
    target = os.path.join(work, "cut-" + str(len(piped)))
    rc, out, err = run(["x", "-", "-d", target], stdin=piped, env=env)
    # Cut short, the directory is gone: entries come back from their local
    # headers (status 1) or nothing can be read (2); never a clean 0.
    ok = (rc == want_rc or (want_rc == 1 and rc == 2)) and want_err in err
    check(ok, f"pipe: {what} gives status {want_rc}", f"status {rc}, {err!r}")
check(os.listdir(spool) == [], "pipe: a failed run leaves nothing in TMPDIR either", str(os.listdir(spool)))

# Standard input that is a terminal holds no archive.
master, slave = pty.openpty()
p = subprocess.run([VTUNZIP, "l", "-"], stdin=slave, capture_output=True, timeout=30)
os.close(slave)
os.close(master)
check(p.returncode == 2 and b"standard input is a terminal" in p.stderr, "pipe: a terminal is refused",
      p.stderr.decode())
rc, out, err = run(["l", "-"], stdin=data, env=dict(os.environ, TMPDIR=os.path.join(work, "no-such-folder")))
check(rc == 2 and "temporary file" in err and "TMPDIR" in err, "pipe: no temporary folder is said", err)

# --- freshen and update -----------------------------------------------------
entry_epoch = time.mktime(entry_time + (0, 0, -1))
cases = [
    # (file state before, option, file afterwards: "new" from the archive, "old" kept, None absent)
    ("missing", "-f", None),
    ("missing", "-u", "new"),
    ("older", "-f", "new"),
    ("older", "-u", "new"),
    ("newer", "-f", "old"),
    ("newer", "-u", "old"),
    ("same", "-f", "old"),
    ("same", "-u", "old"),
    # zip rounds a time up to the 2-second step: one second older is the same file.
    ("a second older", "-u", "old"),
    ("three seconds older", "-u", "new"),
]
ages = {"older": -86400, "newer": 86400, "same": 0, "a second older": -1, "three seconds older": -3}
for state, option, want in cases:
    target = os.path.join(work, "fresh", state.replace(" ", "-") + option)
    os.makedirs(target)
    path = os.path.join(target, "readme.txt")
    if state != "missing":
        open(path, "wb").write(b"old")
        os.utime(path, (entry_epoch + ages[state],) * 2)
    rc, out, err = run(["x", option, archive, "readme.txt", "-d", target])
    got = None if not os.path.exists(path) else ("new" if open(path, "rb").read() == files["readme.txt"] else "old")
    check(rc == 0 and got == want, f"refresh: {state} file with {option}: {want}", f"status {rc}, got {got}, {err!r}")

# -f makes no folder; -u makes the ones its new files need.
target = os.path.join(work, "fresh-tree")
os.makedirs(target)
rc, out, err = run(["x", "-f", archive, "-d", target])
check(rc == 0 and os.listdir(target) == [] and b"0 files extracted, 6 skipped" in out,
      "refresh: -f into an empty folder brings nothing", out.decode() + err)
rc, out, err = run(["x", "-u", archive, "-d", target])
check(rc == 0 and os.path.isfile(os.path.join(target, "Upper/NAME.TXT")) and b"6 files extracted" in out,
      "refresh: -u brings everything missing", out.decode() + err)

# --- names from a file, and case-sensitive masks -----------------------------
names = os.path.join(work, "names.txt")
open(names, "wb").write(b"\xef\xbb\xbfreadme.txt\r\n\r\n\ndata/table.csv\r\nno-such-entry\n")
cases = [
    # (args, stdin, status, stdout)
    (["p", archive, "-@", names], b"", 0, files["readme.txt"] + files["data/table.csv"]),
    (["p", archive, "--names-from", names, "empty.txt"], b"", 0, files["readme.txt"] + files["data/table.csv"]),
    (["p", archive, "-@", "-"], b"big/log.txt\n", 0, files["big/log.txt"]),
    (["p", archive, "upper/name.txt"], b"", 0, files["Upper/NAME.TXT"]),
    (["p", "-C", archive, "upper/name.txt"], b"", 0, b""),
    (["p", "-C", archive, "Upper/NAME.TXT"], b"", 0, files["Upper/NAME.TXT"]),
    (["p", "--case-sensitive", archive, "*.TXT"], b"", 0, files["Upper/NAME.TXT"]),
    (["p", "-C", archive, "*.txt", "-x", "README.TXT"], b"", 0,
     files["readme.txt"] + files["empty.txt"] + files["big/log.txt"]),
    (["p", archive, "*.txt", "-x", "README.TXT"], b"", 0,
     files["empty.txt"] + files["big/log.txt"] + files["Upper/NAME.TXT"]),
]
for args, piped, want_rc, want_out in cases:
    rc, out, err = run(args, stdin=piped)
    check(rc == want_rc and out == want_out, "masks: " + " ".join(a for a in args if a != archive),
          f"status {rc}, {out[:80]!r}, {err!r}")

# More names than the engine's setter keeps (100): every one counts.
many = os.path.join(work, "many.zip")
with zipfile.ZipFile(many, "w") as z:
    for i in range(300):
        z.writestr(f"f{i:03}.txt", b"%d\n" % i)
many_names = os.path.join(work, "many.txt")
open(many_names, "w").write("".join(f"f{i:03}.txt\n" for i in range(0, 300, 2)))
rc, out, err = run(["p", many, "-@", many_names])
check(rc == 0 and out == b"".join(b"%d\n" % i for i in range(0, 300, 2)), "masks: 150 names from a file",
      f"status {rc}, {err!r}")

# --- the archive comment ----------------------------------------------------
shown = "Release 1.0\nbuilt ?[31mred?[0m?tab? end"
for args in (["l", archive], ["t", archive], ["x", "-o", archive, "-d", os.path.join(work, "c")]):
    rc, out, err = run(args)
    check(rc == 0 and shown in out.decode(), f"comment: shown by {args[0]}", out.decode()[:300])
    rc, out, err = run(args + ["-q"])
    check(rc == 0 and b"Release" not in out, f"comment: not with {args[0]} -q")
rc, out, err = run(["p", archive, "readme.txt"])
check(out == files["readme.txt"] and "Release" not in err, "comment: never with p")

# --- Ctrl-C stops a run (it used to hang: the handlers' lock was taken twice) --
slow = os.path.join(work, "slow.zip")
with zipfile.ZipFile(slow, "w", zipfile.ZIP_BZIP2) as z:
    z.writestr("noise.bin", bytes(rng.getrandbits(8) for _ in range(12_000_000)))
for threads in ("1", "2"):
    p = subprocess.Popen([VTUNZIP, "x", "-o", "--threads", threads, slow, "-d", os.path.join(work, "int" + threads)],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.3)
    p.send_signal(signal.SIGINT)
    try:
        out, err = p.communicate(timeout=30)
        check(p.returncode == 1 and err.decode().count("User canceled") <= 1,
              f"Ctrl-C: a run on {threads} worker(s) stops, and says so once", err.decode())
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        check(False, f"Ctrl-C: a run on {threads} worker(s) stops", "still running after 30 s")

# --- usage ------------------------------------------------------------------
cases = [
    (["x", "-c", archive, "-d", "out"], "option -d does not apply to x -c"),
    (["p", archive, "-o"], "option -o does not apply to p"),
    (["t", "-c", archive], "option -c applies to x only"),
    (["x", archive, "--force"], "option --force applies to p and x -c only"),
    (["t", archive, "-f"], "option -f applies to x only"),
    (["x", "-f", "-u", archive], "options -f and -u exclude each other"),
    (["x", "-n", "-u", archive], "options -n and -u exclude each other"),
    (["l", "-v", "--json", archive], "options -v and --json exclude each other"),
    (["x", "-v", archive], "option -v applies to l only"),
    (["l", "-C", archive], "option -C does not apply to l"),
    (["l", archive, "-@", names], "option -@ does not apply to l"),
    (["x", "-", "-@", "-"], "standard input cannot bring both"),
    (["x", archive, "-@", os.path.join(work, "missing-names.txt")], "cannot be read"),
    (["x", archive, "-@", os.path.join(work, "fresh")], "cannot be read"),
]
empty_names = os.path.join(work, "empty-names.txt")
open(empty_names, "w").write("\n\n")
cases.append((["x", archive, "-@", empty_names], "no names in"))
for args, want in cases:
    rc, out, err = run(args, cwd=work)
    check(rc == 3 and want in err, "usage: " + " ".join(a if a != archive else "A" for a in args), err)

shutil.rmtree(work, ignore_errors=True)
print(f"{failures} failed" if failures else "all passed")
sys.exit(1 if failures else 0)
