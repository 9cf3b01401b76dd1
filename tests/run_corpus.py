#!/usr/bin/env python3
"""Runs the corpus checker in strict mode over every archive whose decoders exist.

  run_corpus.py --checker PATH --corpus DIR --pending FILE --cmd TEMPLATE [--only TEXT]

FILE lists manifest features, one per line, whose decoders have not landed yet;
archives that need any of them are passed over (and counted), every other
archive must pass. An archive needs the features its manifest record names and
those its entries' compression methods imply: a damaged copy of a deflated
archive is tagged "truncated" only, yet its intact entries still need inflate. The checker itself has no way to leave archives out and
always exits 0, so this wrapper writes a filtered manifest beside links to the
corpus folders and turns the checker's verdict into an exit status:
0 all checked archives passed, 1 some failed, 77 no corpus (a skip for ctest).
"""
import argparse, json, os, re, struct, subprocess, sys, tempfile

METHOD_FEATURES = {1: "shrink", 2: "reduce1", 3: "reduce2", 4: "reduce3", 5: "reduce4",
                   8: "deflate", 9: "deflate64", 12: "bzip2"}
AES_STRENGTH = {1: "aes128", 2: "aes192", 3: "aes256"}


def method_features(method, flags, extra):
    if method == 6:
        return {"implode-%s-%s" % ("8k" if flags & 2 else "4k", "3trees" if flags & 4 else "2trees")}
    if method != 99:
        return {METHOD_FEATURES[method]} if method in METHOD_FEATURES else set()
    found = set()
    i = 0
    while i + 4 <= len(extra):
        hid, size = struct.unpack_from("<HH", extra, i)
        body = extra[i + 4:i + 4 + size]
        if hid == 0x9901 and len(body) >= 7:
            version, _, strength, inner = struct.unpack_from("<H2sBH", body)
            found |= {"ae-%d" % version, AES_STRENGTH.get(strength, "aes")} | method_features(inner, flags, b"")
        i += 4 + size
    return found


def implied_features(path):
    """Features the archive's local and central headers imply, found by their
    signatures so that truncated archives are covered too."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return set()
    found = set()
    for sig, at_flags, at_method, at_lengths, fixed in ((b"PK\x03\x04", 6, 8, 26, 30), (b"PK\x01\x02", 8, 10, 28, 46)):
        pos = data.find(sig)
        while pos >= 0 and pos + fixed <= len(data):
            flags, = struct.unpack_from("<H", data, pos + at_flags)
            method, = struct.unpack_from("<H", data, pos + at_method)
            name_len, extra_len = struct.unpack_from("<HH", data, pos + at_lengths)
            extra_at = pos + fixed + name_len
            found |= method_features(method, flags, data[extra_at:extra_at + extra_len])
            pos = data.find(sig, pos + 4)
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--checker", required=True, help="the corpus checker script")
    ap.add_argument("--corpus", required=True, help="folder holding manifest.jsonl and the archives")
    ap.add_argument("--pending", required=True, help="file of features to pass over, one per line")
    ap.add_argument("--cmd", required=True, help="command template for the checker")
    ap.add_argument("--only", default=None, help="check only archives whose path contains this text")
    a = ap.parse_args()

    manifest = os.path.join(a.corpus, "manifest.jsonl")
    if not os.path.isfile(manifest) or not os.path.isfile(a.checker):
        print("corpus not found at %s; skipped" % a.corpus)
        return 77
    with open(a.pending, encoding="utf-8") as f:
        pending = {line.strip() for line in f if line.strip()}

    kept, passed_over = [], []
    with open(manifest, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            rec = json.loads(line)
            needs = set(rec.get("features", [])) | implied_features(os.path.join(a.corpus, rec["archive"]))
            waiting = pending & needs
            (passed_over if waiting else kept).append((line, rec, waiting))

    with tempfile.TemporaryDirectory(prefix="vt-corpus-") as tmp:
        # Archive paths in the manifest are relative to its folder.
        for name in os.listdir(a.corpus):
            if name != "manifest.jsonl":
                os.symlink(os.path.abspath(os.path.join(a.corpus, name)), os.path.join(tmp, name))
        with open(os.path.join(tmp, "manifest.jsonl"), "w", encoding="utf-8") as f:
            for line, _, _ in kept:
                f.write(line if line.endswith("\n") else line + "\n")
        args = [sys.executable, a.checker, "--corpus", tmp, "--cmd", a.cmd, "--strict", "--verbose"]
        if a.only:
            args += ["--only", a.only]
        p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out = p.stdout
    sys.stdout.write(out)

    waiting_by = {}
    for _, rec, waiting in passed_over:
        for feat in waiting:
            waiting_by[feat] = waiting_by.get(feat, 0) + 1
    print("passed over %d archives for pending features: %s" % (
        len(passed_over), ", ".join("%s (%d)" % kv for kv in sorted(waiting_by.items())) or "none"))

    m = re.search(r"^(\d+) passed, (\d+) failed$", out, re.MULTILINE)
    if p.returncode != 0 or not m:
        print("the checker did not finish (exit %d)" % p.returncode)
        return 1
    if int(m.group(2)) > 0:
        return 1
    if int(m.group(1)) == 0 and not a.only:
        print("no archive was checked")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
