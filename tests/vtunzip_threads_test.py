#!/usr/bin/env python3
"""Several workers change nothing a user sees: on every archive of the shared
corpus (damaged and hostile ones included) and on archives made here with many
entries, `vtunzip t` and `vtunzip x` with --threads 1 and with more threads
print the same lines in the same order, exit with the same status and, for x,
leave the same files with the same bytes and permission bits.

    vtunzip_threads_test.py VTUNZIP CORPUS_DIR [--threads N ...]
"""
import argparse
import json
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import zipfile

TIMING = re.compile(r" in \d+\.\d\d s")


def run(vtunzip, args, env):
    p = subprocess.run([vtunzip] + args, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=600)
    return p.returncode, TIMING.sub("", p.stdout.decode("utf-8", "replace")), p.stderr.decode("utf-8", "replace")


def tree(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if stat.S_ISDIR(st.st_mode):
                found[rel] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                with open(path, "rb") as f:
                    found[rel] = ("file", stat.S_IMODE(st.st_mode), f.read())
    return found


def make_many(folder):
    """Archives whose entries differ in size by orders of magnitude, so that
    workers finish them out of order."""
    rng = random.Random(7)
    made = []
    path = os.path.join(folder, "many.zip")
    with zipfile.ZipFile(path, "w") as z:
        for i in range(300):
            size = rng.choice([0, 10, 1000, 50000, 400000])
            data = bytes(rng.getrandbits(8) for _ in range(min(size, 2000))) * (size // 2000 + 1)
            method = zipfile.ZIP_STORED if i % 3 == 0 else zipfile.ZIP_DEFLATED
            z.writestr("d%02d/file%03d.bin" % (i % 17, i), data[:size], compress_type=method)
        z.writestr("empty/", b"")
    made.append((path, None))
    # A damaged entry among good ones: its report stays where it belongs.
    broken = os.path.join(folder, "one-broken.zip")
    shutil.copy(path, broken)
    with open(broken, "r+b") as f:
        data = bytearray(f.read())
        at = data.find(b"d05/file005.bin") + len("d05/file005.bin") + 40
        data[at] ^= 0xFF
        f.seek(0)
        f.write(data)
    made.append((broken, None))
    return made


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("vtunzip")
    ap.add_argument("corpus")
    ap.add_argument("--threads", type=int, action="append", default=None)
    args = ap.parse_args()
    counts = args.threads or [2, 4]
    vtunzip = os.path.realpath(args.vtunzip)

    work = tempfile.mkdtemp(prefix="vtunzip-threads.")
    failures = []
    try:
        cases = []
        with open(os.path.join(args.corpus, "manifest.jsonl")) as f:
            for line in f:
                if line.strip():
                    m = json.loads(line)
                    cases.append((os.path.join(args.corpus, m["archive"]), m))
        cases += make_many(work)
        for archive, m in cases:
            extra = []
            env = dict(os.environ)
            if m and m.get("password"):
                extra += ["-p", m["password"]]
            if m and m.get("oem_codepage"):
                extra += ["--oem-codepage", str(m["oem_codepage"])]
            name = os.path.relpath(archive, args.corpus) if m else os.path.basename(archive)
            base_t = run(vtunzip, ["t", "--threads", "1"] + extra + [archive], env)
            out1 = os.path.join(work, "out-1")
            shutil.rmtree(out1, ignore_errors=True)
            base_x = run(vtunzip, ["x", "--threads", "1", "-d", out1] + extra + [archive], env)
            base_tree = tree(out1) if os.path.isdir(out1) else {}
            for n in counts:
                got_t = run(vtunzip, ["t", "--threads", str(n)] + extra + [archive], env)
                if got_t != base_t:
                    failures.append("%s: t --threads %d differs from one thread:\n%r\n%r" % (name, n, base_t, got_t))
                outn = os.path.join(work, "out-%d" % n)
                shutil.rmtree(outn, ignore_errors=True)
                got_x = run(vtunzip, ["x", "--threads", str(n), "-d", outn] + extra + [archive], env)
                # The folder named on the command line appears in messages.
                same = (got_x[0], got_x[1].replace(outn, out1), got_x[2].replace(outn, out1)) == base_x
                if not same:
                    failures.append("%s: x --threads %d differs from one thread:\n%r\n%r" % (name, n, base_x, got_x))
                elif (tree(outn) if os.path.isdir(outn) else {}) != base_tree:
                    failures.append("%s: x --threads %d leaves other files than one thread" % (name, n))
                shutil.rmtree(outn, ignore_errors=True)
        for f in failures:
            print("FAIL: " + f)
        print("%d archives, %d differ" % (len(cases), len(failures)))
        return 1 if failures else 0
    finally:
        for folder, dirs, _ in os.walk(work):
            for d in dirs:
                os.chmod(os.path.join(folder, d), 0o755)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
