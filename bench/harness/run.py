#!/usr/bin/env python3
"""End-to-end extraction benchmark: `vtunzip x` against its peers.

Generates its workloads itself (deterministically, in a scratch folder under
build/), extracts each archive with vtunzip, Info-ZIP unzip, 7-Zip (7zz) and
bsdtar, alternating the tools run by run, each run into a fresh folder, and
prints one table per workload: median wall and CPU time, MB/s, peak memory and
the ratio vtunzip/peer. The tables also go to build/bench-harness/results.txt
(and results.md). See the "Speed" section of README.md.

    bench/harness/run.sh                 # everything, about 200 MiB per payload
    bench/harness/run.sh --quick         # 40 MiB payload, 3 runs: a smoke test
    bench/harness/run.sh --only deflate,small --runs 7

The generated tree and archives are kept between runs (keyed by the generator
version and the sizes asked for); --fresh makes them again.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

GEN_VERSION = 2
PASSWORD = "Bench-Pa55word"
FIXED_MTIME = 1704110400  # 2024-01-01 12:00 UTC: archives come out the same every time
MIB = 1024 * 1024

REPO = Path(__file__).resolve().parents[2]

# ---------------------------------------------------------------------------
# Workload generation

# The payload tree: one top folder, three subfolders, 28 files. Sizes in MiB
# at scale 1.0 (about 200 MiB in all); kinds: bin (executable-like, some
# redundancy), text, packed (already compressed, random-looking).
PAYLOAD_FILES = [
    ("Setup.exe", "bin", 6.0),
    ("ReadMe.txt", "text", 0.3),
    ("bin/VanTorel.exe", "bin", 24.0),
    ("bin/core.dll", "bin", 18.0),
    ("bin/render.dll", "bin", 14.0),
    ("bin/ui.dll", "bin", 10.0),
    ("bin/net.dll", "bin", 8.0),
    ("bin/codecs.dll", "bin", 6.0),
    ("bin/plugin.dll", "bin", 5.5),
    ("bin/script.dll", "bin", 4.0),
    ("bin/updater.exe", "bin", 3.0),
    ("bin/crashrep.exe", "bin", 2.0),
    ("bin/helper.exe", "bin", 1.5),
    ("docs/Manual.txt", "text", 10.0),
    ("docs/Reference.txt", "text", 8.0),
    ("docs/strings.xml", "text", 6.0),
    ("docs/help.htm", "text", 4.0),
    ("docs/api.txt", "text", 3.0),
    ("docs/Changes.txt", "text", 2.0),
    ("docs/License.txt", "text", 0.5),
    ("media/intro.mp4", "packed", 28.0),
    ("media/textures.pak", "packed", 20.0),
    ("media/sounds.cab", "packed", 8.0),
    ("media/fonts.zip", "packed", 3.0),
    ("media/music.ogg", "packed", 2.5),
    ("media/splash.jpg", "packed", 2.0),
    ("media/logo.png", "packed", 1.0),
    ("media/icons.zip", "packed", 0.5),
]
assert len(PAYLOAD_FILES) == 28

SMALL_FILES = 20000
SMALL_FOLDERS = 100


def seeded(name):
    # A stable seed per file name (str hashing is salted per process).
    return random.Random(int.from_bytes(hashlib.sha1(name.encode()).digest()[:8], "little"))


# Byte maps that turn random bytes into a skewed small alphabet, the way
# machine code and tables favour a few byte values.
_CODE_ALPHABET = bytes([0x00] * 6 + [0xFF, 0x8B, 0x89, 0x48, 0xE8, 0x0F, 0x45, 0x24, 0x83, 0xC3,
                                      0x01, 0x10, 0x74, 0x85, 0x4C, 0x8D])
_CODE_MAP = bytes(_CODE_ALPHABET[i % len(_CODE_ALPHABET)] for i in range(256))


def make_binary(rng, size):
    """Executable-like data: random sections, skewed 'code', repeated and
    slightly changed pages, structured tables. Deflate takes it to roughly half."""
    page = 4096
    out = bytearray()
    recent = []
    counter = rng.randrange(1 << 20)
    while len(out) < size:
        r = rng.random()
        if r < 0.22 or not recent:
            block = rng.randbytes(page)
        elif r < 0.55:
            block = rng.randbytes(page).translate(_CODE_MAP)
        elif r < 0.85:
            block = bytearray(recent[-1 - rng.randrange(len(recent))])
            for _ in range(24):
                at = rng.randrange(page - 8)
                block[at:at + 8] = rng.randbytes(8)
            block = bytes(block)
        else:
            base = rng.randrange(1 << 24) * 16
            words = []
            for i in range(page // 16):
                words.append((base + i * 16).to_bytes(4, "little") + counter.to_bytes(4, "little")
                             + bytes(4) + rng.randbytes(2) + b"\x00\x80")
                counter += 1
            block = b"".join(words)
        out += block
        recent.append(block)
        if len(recent) > 8:
            recent.pop(0)
    return bytes(out[:size])


def _vocabulary(rng, count=3000):
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12, 9, 8, 7.5, 7, 6.7, 6.3, 6, 5.9, 4.3, 4, 2.8, 2.8, 2.4, 2.4, 2.2, 2, 2, 1.9, 1.5, 1, .8, .2, .2, .1, .1]
    words = set()
    while len(words) < count:
        words.add("".join(rng.choices(letters, weights, k=rng.randint(2, 11))))
    return sorted(words)


def make_text(rng, size):
    """Prose-like text: lines of Zipf-distributed words from a fixed vocabulary
    (a pool of lines drawn anew for every file), now and then a number or a
    markup-looking line."""
    vocab = _vocabulary(rng)
    cum, total = [], 0.0
    for i in range(len(vocab)):
        total += 1.0 / (i + 1)
        cum.append(total)
    words = rng.choices(vocab, cum_weights=cum, k=90000)
    lines, i = [], 0
    while i < len(words):
        n = rng.randint(6, 16)
        lines.append(" ".join(words[i:i + n]))
        i += n
    for _ in range(len(lines) // 10):
        lines.append("<entry id=\"%d\" value=\"%d\"/>" % (rng.randrange(10**6), rng.randrange(10**9)))
    parts, length = [], 0
    while length < size:
        chunk = ("\n".join(rng.choices(lines, k=2048)) + "\n").encode()
        parts.append(chunk)
        length += len(chunk)
    return b"".join(parts)[:size]


def make_packed(rng, size):
    return rng.randbytes(size)


MAKERS = {"bin": make_binary, "text": make_text, "packed": make_packed}


def write_file(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    os.utime(path, (FIXED_MTIME, FIXED_MTIME))


def fix_folder_times(root):
    for dirpath, _, _ in os.walk(root):
        os.utime(dirpath, (FIXED_MTIME, FIXED_MTIME))


def make_payload(root, scale):
    top = root / "VanTorel"
    for name, kind, mib in PAYLOAD_FILES:
        size = max(1, int(mib * scale * MIB))
        write_file(top / name, MAKERS[kind](seeded(name), size))
    fix_folder_times(top)
    return top


def make_small(root, scale):
    """20,000 small files (about 60 B to 6 KiB) in 100 folders, cut from a text
    pool and a binary pool."""
    top = root / "Small"
    rng = seeded("small-files")
    text_pool = make_text(seeded("small-text"), 4 * MIB)
    bin_pool = make_binary(seeded("small-bin"), 4 * MIB)
    count = max(100, int(SMALL_FILES * min(1.0, scale)))
    for i in range(count):
        folder = top / ("d%03d" % (i % SMALL_FOLDERS))
        size = int(rng.lognormvariate(7.3, 0.8)) % 6000 + 60
        pool = text_pool if rng.random() < 0.6 else bin_pool
        at = rng.randrange(len(pool) - size)
        ext = ".txt" if pool is text_pool else ".bin"
        write_file(folder / ("f%05d%s" % (i, ext)), pool[at:at + size])
    fix_folder_times(top)
    return top


def tree_facts(top):
    files, total = 0, 0
    digest = hashlib.sha1()
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        for f in sorted(filenames):
            p = Path(dirpath) / f
            files += 1
            total += p.stat().st_size
            digest.update(str(p.relative_to(top.parent)).encode() + b"\0")
            with open(p, "rb") as fh:
                while True:
                    b = fh.read(1 << 20)
                    if not b:
                        break
                    digest.update(b)
    return {"files": files, "bytes": total, "sha1": digest.hexdigest()}


# (key, title, source tree, command that builds the archive (run in the tree's
# parent folder), runs at default, encrypted)
WORKLOADS = [
    ("cipher", "payload, Deflate + traditional cipher (zip -r -e)", "payload",
     lambda a, t: ["zip", "-r", "-q", "-X", "-e", "-P", PASSWORD, a, t], 5, True),
    ("deflate", "payload, Deflate (zip -r)", "payload",
     lambda a, t: ["zip", "-r", "-q", "-X", a, t], 5, False),
    ("stored", "payload, stored (zip -0)", "payload",
     lambda a, t: ["zip", "-r", "-q", "-X", "-0", a, t], 5, False),
    ("deflate64", "payload, Deflate64 (7zz -mm=Deflate64)", "payload",
     lambda a, t: ["7zz", "a", "-tzip", "-mm=Deflate64", "-bso0", "-bsp0", a, t], 5, False),
    ("small", "20,000 small files, Deflate (zip -r)", "small",
     lambda a, t: ["zip", "-r", "-q", "-X", a, t], 5, False),
    ("aes", "payload, AES-256 + Deflate (7zz -mem=AES256)", "payload",
     lambda a, t: ["7zz", "a", "-tzip", "-mm=Deflate", "-mem=AES256", "-p" + PASSWORD, "-bso0", "-bsp0", a, t],
     5, True),
    # bzip2 decodes at a tenth of Deflate's speed: a quarter of the payload
    # keeps the whole harness within its time.
    ("bzip2", "quarter payload, bzip2 (zip -Z bzip2)", "quarter",
     lambda a, t: ["zip", "-r", "-q", "-X", "-Z", "bzip2", a, t], 5, False),
]


def prepare(scratch, scale, fresh, wanted, log):
    """Makes (or reuses) the trees and archives; returns their facts."""
    stamp_path = scratch / "workloads.json"
    key = {"version": GEN_VERSION, "scale": scale}
    stamp = {}
    if stamp_path.exists() and not fresh:
        try:
            stamp = json.loads(stamp_path.read_text())
        except ValueError:
            stamp = {}
    if stamp.get("key") != key:
        log("generating workloads in %s (scale %.2f)" % (scratch, scale))
        shutil.rmtree(scratch / "trees", ignore_errors=True)
        shutil.rmtree(scratch / "archives", ignore_errors=True)
        stamp = {"key": key, "trees": {}, "archives": {}}
    trees = scratch / "trees"
    archives = scratch / "archives"
    archives.mkdir(parents=True, exist_ok=True)

    needed_trees = {w[2] for w in WORKLOADS if w[0] in wanted}
    for tree in sorted(needed_trees):
        if tree in stamp["trees"] and (trees / tree / stamp["trees"][tree]["top"]).exists():
            continue
        t0 = time.perf_counter()
        shutil.rmtree(trees / tree, ignore_errors=True)
        if tree == "small":
            top = make_small(trees / tree, scale)
        else:
            top = make_payload(trees / tree, scale * (0.25 if tree == "quarter" else 1.0))
        facts = tree_facts(top)
        facts["top"] = top.name
        stamp["trees"][tree] = facts
        log("  tree %-8s %6d files %9.1f MiB  (%.1f s)" % (tree, facts["files"], facts["bytes"] / MIB,
                                                         time.perf_counter() - t0))
        stamp_path.write_text(json.dumps(stamp, indent=1))

    for key_, title, tree, build, _, _ in WORKLOADS:
        if key_ not in wanted:
            continue
        archive = archives / (key_ + ".zip")
        if key_ in stamp["archives"] and archive.exists():
            continue
        archive.unlink(missing_ok=True)
        t0 = time.perf_counter()
        cmd = build(str(archive), stamp["trees"][tree]["top"])
        r = subprocess.run(cmd, cwd=trees / tree, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if r.returncode != 0 or not archive.exists():
            log("  archive %-9s could not be made: %s" % (key_, r.stderr.decode(errors="replace").strip()))
            continue
        stamp["archives"][key_] = {"bytes": archive.stat().st_size}
        log("  archive %-9s %9.1f MiB  (%.1f s)" % (key_, archive.stat().st_size / MIB, time.perf_counter() - t0))
        stamp_path.write_text(json.dumps(stamp, indent=1))
    return stamp


# ---------------------------------------------------------------------------
# Running the tools

TOOLS = ["vtunzip", "unzip", "7zz", "bsdtar"]
BASELINE = "vt-base"  # another vtunzip build (--baseline), for a before/after within one run
ONE = "vt-1"  # the same vtunzip with one worker (--threads 1)
VTUNZIPS = ("vtunzip", BASELINE, ONE)
# Workers "vtunzip" runs with, and the option that asks for them (none: its
# default, one per processor); set by main().
THREADS = [1, []]


def command(tool, vtunzip, archive, out, password):
    if tool in VTUNZIPS:
        program = vtunzip["vtunzip" if tool == ONE else tool]
        # A baseline build may predate --threads; vtunzip itself runs as
        # users run it unless a number of workers was asked for.
        workers = [] if tool == BASELINE else ["--threads", "1"] if tool == ONE else THREADS[1]
        return [program, "x", "-o", "-q"] + workers + (["-p", password] if password else []) + [archive, "-d", out]
    if tool == "unzip":
        return ["unzip", "-qq", "-o"] + (["-P", password] if password else []) + [archive, "-d", out]
    if tool == "7zz":
        return ["7zz", "x", "-y", "-bso0", "-bsp0"] + (["-p" + password] if password else []) + ["-o" + out, archive]
    if tool == "bsdtar":
        return ["bsdtar", "-x", "-f", archive, "-C", out] + (["--passphrase", password] if password else [])
    raise ValueError(tool)


def timed(cmd, tfile):
    """Runs cmd under GNU time; returns (exit code, wall s, cpu s, peak KiB, stderr)."""
    full = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", tfile, "--"] + cmd
    t0 = time.perf_counter()
    r = subprocess.run(full, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    cpu, peak = float("nan"), 0
    try:
        # The last line is ours; a failing command adds "Command exited ..." before it.
        fields = Path(tfile).read_text().strip().splitlines()[-1].split()
        cpu = float(fields[1]) + float(fields[2])
        peak = int(fields[3])
    except (OSError, IndexError, ValueError):
        pass
    return r.returncode, wall, cpu, peak, r.stderr.decode(errors="replace")


def remove(path):
    if os.path.lexists(path):
        subprocess.run(["rm", "-rf", "--", str(path)], check=False)


def output_facts(out, with_digest, top):
    if with_digest:
        if not (out / top).is_dir():
            return {"files": 0, "bytes": 0, "sha1": ""}
        return tree_facts(out / top)
    files, total = 0, 0
    for dirpath, _, filenames in os.walk(out):
        for f in filenames:
            files += 1
            total += os.lstat(os.path.join(dirpath, f)).st_size
    return {"files": files, "bytes": total}


def warm(path):
    with open(path, "rb") as fh:
        while fh.read(1 << 22):
            pass


MIN_RUNS = 3


def bench_workload(key_, archive, expect, tools, runs, vtunzip, password, scratch, budget, log):
    """Returns {tool: {"wall": [...], "cpu": [...], "peak": [...]}} or {tool: {"skip": why}}.
    After the first run, fewer runs are made (never fewer than MIN_RUNS) when
    all of them would not fit in budget seconds."""
    results = {t: {"wall": [], "cpu": [], "peak": []} for t in tools}
    outs = scratch / "out"
    outs.mkdir(exist_ok=True)
    tfile = str(scratch / "time.txt")
    warm(archive)
    run = 0
    while run < runs:
        started = time.perf_counter()
        # Alternate: each run starts one tool later than the run before.
        order = tools[run % len(tools):] + tools[:run % len(tools)]
        for tool in order:
            res = results[tool]
            if "skip" in res:
                continue
            out = outs / ("%s-%s" % (key_, tool))
            remove(out)
            out.mkdir(parents=True)
            rc, wall, cpu, peak, err = timed(command(tool, vtunzip, str(archive), str(out), password), tfile)
            if run == 0:
                # Checked once, outside the timing: a peer that cannot handle
                # the workload (or vtunzip, should it fail) is left out.
                got = output_facts(out, tool in VTUNZIPS, expect["top"])
                want = {k: expect[k] for k in got}
                if rc != 0 or got != want:
                    why = "exit %d" % rc if rc != 0 else "wrong output (%s, expected %s)" % (
                        {k: got[k] for k in ("files", "bytes")}, {k: want[k] for k in ("files", "bytes")})
                    first = err.strip().splitlines()[:1]
                    if not first and tool == "unzip" and rc == 81:
                        first = ["unsupported compression or encryption method"]
                    res.clear()
                    res["skip"] = why + (": " + first[0][:100] if first else "")
                    log("  %-8s %s" % (tool, res["skip"]))
                    remove(out)
                    continue
            res["wall"].append(wall)
            res["cpu"].append(cpu)
            res["peak"].append(peak)
            remove(out)
        if run == 0 and budget is not None:
            fit = int(budget / max(time.perf_counter() - started, 1e-3))
            if fit < runs:
                runs = max(MIN_RUNS, fit)
                log("  %d runs fit in the time left for this workload" % runs)
        log("  run %d/%d done" % (run + 1, runs))
        run += 1
    return results


# ---------------------------------------------------------------------------
# Tables

def median(xs):
    return statistics.median(xs) if xs else float("nan")


def summarize(results, unpacked):
    rows = {}
    for tool, res in results.items():
        if "skip" in res or not res["wall"]:
            rows[tool] = None
            continue
        wall = median(res["wall"])
        rows[tool] = {"wall": wall, "cpu": median(res["cpu"]), "mbs": unpacked / wall / 1e6,
                      "peak": median(res["peak"]) / 1024.0, "n": len(res["wall"])}
    return rows


def render_table(key_, title, facts, archive_bytes, rows, skips, runs, markdown):
    vt = rows.get("vtunzip")
    head = "%s: %s; %d files, %.1f MiB unpacked, archive %.1f MiB" % (
        key_, title, facts["files"], facts["bytes"] / MIB, archive_bytes / MIB)
    lines = []
    one = rows.get(ONE)
    cols = ["tool", "runs", "wall s (median)", "CPU s (median)", "MB/s", "peak RSS MiB",
            "vtunzip/peer wall (%d workers)" % THREADS[0], "vtunzip/peer CPU", "vtunzip/peer wall (1 worker)"]
    if markdown:
        lines.append("**%s**" % head)
        lines.append("")
        lines.append("| " + " | ".join(cols) + " |")
        lines.append("|" + "---|" * len(cols))
    else:
        lines.append("== " + head)
        lines.append("%-8s %4s %10s %9s %8s %9s %12s %12s %12s" % (
            "tool", "runs", "wall s", "CPU s", "MB/s", "peak MiB", "vt/peer wall", "vt/peer CPU", "vt-1/peer"))
    for tool, row in rows.items():
        if row is None:
            why = skips.get(tool, "not run")
            lines.append(("| %s | - | %s | | | | | | |" if markdown else "%-8s    - %s") % (tool, why))
            continue
        if tool in (ONE, "vtunzip") or vt is None:
            rw = rc = "-"
        else:
            rw = "%.2f" % (vt["wall"] / row["wall"])
            rc = "%.2f" % (vt["cpu"] / row["cpu"]) if row["cpu"] > 0 else "-"
        r1 = "%.2f" % (one["wall"] / row["wall"]) if one is not None and tool not in (ONE, "vtunzip") else "-"
        vals = (tool, row["n"], row["wall"], row["cpu"], row["mbs"], row["peak"], rw, rc, r1)
        if markdown:
            lines.append("| %s | %d | %.3f | %.3f | %.1f | %.1f | %s | %s | %s |" % vals)
        else:
            lines.append("%-8s %4d %10.3f %9.3f %8.1f %9.1f %12s %12s %12s" % vals)
    return lines


# What each workload must show, as (description, check(vt, peers) -> (met, detail)).
def fastest(peers):
    live = {t: r for t, r in peers.items() if r is not None}
    if not live:
        return None, None
    t = min(live, key=lambda k: live[k]["wall"])
    return t, live[t]


def target_faster_than_all(vt, peers):
    live = {t: r for t, r in peers.items() if r is not None}
    if not live:
        return None, "no peer ran"
    worst = max(vt["wall"] / r["wall"] for r in live.values())
    t, r = fastest(peers)
    return worst < 1.0, "%.2f x the fastest peer (%s)" % (vt["wall"] / r["wall"], t)


def target_within(limit, names=None, label=None):
    def check(vt, peers):
        chosen = {t: r for t, r in peers.items() if r is not None and (names is None or t in names)}
        if not chosen:
            return None, "no peer ran"
        if names is None:
            t, r = fastest(chosen)
            ratio = vt["wall"] / r["wall"]
            return ratio <= limit, "%.2f x the fastest peer (%s)" % (ratio, t)
        ratios = {t: vt["wall"] / r["wall"] for t, r in chosen.items()}
        worst = max(ratios.values())
        return worst <= limit, ", ".join("%.2f x %s" % (v, t) for t, v in ratios.items())
    return check


def target_faster_than(name):
    def check(vt, peers):
        r = peers.get(name)
        if r is None:
            return None, "%s did not run" % name
        ratio = vt["wall"] / r["wall"]
        return ratio < 1.0, "%.2f x %s" % (ratio, name)
    return check


# With every core at work (the goals hold for 2 workers on a 2-core machine).
TARGETS = {
    "deflate": ("within 0.5 x the fastest peer", target_within(0.5)),
    "deflate64": ("within 0.5 x the fastest peer", target_within(0.5)),
    "small": ("within 0.5 x the fastest peer", target_within(0.5)),
    "cipher": ("within 0.5 x the fastest peer", target_within(0.5)),
    "stored": ("within 0.8 x the fastest peer", target_within(0.8)),
    "aes": ("within 0.5 x the fastest peer", target_within(0.5)),
    "bzip2": ("within 0.7 x 7-Zip", target_within(0.7, names=("7zz",))),
}


# ---------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vtunzip", default=os.environ.get("VTUNZIP", str(REPO / "build/perf/tools/vtunzip")))
    ap.add_argument("--scratch", default=str(REPO / "build/bench-harness"),
                    help="where trees, archives and outputs go (default build/bench-harness)")
    ap.add_argument("--results", default=None, help="results file (default SCRATCH/results.txt, and .md)")
    ap.add_argument("--scale", type=float, default=1.0, help="payload size factor (1.0: about 200 MiB)")
    ap.add_argument("--runs", type=int, default=None, help="runs per tool and workload (default 5; bzip2 3)")
    ap.add_argument("--only", default=None, help="comma-separated workloads: " + ",".join(w[0] for w in WORKLOADS))
    ap.add_argument("--tools", default=",".join(TOOLS), help="comma-separated tools (vtunzip always runs)")
    ap.add_argument("--baseline", default=None, metavar="VTUNZIP",
                    help="another vtunzip build, run alongside as %s (a before/after in one run)" % BASELINE)
    ap.add_argument("--threads", type=int, default=None,
                    help="workers vtunzip runs with (default: its own choice, one per processor available); "
                         "unless 1, vtunzip also runs with one worker as %s" % ONE)
    ap.add_argument("--quick", action="store_true", help="scale 0.2 and 3 runs: a smoke test")
    ap.add_argument("--budget", type=float, default=480.0,
                    help="seconds for all measuring (default 480); a workload whose runs would not fit "
                         "its share makes fewer, at least %d" % MIN_RUNS)
    ap.add_argument("--fresh", action="store_true", help="make trees and archives again")
    ap.add_argument("--prepare", action="store_true", help="only make the trees and archives")
    args = ap.parse_args()

    if args.quick:
        args.scale = min(args.scale, 0.2)
        args.runs = args.runs or 3
    scratch = Path(args.scratch).resolve()
    scratch.mkdir(parents=True, exist_ok=True)
    if args.scale != 1.0 and args.scratch == str(REPO / "build/bench-harness"):
        scratch = scratch / ("scale-%g" % args.scale)
        scratch.mkdir(parents=True, exist_ok=True)
    results_txt = Path(args.results) if args.results else scratch / "results.txt"
    results_md = results_txt.with_suffix(".md")

    def log(msg):
        print(msg, flush=True)

    vtunzip = str(Path(args.vtunzip).resolve())
    if not os.access(vtunzip, os.X_OK):
        sys.exit("run.py: no vtunzip at %s; build it (see bench/harness/run.sh) or pass --vtunzip" % vtunzip)
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("run.py: GNU time (/usr/bin/time) is missing; run scripts/install-deps.sh")
    tools = ["vtunzip"] + [t for t in args.tools.split(",") if t and t not in VTUNZIPS]
    missing = [t for t in tools[1:] if shutil.which(t) is None]
    for t in missing:
        log("peer %s not installed (scripts/install-deps.sh installs it); left out" % t)
    tools = [t for t in tools if t not in missing]
    THREADS[0] = max(1, args.threads) if args.threads else len(os.sched_getaffinity(0))
    THREADS[1] = ["--threads", str(THREADS[0])] if args.threads else []
    if THREADS[0] > 1:
        tools.insert(1, ONE)
    programs = {"vtunzip": vtunzip}
    if args.baseline:
        programs[BASELINE] = str(Path(args.baseline).resolve())
        if not os.access(programs[BASELINE], os.X_OK):
            sys.exit("run.py: no baseline vtunzip at %s" % programs[BASELINE])
        tools.insert(1, BASELINE)
    wanted = [w[0] for w in WORKLOADS]
    if args.only:
        wanted = [w for w in args.only.split(",") if w]
        unknown = set(wanted) - {w[0] for w in WORKLOADS}
        if unknown:
            sys.exit("run.py: unknown workload(s) %s" % ",".join(sorted(unknown)))

    started = time.perf_counter()
    stamp = prepare(scratch, args.scale, args.fresh, wanted, log)
    log("workloads ready after %.1f s" % (time.perf_counter() - started))
    if args.prepare:
        return 0

    text_out, md_out, verdicts = [], [], []
    measuring = time.perf_counter()
    header = ("vtunzip x (%d workers; %s: 1) against its peers; medians of alternating runs; "
              "MB/s = unpacked bytes / wall / 10^6" % (THREADS[0], ONE))
    text_out += [header, "vtunzip: " + vtunzip] + (["%s: %s" % (BASELINE, programs[BASELINE])]
                                                    if BASELINE in programs else []) + [""]
    md_out += [header, ""]
    for key_, title, tree, _, default_runs, encrypted in WORKLOADS:
        if key_ not in wanted:
            continue
        archive = scratch / "archives" / (key_ + ".zip")
        if key_ not in stamp["archives"] or not archive.exists():
            log("== %s: archive missing, skipped" % key_)
            continue
        facts = stamp["trees"][tree]
        password = PASSWORD if encrypted else None
        runs = args.runs or default_runs
        wl_tools = list(tools)
        skips = {}
        if key_ in ("aes", "bzip2"):
            check = subprocess.run([vtunzip, "t", "-q"] + (["-p", password] if password else []) + [str(archive)],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if check.returncode != 0:
                line = "%s: pending (vtunzip t exits %d)" % (key_, check.returncode)
                log("== " + line)
                text_out += ["== " + line, ""]
                md_out += ["**%s**" % line, ""]
                verdicts.append((key_, TARGETS[key_][0], "pending", "vtunzip does not handle it yet"))
                continue
        log("== %s: %s (%d runs)" % (key_, title, runs))
        t0 = time.perf_counter()
        left = [w[0] for w in WORKLOADS if w[0] in wanted]
        left = left[left.index(key_):]
        budget = None
        if not args.runs:
            budget = max(0.0, args.budget - (t0 - measuring)) / len(left)
        results = bench_workload(key_, archive, facts, wl_tools, runs, programs, password, scratch, budget, log)
        for t, r in results.items():
            if "skip" in r:
                skips[t] = "skipped: " + r["skip"]
        rows = summarize(results, facts["bytes"])
        abytes = stamp["archives"][key_]["bytes"]
        table = render_table(key_, title, facts, abytes, rows, skips, runs, False)
        log("\n".join(table))
        log("  (%.1f s)" % (time.perf_counter() - t0))
        text_out += table + [""]
        md_out += render_table(key_, title, facts, abytes, rows, skips, runs, True) + [""]
        vt = rows.get("vtunzip")
        goal, check = TARGETS[key_]
        if vt is None:
            verdicts.append((key_, goal, "NOT MET", "vtunzip failed: " + skips.get("vtunzip", "")))
        else:
            met, detail = check(vt, {t: r for t, r in rows.items() if t not in VTUNZIPS})
            verdicts.append((key_, goal, "n/a" if met is None else ("met" if met else "NOT MET"), detail))

    lines = ["Targets (wall-time ratios vtunzip/peer of this run):"]
    for key_, goal, verdict, detail in verdicts:
        lines.append("  %-10s %-34s %-8s %s" % (key_, goal, verdict, detail))
    total = time.perf_counter() - started
    lines.append("")
    lines.append("harness time %.0f s" % total)
    log("")
    log("\n".join(lines))
    text_out += lines
    md_out += ["| workload | target | verdict | ratio |", "|---|---|---|---|"]
    md_out += ["| %s | %s | %s | %s |" % v for v in verdicts]
    results_txt.parent.mkdir(parents=True, exist_ok=True)
    results_txt.write_text("\n".join(text_out) + "\n")
    results_md.write_text("\n".join(md_out) + "\n")
    log("tables written to %s and %s" % (results_txt, results_md))
    remove(scratch / "out")
    return 0


if __name__ == "__main__":
    sys.exit(main())
