#!/usr/bin/env python3
"""Picks a few small inputs that together keep most of a fuzz corpus's coverage.

    python3 fuzz/pick_seeds.py TARGET CORPUS_DIR [--max-files 8] [--max-size 16384] [--into fuzz/seeds/TARGET]

Runs the target once over the corpus with -merge=1 and a control file, which
lists the covered code (COV) and coverage features (FT) of every input, then
takes inputs greedily: each time the one that adds the most code not yet
covered, then the most features, per kilobyte (so that small inputs win), up
to --max-files inputs no larger than --max-size. Prints the share of the
corpus's code and features the pick keeps, and with --into copies the picked
inputs there (named by content hash). The repository
keeps these few seeds, not whole corpora; CI replays them before each short run.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile


def read_control(path):
    """Files, and code and features per file index, from a libFuzzer merge control file."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    count = int(lines[0])
    files = lines[2:2 + count]
    features, code = {}, {}
    for line in lines[2 + count:]:
        m = re.match(r"(FT|COV) (\d+)(.*)", line)
        if m:
            (features if m.group(1) == "FT" else code)[int(m.group(2))] = set(m.group(3).split())
    return files, features, code


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("target")
    ap.add_argument("corpus")
    ap.add_argument("--bin-dir", default=os.environ.get("FUZZ_BIN_DIR", "build/fuzz/fuzz"))
    ap.add_argument("--max-files", type=int, default=8)
    ap.add_argument("--max-size", type=int, default=16384)
    ap.add_argument("--into", default=None)
    a = ap.parse_args()

    binary = os.path.join(a.bin_dir, a.target)
    with tempfile.TemporaryDirectory(prefix="vt-pick-") as tmp:
        control = os.path.join(tmp, "control")
        out = os.path.join(tmp, "merged")
        os.mkdir(out)
        subprocess.run([binary, "-merge=1", "-merge_control_file=" + control, out, a.corpus],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        files, features, code = read_control(control)

    # The merge lists code only where an input added some; the rest have none of their own.
    for i in features:
        code.setdefault(i, set())
    all_features = set().union(*features.values()) if features else set()
    all_code = set().union(*code.values()) if code else set()
    chosen, have_code, have_features = [], set(), set()
    candidates = {i for i in features if os.path.getsize(files[i]) <= a.max_size}
    while len(chosen) < a.max_files and candidates:
        def gain(i):
            per_kib = 1.0 + os.path.getsize(files[i]) / 1024.0
            return (len(code[i] - have_code) / per_kib, len(features[i] - have_features) / per_kib)
        best = max(candidates, key=gain)
        if gain(best) == (0.0, 0.0):
            break
        chosen.append(best)
        have_code |= code[best]
        have_features |= features[best]
        candidates.discard(best)

    def share(part, whole):
        return 100.0 * len(part) / len(whole) if whole else 0.0
    total = sum(os.path.getsize(files[i]) for i in chosen)
    print("%s: %d of %d inputs, %d bytes: code %d of %d (%.0f%%), features %d of %d (%.0f%%)" % (
        a.target, len(chosen), len(features), total, len(have_code), len(all_code), share(have_code, all_code),
        len(have_features), len(all_features), share(have_features, all_features)))
    if a.into:
        os.makedirs(a.into, exist_ok=True)
        for i in chosen:
            with open(files[i], "rb") as f:
                data = f.read()
            shutil.copyfile(files[i], os.path.join(a.into, hashlib.sha1(data).hexdigest()[:16]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
