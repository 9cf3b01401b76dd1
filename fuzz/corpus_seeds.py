#!/usr/bin/env python3
"""Turns the shared corpus's archives into starting inputs for every fuzz target.

    python3 fuzz/corpus_seeds.py [--corpus ../shared/corpus] [--out build/fuzz/corpus-seeds]

The directory reader takes whole archives, the verify run the same behind its
cancel byte and the extraction run behind its set-up byte. The decoder targets
take one entry's raw data behind the few control bytes each target reads first
(see the target's source); the name and extra-field targets take stored names
and extra-field areas. Encrypted entries feed only the AES target: the others
would decipher them with keys nobody chose. The runs and the decoders get each
input twice: never cancelled, and cancelled at the first progress report
(fuzz_support.h, CancelPlan).
"""
import argparse
import hashlib
import json
import os
import struct
import sys
import zipfile

LEGACY = {1: "fuzz_unshrink", 6: "fuzz_explode", 12: "fuzz_bzip2"}
REDUCE = (2, 3, 4, 5)
# Larger inputs only slow the mutations down; their beginnings carry the
# decoder's whole setup and some blocks.
MAX_RAW = 64 * 1024
# CancelPlan's choice: cancelled at the first progress report.
CANCEL_AT_FIRST_PROGRESS = 4


def archives(corpus):
    with open(os.path.join(corpus, "manifest.jsonl"), encoding="utf-8") as f:
        for line in f:
            if line.strip():
                yield os.path.join(corpus, json.loads(line)["archive"])


class Seeds:
    def __init__(self, out):
        self.out = out
        self.count = {}

    def add(self, target, data):
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        name = hashlib.sha1(data).hexdigest()[:16]
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)
            self.count[target] = self.count.get(target, 0) + 1


def raw_entry(fp, info):
    """Local extra area and the entry's stored bytes, as the archive has them."""
    fp.seek(info.header_offset)
    local = fp.read(30)
    if len(local) < 30 or local[:4] != b"PK\x03\x04":
        return None, None
    name_len, extra_len = struct.unpack("<HH", local[26:30])
    fp.seek(info.header_offset + 30 + name_len)
    extra = fp.read(extra_len)
    return extra, fp.read(min(info.compress_size, MAX_RAW))


def legacy_prefix(info, cancel=0):
    # Options (flag bits 1 and 2 as the entry has them, the cancel choice in
    # bits 4 to 7), then a declared size of 20 bits, which is all the target reads.
    declared = min(info.file_size, 0xFFFFF)
    return bytes([(info.flag_bits & 6) | (cancel << 4), declared & 0xFF, (declared >> 8) & 0xFF,
                  (declared >> 16) & 0x0F])


def aes_strength(extra):
    at = 0
    while at + 4 <= len(extra):
        head, size = struct.unpack("<HH", extra[at:at + 4])
        if head == 0x9901 and size >= 7:
            return extra[at + 8]
        at += 4 + size
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--corpus", default=os.path.join(here, "..", "..", "shared", "corpus"))
    parser.add_argument("--out", default=os.path.join(here, "..", "build", "fuzz", "corpus-seeds"))
    args = parser.parse_args()
    seeds = Seeds(args.out)

    for path in archives(args.corpus):
        with open(path, "rb") as f:
            whole = f.read()
        seeds.add("fuzz_directory_reader", whole)
        for cancel in (0, CANCEL_AT_FIRST_PROGRESS):
            seeds.add("fuzz_verify_run", bytes([cancel]) + whole)
        # Into a folder with vtunzip's guards and folder entries made, and with
        # the engine's defaults; the first also cancelled (bits 5 to 7).
        seeds.add("fuzz_extract_run", b"\x05" + whole)
        seeds.add("fuzz_extract_run", bytes([0x05 | CANCEL_AT_FIRST_PROGRESS << 5]) + whole)
        seeds.add("fuzz_extract_run", b"\x00" + whole)
        try:
            z = zipfile.ZipFile(path)
        except (zipfile.BadZipFile, OSError, ValueError):
            continue  # damaged on purpose: whole-archive targets only
        with z, open(path, "rb") as fp:
            for info in z.infolist():
                raw_name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437", "replace")
                seeds.add("fuzz_name_decoder", raw_name)
                # The output path builder takes decoded names, separators turned to backslashes.
                seeds.add("fuzz_output_path", b"\x01" + info.filename.replace("/", "\\").encode("utf-8", "replace"))
                if info.extra:
                    # Shapes: plain, the Zip64 markers set, the Unicode path CRC taken from the field.
                    for shape in (0x00, 0x38, 0x40):
                        seeds.add("fuzz_extra_field", bytes([shape]) + info.extra)
                try:
                    local_extra, data = raw_entry(fp, info)
                except OSError:
                    continue
                if data is None:
                    continue
                if local_extra:
                    seeds.add("fuzz_extra_field", bytes([0x00]) + local_extra)
                method = info.compress_type
                if info.flag_bits & 1:
                    strength = aes_strength(local_extra or info.extra) if method == 99 else None
                    if strength in (1, 2, 3):
                        # Bit 3 puts the right verifier in, so that decryption is reached.
                        seeds.add("fuzz_aes_entry", bytes([strength | 8, 3]) + data[:16 * 1024])
                    continue
                if method in LEGACY:
                    for cancel in (0, CANCEL_AT_FIRST_PROGRESS):
                        seeds.add(LEGACY[method], legacy_prefix(info, cancel) + data)
                elif method in REDUCE:
                    for cancel in (0, CANCEL_AT_FIRST_PROGRESS):
                        seeds.add("fuzz_unreduce", bytes([method - 2]) + legacy_prefix(info, cancel) + data)
                elif method == 8:
                    seeds.add("fuzz_inflate_diff", bytes([15, 255]) + data)
                    seeds.add("fuzz_inflate_diff", bytes([3, 7]) + data[:4096])
                elif method == 9:
                    declared = min((info.file_size + 15) & ~15, 0xFFFF0)
                    for cancel in (0, CANCEL_AT_FIRST_PROGRESS):
                        seeds.add("fuzz_deflate64",
                                  bytes([declared >> 12, (declared >> 4) & 0xFF, cancel << 4]) + data)

    for target in sorted(seeds.count):
        print(f"{target}: {seeds.count[target]} new inputs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
