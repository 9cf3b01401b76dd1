#!/usr/bin/env bash
# Runs the built vtunzip as a user would, on archives made here with Info-ZIP
# zip and on one archive of the shared corpus.
#
#   vtunzip_cli_test.sh VTUNZIP CORPUS_DIR PENDING_FEATURES_FILE [cli|installer]
#
# cli        command line, exit codes, listing, extraction options, passwords,
#            behaviour on and off a terminal
# installer  an archive shaped like the setup program's payload (stored folder
#            entries, deflated and encrypted files)
# messages   broken archives, each with the line vtunzip must print about it
# passwords  one non-ASCII password given every way, on archives made with it
#            by zip and bsdtar and on one from an MS-DOS host
# directory  central directories broken, cut short or miscounted: the entries
#            recovered from local headers, the report and the exit status
# volumes    split sets made by zip -s: any volume given, the volume column of
#            l, missing and cut volumes on and off a terminal
# "A && pass || fail" is safe here: pass always succeeds.
# shellcheck disable=SC2015
set -u

VTUNZIP=$(realpath "$1")
CORPUS=$2
PENDING=$3
GROUP=${4:-cli}

work=$(mktemp -d "${TMPDIR:-/tmp}/vtunzip-test.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }
show_output() {
  sed 's/^/    | /' "$work/stdout" "$work/stderr" | head -n 20
}

# Runs vtunzip off a terminal (stdin from /dev/null, output to files).
run() {
  "$VTUNZIP" "$@" </dev/null >"$work/stdout" 2>"$work/stderr"
  rc=$?
}

expect_rc() {
  local want=$1 what=$2
  if [[ $rc -eq $want ]]; then
    pass "$what"
  else
    fail "$what: exit status $rc, expected $want"
    show_output
  fi
}

expect_in() {  # expect_in FILE TEXT WHAT
  if grep -qF -- "$2" "$1"; then pass "$3"; else
    fail "$3: '$2' not in $(basename "$1")"
    show_output
  fi
}

expect_not_in() {
  if grep -qF -- "$2" "$1"; then
    fail "$3: '$2' found in $(basename "$1")"
    show_output
  else pass "$3"; fi
}

same_file() {  # same_file EXPECTED ACTUAL WHAT
  if [[ -f $2 ]] && cmp -s "$1" "$2"; then pass "$3"; else fail "$3: $2 missing or different"; fi
}

absent() {
  if [[ -e $1 ]]; then fail "$2: $1 exists"; else pass "$2"; fi
}

is_pending() { grep -qx -- "$1" "$PENDING"; }

# Runs a command on a pseudo-terminal, answering prompts in turn: each time the
# output shows the next PROMPT, ANSWER is typed. The screen lands in $work/screen.
on_terminal() {  # on_terminal [PROMPT ANSWER]... -- CMD...
  python3 "$work/pty_drive.py" "$work/screen" "$@"
  rc=$?
}

# The listing's rows as "name|unpacked|packed|date time|crc|encryption".
listing_rows() { python3 "$work/listing_rows.py" <"$1"; }
# The same facts from the peer unzip, in central directory order.
peer_rows() { unzip -Z -v "$1" | python3 "$work/peer_rows.py"; }

write_helpers() {
  cat >"$work/pty_drive.py" <<'PY'
import os, pty, select, signal, sys, time
screen, rest = sys.argv[1], sys.argv[2:]
sep = rest.index("--")
pairs = [(rest[i].encode(), rest[i + 1].encode()) for i in range(0, sep, 2)]
cmd = rest[sep + 1:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(cmd[0], cmd)
buf, seen, deadline = b"", 0, time.time() + 60
while time.time() < deadline:
    if not select.select([fd], [], [], 0.2)[0]:
        continue
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    buf += data
    if pairs and pairs[0][0] in buf[seen:]:
        seen = buf.rindex(pairs[0][0]) + len(pairs[0][0])
        os.write(fd, pairs.pop(0)[1] + b"\n")
else:
    os.kill(pid, signal.SIGKILL)
_, status = os.waitpid(pid, 0)
open(screen, "wb").write(buf)
sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 99)
PY
  cat >"$work/listing_rows.py" <<'PY'
import re, sys
row = re.compile(r"^\s*(\d+)\s+(\d+)\s+(-?\d+%)\s+(.+?)\s+(\d{4}-\d\d-\d\d \d\d:\d\d)\s+([0-9a-f]{8})\s+(\S+)\s+(.*)$")
for line in sys.stdin:
    m = row.match(line.rstrip("\n"))
    if m:
        print("|".join([m.group(8), m.group(1), m.group(2), m.group(5), m.group(6), m.group(7)]))
PY
  cat >"$work/peer_rows.py" <<'PY'
import re, sys, time
rows, cur, want_name = [], None, False
for line in sys.stdin:
    line = line.rstrip("\n")
    if re.match(r"^Central directory entry #\d+:", line):
        cur = {}
        rows.append(cur)
        want_name = True
        continue
    if cur is None:
        continue
    if want_name:
        if line.strip() and not line.startswith("---") and not line.strip().startswith("There are an extra"):
            cur["name"] = line.strip()
            want_name = False
        continue
    m = re.match(r"^\s+([^:]+?):\s+(.*)$", line)
    if m and m.group(1) not in cur:
        cur[m.group(1)] = m.group(2).strip()
for r in rows:
    when = time.strptime(r["file last modified on (DOS date/time)"], "%Y %b %d %H:%M:%S")
    crypt = "none" if r["file security status"] == "not encrypted" else "ZipCrypto"
    print("|".join([r["name"], r["uncompressed size"].split()[0], r["compressed size"].split()[0],
                    time.strftime("%Y-%m-%d %H:%M", when), r["32-bit CRC value (hex)"].zfill(8), crypt]))
PY
}

make_tree() {
  local t=$1
  mkdir -p "$t/docs" "$t/sub/deep" "$t/empty"
  printf 'alpha\n' >"$t/a.txt"
  seq 1 3000 >"$t/docs/readme.txt"
  printf '# notes\n' >"$t/docs/notes.md"
  printf 'beta\n' >"$t/sub/a.txt"
  head -c 3000000 /dev/urandom >"$t/sub/deep/big.bin"
}

cli_tests() {
  local tree=$work/tree
  make_tree "$tree"
  (cd "$tree" && zip -q -r -0 "$work/stored.zip" . && zip -q -r -0 -P 'S3cret pw' "$work/enc.zip" a.txt docs) ||
    { fail "zip could not build the fixtures"; return; }

  # --- usage --------------------------------------------------------------
  local -a usage_cases=(
    ""
    "q $work/stored.zip"
    "x"
    "x $work/stored.zip -Z"
    "x $work/stored.zip -d"
    "x $work/stored.zip -o -n"
    "x $work/stored.zip -p pw --password-file $work/pw.txt"
    "l $work/stored.zip docs/*"
    "l $work/stored.zip -p pw"
    "t $work/stored.zip -d $work/out"
    "t $work/stored.zip -j"
    "x $work/stored.zip --oem-codepage 99999"
    "x $work/stored.zip --oem-codepage abc"
    "x $work/stored.zip --bogus"
  )
  local c
  set -f  # split the cases into words, but leave their masks unexpanded
  for c in "${usage_cases[@]}"; do
    # shellcheck disable=SC2086
    run $c
    expect_rc 3 "usage error: vtunzip $c"
    expect_in "$work/stderr" "--help" "usage error points to --help: vtunzip $c"
  done
  set +f
  run --help
  expect_rc 0 "--help"
  expect_in "$work/stdout" "Exit status" "--help explains the exit status"
  run --version
  expect_rc 0 "--version"
  expect_in "$work/stdout" "vtunzip " "--version names the program"

  # --- archives that cannot be read ------------------------------------------
  printf 'this is not an archive, only some text that is long enough\n' >"$work/text.zip"
  local cmd
  for cmd in l t x; do
    if [[ $cmd == x ]]; then run x "$work/missing.zip" -d "$work/never"; else run "$cmd" "$work/missing.zip"; fi
    expect_rc 2 "$cmd on a missing archive"
    expect_in "$work/stderr" "missing.zip" "$cmd names the missing archive"
    run "$cmd" "$work/text.zip"
    expect_rc 2 "$cmd on a file that is not an archive"
  done
  absent "$work/never" "nothing is created for a missing archive"
  run l "$work/tree"
  expect_rc 2 "l on a folder"

  # --- listing ---------------------------------------------------------------
  local known=$CORPUS/tools/infozip-store.zip
  if [[ -f $known ]]; then
    run l "$known"
    expect_rc 0 "l on a corpus archive"
    listing_rows "$work/stdout" >"$work/got"
    peer_rows "$known" >"$work/want"
    if diff -u "$work/want" "$work/got" >"$work/diff"; then pass "listing matches the peer: names, sizes, CRC, encryption"; else
      fail "listing differs from the peer"
      head -n 20 "$work/diff"
    fi
    python3 -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    if r["archive"] == "tools/infozip-store.zip":
        print("\n".join(e["name"] for e in r["entries"]))
' "$CORPUS/manifest.jsonl" >"$work/want_names"
    cut -d'|' -f1 "$work/got" >"$work/got_names"
    if cmp -s "$work/want_names" "$work/got_names"; then pass "listing shows the manifest's names in order, '/' separated"; else
      fail "listing names differ from the manifest"
      diff "$work/want_names" "$work/got_names" | head
    fi
    local n
    n=$(wc -l <"$work/want_names")
    expect_in "$work/stdout" "$n entries" "listing ends with a totals line"
  else
    fail "corpus archive $known not found"
  fi
  run l "$work/enc.zip"
  listing_rows "$work/stdout" >"$work/got"
  peer_rows "$work/enc.zip" >"$work/want"
  if diff -u "$work/want" "$work/got" >"$work/diff"; then pass "listing shows ZipCrypto entries"; else
    fail "listing of an encrypted archive differs from the peer"
    head -n 20 "$work/diff"
  fi

  # --- test ----------------------------------------------------------------
  run t "$work/stored.zip"
  expect_rc 0 "t on a sound archive"
  expect_in "$work/stdout" "No errors detected" "t reports success"
  # Flip one byte of a stored file's data: its CRC check must fail, by name.
  python3 -c '
import sys
data = bytearray(open(sys.argv[1], "rb").read())
i = data.index(b"2999\n3000\n")
data[i] ^= 0x01
open(sys.argv[2], "wb").write(bytes(data))
' "$work/stored.zip" "$work/bad.zip"
  run t "$work/bad.zip"
  expect_rc 1 "t on an archive with a damaged entry"
  expect_in "$work/stderr" "docs/readme.txt: File fails CRC check" "t names the damaged entry and the message"
  expect_in "$work/stdout" "1 of " "t summary counts the failure"

  # --- extraction ---------------------------------------------------------------
  local out=$work/x1/new/deeper
  run x "$work/stored.zip" -d "$out"
  expect_rc 0 "x -d into a folder that does not exist yet"
  for f in a.txt docs/readme.txt docs/notes.md sub/a.txt sub/deep/big.bin; do
    same_file "$tree/$f" "$out/$f" "x -d extracts $f"
  done
  [[ -d $out/empty ]] && pass "x creates stored empty folders" || fail "x did not create empty/"
  expect_not_in "$work/stderr" $'\r' "off a terminal there is no progress bar"

  # A relative -d is taken against the current folder, not the archive's.
  mkdir -p "$work/cwd"
  (cd "$work/cwd" && "$VTUNZIP" x "$work/stored.zip" -q -d rel/out docs/notes.md </dev/null >"$work/stdout" 2>"$work/stderr")
  rc=$?
  expect_rc 0 "x with a relative -d"
  same_file "$tree/docs/notes.md" "$work/cwd/rel/out/docs/notes.md" "relative -d lands under the current folder"
  [[ -s $work/stdout ]] && fail "-q still printed: $(head -n 2 "$work/stdout")" || pass "-q prints nothing on success"

  out=$work/x2
  run x "$work/stored.zip" -d "$out" 'docs/*'
  expect_rc 0 "x with a folder mask"
  same_file "$tree/docs/readme.txt" "$out/docs/readme.txt" "folder mask selects docs/readme.txt"
  absent "$out/a.txt" "folder mask leaves out a.txt"

  out=$work/x3
  run x "$work/stored.zip" -d "$out" a.txt
  expect_rc 0 "x with a bare name mask"
  same_file "$tree/sub/a.txt" "$out/sub/a.txt" "a bare name matches in every folder"
  absent "$out/docs/notes.md" "a bare name mask leaves other files out"

  out=$work/x4
  run x "$work/stored.zip" -d "$out" -x '*.md' -x 'sub/*'
  expect_rc 0 "x with exclusions"
  same_file "$tree/docs/readme.txt" "$out/docs/readme.txt" "exclusions keep docs/readme.txt"
  absent "$out/docs/notes.md" "-x '*.md' excludes docs/notes.md"
  absent "$out/sub/deep/big.bin" "-x 'sub/*' excludes sub/deep/big.bin"
  absent "$out/sub/a.txt" "-x 'sub/*' excludes sub/a.txt"

  out=$work/x5
  run x "$work/stored.zip" -d "$out" -j -x 'sub/a.txt'
  expect_rc 0 "x -j"
  same_file "$tree/docs/readme.txt" "$out/readme.txt" "-j puts docs/readme.txt at the top"
  same_file "$tree/sub/deep/big.bin" "$out/big.bin" "-j puts sub/deep/big.bin at the top"
  if [[ -z $(find "$out" -mindepth 1 -type d) ]]; then pass "-j creates no folders"; else fail "-j created folders: $(find "$out" -mindepth 1 -type d | head -3)"; fi

  # Existing files: -n keeps, -o replaces, no option off a terminal keeps and says so.
  out=$work/x6
  mkdir -p "$out/docs"
  printf 'old\n' >"$out/a.txt"
  printf 'old notes\n' >"$out/docs/notes.md"
  run x "$work/stored.zip" -d "$out" -n
  expect_rc 0 "x -n over existing files"
  [[ $(cat "$out/a.txt") == old ]] && pass "-n keeps an existing file" || fail "-n replaced a.txt"
  same_file "$tree/docs/readme.txt" "$out/docs/readme.txt" "-n still extracts files that do not exist"
  run x "$work/stored.zip" -d "$out"
  expect_rc 0 "x over existing files off a terminal"
  [[ $(cat "$out/a.txt") == old ]] && pass "off a terminal an existing file is kept" || fail "off a terminal a.txt was replaced"
  expect_in "$work/stdout" "skipped    a.txt" "off a terminal a kept file is reported"
  expect_not_in "$work/stderr" "replace" "off a terminal nothing is asked"
  run x "$work/stored.zip" -d "$out" -o
  expect_rc 0 "x -o over existing files"
  same_file "$tree/a.txt" "$out/a.txt" "-o replaces a.txt"
  same_file "$tree/docs/notes.md" "$out/docs/notes.md" "-o replaces docs/notes.md"

  # A file where the extraction folder should be is refused, not deleted.
  printf 'keep me\n' >"$work/plain"
  run x "$work/stored.zip" -d "$work/plain"
  expect_rc 3 "-d naming an existing file"
  [[ $(cat "$work/plain") == "keep me" ]] && pass "-d never deletes a file" || fail "-d destroyed a file"

  # --- passwords --------------------------------------------------------------
  out=$work/p1
  run x "$work/enc.zip" -d "$out" -p 'S3cret pw'
  expect_rc 0 "x -p with the right password"
  same_file "$tree/docs/readme.txt" "$out/docs/readme.txt" "the right password extracts docs/readme.txt"

  printf 'S3cret pw\r\nsecond line\n' >"$work/pw.txt"
  out=$work/p2
  run x "$work/enc.zip" -d "$out" --password-file "$work/pw.txt"
  expect_rc 0 "x --password-file (first line, CRLF)"
  same_file "$tree/a.txt" "$out/a.txt" "--password-file extracts a.txt"

  out=$work/p3
  run x "$work/enc.zip" -d "$out" -p 'Wr0ng-guess'
  expect_rc 1 "x with a wrong password"
  expect_in "$work/stderr" "Invalid password" "a wrong password is reported"
  expect_not_in "$work/stdout" "Wr0ng-guess" "the password never reaches stdout"
  expect_not_in "$work/stderr" "Wr0ng-guess" "the password never reaches stderr"
  if [[ -f $out/docs/readme.txt ]] && cmp -s "$tree/docs/readme.txt" "$out/docs/readme.txt"; then
    fail "a wrong password still produced the right content"
  else pass "a wrong password extracts nothing usable"; fi

  run t "$work/enc.zip" -p 'Wr0ng-guess'
  expect_rc 1 "t with a wrong password"

  out=$work/p4
  run x "$work/enc.zip" -d "$out"
  expect_rc 1 "x of an encrypted archive without a password, off a terminal"
  expect_in "$work/stderr" "no password given" "the missing password is explained"
  expect_not_in "$work/stderr" "Password for" "off a terminal no password is asked for"

  # --- on a terminal --------------------------------------------------------------
  out=$work/tty1
  on_terminal "Password for" 'S3cret pw' -- "$VTUNZIP" x "$work/enc.zip" -d "$out"
  expect_rc 0 "on a terminal the password is asked for and accepted"
  expect_in "$work/screen" "Password for" "the password prompt appears"
  expect_not_in "$work/screen" "S3cret" "the typed password is not echoed"
  same_file "$tree/docs/readme.txt" "$out/docs/readme.txt" "the typed password extracts docs/readme.txt"

  out=$work/tty2
  on_terminal -- "$VTUNZIP" x "$work/stored.zip" -d "$out" sub/deep/big.bin
  expect_rc 0 "x on a terminal"
  if grep -qaE $'\r *[0-9]+% \\[[#-]+\\] file +[0-9]+%' "$work/screen"; then pass "on a terminal a progress bar is drawn"; else
    fail "no progress bar on the terminal"
    od -c "$work/screen" | head -n 8
  fi

  mkdir -p "$work/tty3"
  printf 'old\n' >"$work/tty3/a.txt"
  on_terminal "[r]ename: " r "new name: " renamed.txt -- "$VTUNZIP" x "$work/stored.zip" -d "$work/tty3" a.txt -x 'sub/*'
  expect_rc 0 "renaming on a terminal"
  expect_in "$work/screen" "replace a.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename" "on a terminal the overwrite question appears"
  [[ $(cat "$work/tty3/a.txt") == old ]] && pass "rename keeps the existing file" || fail "rename replaced a.txt"
  same_file "$tree/a.txt" "$work/tty3/renamed.txt" "rename writes the entry under the new name, beside the old"

  mkdir -p "$work/tty4"
  printf 'old\n' >"$work/tty4/a.txt"
  on_terminal "[r]ename: " y -- "$VTUNZIP" x "$work/stored.zip" -d "$work/tty4" a.txt -x 'sub/*'
  expect_rc 0 "answering y on a terminal"
  same_file "$tree/a.txt" "$work/tty4/a.txt" "answering y replaces the file"

  bomb_tests
}

# Archives made to fill the disk, written byte by byte (no tool makes them).
write_bomb_maker() {
  cat >"$work/make_bombs.py" <<'PY'
import random, struct, sys, zlib

def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

def archive(path, entries):
    """entries: dicts with name, packed, method, crc, size; 'shares' points a
    directory record at an earlier entry's local header instead of its own."""
    out, central, offsets = bytearray(), bytearray(), []
    for e in entries:
        name = e["name"].encode()
        if "shares" in e:
            offset, s = offsets[e["shares"]], entries[e["shares"]]
            e = dict(s, name=e["name"])
        else:
            offset = len(out)
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, e["method"], 0, 0x5A21,
                               e["crc"], len(e["packed"]), e["size"], len(name), 0) + name + e["packed"]
        offsets.append(offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, e["method"], 0, 0x5A21,
                               e["crc"], len(e["packed"]), e["size"], len(name), 0, 0, 0, 0, 0x20, offset) + name
    start = len(out)
    out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    open(path, "wb").write(out)

def entry(name, plain, method=8, size=None, crc_of=None):
    packed = deflate(plain) if method == 8 else plain
    return {"name": name, "packed": packed, "method": method, "size": len(plain) if size is None else size,
            "crc": zlib.crc32(plain if crc_of is None else crc_of)}

work = sys.argv[1]
rng = random.Random(5)
text = "".join(rng.choice(["alpha ", "bravo ", "charlie ", "delta\n"]) for _ in range(200000)).encode()
zeros = bytes(4 << 20)
archive(work + "/overlap.zip", [entry("bomb0.bin", zeros)] + [{"name": "bomb%d.bin" % i, "shares": 0} for i in range(1, 10)])
archive(work + "/overlong.zip", [entry("liar.txt", text, size=1000, crc_of=text[:1000]), entry("good.txt", text[:5000])])
archive(work + "/ratio.zip", [entry("text.txt", text), entry("zeros.bin", zeros)])
archive(work + "/names.zip", [entry("esc\x1b[31mred.txt", b"red"), entry("fine.txt", b"fine")])
PY
}

bomb_tests() {
  write_bomb_maker
  python3 "$work/make_bombs.py" "$work" || { fail "the bomb archives could not be made"; return; }

  local out=$work/b1
  run x "$work/overlap.zip" -d "$out"
  expect_rc 2 "x refuses entries that share compressed data"
  expect_in "$work/stderr" "refused: entries share compressed data" "the refusal says why"
  expect_in "$work/stderr" "--allow-overlap" "the refusal names the option that lifts it"
  if [[ -z $(find "$out" -type f 2>/dev/null) ]]; then pass "a refused archive writes nothing"; else
    fail "a refused archive wrote $(find "$out" -type f | wc -l) files"
  fi
  run t "$work/overlap.zip"
  expect_rc 2 "t refuses entries that share compressed data"
  expect_not_in "$work/stdout" "No errors detected" "t claims no success for a refused archive"
  run x "$work/overlap.zip" -d "$work/b2" --allow-overlap
  expect_rc 0 "--allow-overlap extracts them"
  [[ $(find "$work/b2" -type f | wc -l) -eq 10 ]] && pass "--allow-overlap writes every entry" ||
    fail "--allow-overlap wrote $(find "$work/b2" -type f | wc -l) files, not 10"

  out=$work/b3
  run x "$work/overlong.zip" -d "$out"
  expect_rc 1 "x stops an entry past its declared size"
  expect_in "$work/stderr" "liar.txt: Max file size exceeded (more than the declared 1000 bytes)" \
    "the stopped entry is named with its declared size"
  absent "$out/liar.txt" "a stopped entry leaves no file"
  run x "$work/overlong.zip" -d "$work/b3k" --keep-broken
  [[ $(stat -c %s "$work/b3k/liar.txt" 2>/dev/null) == 1000 ]] &&
    pass "--keep-broken: the stopped entry holds its declared 1000 bytes" ||
    fail "liar.txt is $(stat -c %s "$work/b3k/liar.txt" 2>/dev/null) bytes, not 1000"
  [[ -f $out/good.txt ]] && pass "the next entry is still extracted" || fail "good.txt missing after the stopped entry"
  run t "$work/overlong.zip"
  expect_rc 1 "t stops an entry past its declared size"
  run x "$work/overlong.zip" -d "$work/b4" --no-size-check
  expect_rc 0 "--no-size-check lets the entry through (its CRC covers the declared bytes)"

  run x "$work/ratio.zip" -d "$work/b5" --max-ratio 100
  expect_rc 1 "--max-ratio stops an entry that expands too much"
  expect_in "$work/stderr" "zeros.bin: Max file size exceeded (more than 100 times its compressed size)" \
    "--max-ratio names the entry and the limit"
  [[ -f $work/b5/text.txt ]] && pass "--max-ratio leaves other entries alone" || fail "text.txt missing under --max-ratio"
  run x "$work/ratio.zip" -d "$work/b6"
  expect_rc 0 "without --max-ratio there is no ratio limit"

  run x "$work/stored.zip" -d "$work/b7" --max-total-size 1M
  expect_rc 1 "--max-total-size stops the run"
  expect_in "$work/stderr" "output limit of 1048576 bytes (--max-total-size)" "the stop names the limit"
  local total
  total=$(find "$work/b7" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  ((total <= 1048576)) && pass "--max-total-size keeps the output at or under the limit ($total bytes)" ||
    fail "--max-total-size let $total bytes out"
  run x "$work/stored.zip" -d "$work/b8" --max-total-size=2g --max-ratio=1000
  expect_rc 0 "limits above what the archive needs change nothing"

  run x "$work/names.zip" -d "$work/b9"
  expect_rc 1 "a name with a control character is refused"
  if grep -q $'\x1b' "$work/stdout" "$work/stderr"; then fail "an escape character from a name reached the output"; else
    pass "control characters of names never reach the terminal"
  fi
  [[ -f $work/b9/fine.txt ]] && pass "the entry after a refused name is extracted" || fail "fine.txt missing"
  run l "$work/names.zip"
  if grep -q $'\x1b' "$work/stdout"; then fail "an escape character from a name reached the listing"; else
    pass "the listing shows control characters of names as '?'"
  fi
  expect_in "$work/stdout" "esc?[31mred.txt" "the listing still shows the rest of such a name"

  local bad
  for bad in "--max-total-size 10X" "--max-total-size 0" "--max-total-size=-5" "--max-ratio 0" "--max-ratio 1.5" \
    "--allow-overlap=yes" "--threads 0" "--threads 257" "--threads two" "--threads"; do
    # shellcheck disable=SC2086
    run x "$work/stored.zip" -d "$work/never" $bad
    expect_rc 3 "usage error: $bad"
  done
  run l "$work/stored.zip" --max-ratio 5
  expect_rc 3 "limits do not apply to l"
  run l "$work/stored.zip" --threads 2
  expect_rc 3 "--threads does not apply to l"
  run --help
  for opt in --max-total-size --max-ratio --allow-overlap --no-size-check --threads; do
    expect_in "$work/stdout" "$opt" "--help explains $opt"
  done
}

installer_tests() {
  # Shaped like the setup program's payload: top folders stored as entries,
  # files deflated and encrypted with the traditional cipher.
  local tree=$work/inst pw='Kv-payload-7'
  mkdir -p "$tree/Program/lang" "$tree/Docs"
  seq 1 20000 >"$tree/Program/app.dat"
  for l in en de ru; do yes "language $l" | head -n 500 >"$tree/Program/lang/$l.txt"; done
  yes 'Read me first.' | head -n 200 >"$tree/Docs/readme.txt"
  (cd "$tree" && zip -q -r -e -P "$pw" "$work/payload.zip" Program Docs) || {
    fail "zip could not build the payload"
    return
  }
  run l "$work/payload.zip"
  expect_rc 0 "l on the installer-like archive"
  listing_rows "$work/stdout" >"$work/got"
  peer_rows "$work/payload.zip" >"$work/want"
  if diff -u "$work/want" "$work/got" >"$work/diff"; then
    pass "every entry listed in directory order, folders unencrypted, files ZipCrypto"
  else
    fail "listing of the installer-like archive differs from the peer"
    head -n 20 "$work/diff"
  fi
  if grep -q '/|.*|none$' "$work/got" && ! grep '/|' "$work/got" | grep -qv '|none$' &&
    ! grep -v '/|' "$work/got" | grep -qv '|ZipCrypto$'; then
    pass "folder entries show no encryption, file entries ZipCrypto"
  else fail "encrypted state wrong in the listing"; fi

  # Extraction needs the inflate decoder. While "deflate" is a pending
  # feature this expectation is reported, not enforced.
  local out=$work/inst-out
  run x "$work/payload.zip" -d "$out" -p "$pw"
  local got_rc=$rc ok=yes f
  for f in Program/app.dat Program/lang/en.txt Program/lang/de.txt Program/lang/ru.txt Docs/readme.txt; do
    cmp -s "$tree/$f" "$out/$f" || ok=no
  done
  if [[ $got_rc -eq 0 && $ok == yes ]]; then
    pass "the installer-like archive extracts with its password"
    is_pending deflate && echo "note: deflated entries extract now; take 'deflate' out of $(basename "$PENDING")"
  elif is_pending deflate; then
    echo "PENDING: deflated entries do not extract yet (exit $got_rc); enforced once 'deflate' leaves $(basename "$PENDING")"
  else
    fail "the installer-like archive did not extract (exit $got_rc)"
    show_output
  fi
}

# Archives for the output rules: modes from a Unix host, broken entries.
write_output_maker() {
  cat >"$work/make_output.py" <<'PY'
import sys, zipfile

work = sys.argv[1]

def add(z, name, data, mode, system=3):
    info = zipfile.ZipInfo(name, (2024, 5, 6, 7, 8, 10))
    info.create_system = system
    info.external_attr = mode << 16 | (0x10 if name.endswith("/") else 0)
    z.writestr(info, data)

with zipfile.ZipFile(work + "/modes.zip", "w") as z:
    for name, mode in [("run.sh", 0o100755), ("plain.txt", 0o100644), ("suid.bin", 0o104755),
                       ("sgid.bin", 0o102755), ("fifo", 0o010644), ("shared/", 0o041777)]:
        add(z, name, b"" if name.endswith("/") else name.encode(), mode)

with zipfile.ZipFile(work + "/broken.zip", "w") as z:
    add(z, "good.txt", b"good\n", 0o100644)
    add(z, "broken.txt", b"x" * 820, 0o100644)
data = bytearray(open(work + "/broken.zip", "rb").read())
# Stored data: one byte of broken.txt changed after its CRC was taken.
at = data.index(b"x" * 820)
data[at + 400] ^= 0x01
open(work + "/broken.zip", "wb").write(bytes(data))

with zipfile.ZipFile(work + "/links.zip", "w") as z:
    for name in ["a.txt", "new.txt", "hl.txt", "sub/evil.txt", "good.txt"]:
        add(z, name, ("from the archive: " + name).encode(), 0o100644)
PY
}

# Where a file goes, what stands there, and what the run may change.
output_tests() {
  write_output_maker
  python3 "$work/make_output.py" "$work" || { fail "the output archives could not be made"; return; }
  umask 022

  # --- links planted in the folder (run as a user would: off a terminal) ----
  local out=$work/o1 outside=$work/outside1
  mkdir -p "$out" "$outside"
  printf 'keep\n' >"$outside/keep.txt"
  printf 'keep hl\n' >"$outside/hl.txt"
  ln -s "$outside/keep.txt" "$out/a.txt"
  ln -s "$outside/missing" "$out/new.txt"
  ln "$outside/hl.txt" "$out/hl.txt"
  ln -s "$outside" "$out/sub"
  run x "$work/links.zip" -d "$out"
  expect_rc 1 "x without -o: the folder link fails its entry"
  [[ -L $out/a.txt && -L $out/new.txt ]] && pass "links count as existing files and are kept without -o" ||
    fail "a planted link was replaced without -o"
  absent "$outside/missing" "a dangling link is not followed without -o"
  absent "$outside/evil.txt" "nothing is written through a folder link"
  expect_in "$work/stderr" "sub/evil.txt" "the refusal names the entry"
  expect_in "$work/stderr" "the folder sub is a link" "the refusal names the link"
  expect_in "$work/stderr" "--keep-directory-symlink" "the refusal names the option that follows links"
  [[ $(cat "$out/good.txt" 2>/dev/null) == "from the archive: good.txt" ]] && pass "the other entries extract" ||
    fail "good.txt was not extracted"

  run x "$work/links.zip" -d "$out" -o
  expect_rc 1 "x -o: the folder link still fails its entry"
  local f
  for f in a.txt new.txt hl.txt; do
    if [[ ! -L $out/$f && $(stat -c %h "$out/$f") == 1 && $(cat "$out/$f") == "from the archive: $f" ]]; then
      pass "x -o replaces the link at $f with a new file"
    else
      fail "x -o: $f is not a new plain file"
    fi
  done
  [[ $(cat "$outside/keep.txt") == keep && $(cat "$outside/hl.txt") == "keep hl" ]] &&
    pass "files behind links are unchanged" || fail "a file behind a link changed"
  absent "$outside/missing" "x -o does not create a dangling link's target"
  absent "$outside/evil.txt" "x -o writes nothing through a folder link"

  run x "$work/links.zip" -d "$out" -o --keep-directory-symlink
  expect_rc 0 "--keep-directory-symlink follows a folder link on purpose"
  [[ $(cat "$outside/evil.txt" 2>/dev/null) == "from the archive: sub/evil.txt" ]] &&
    pass "the followed link leads where the user made it lead" || fail "evil.txt did not land behind the link"

  # --- verified output -------------------------------------------------------
  out=$work/o2
  run x "$work/broken.zip" -d "$out"
  expect_rc 1 "a broken entry fails the run"
  absent "$out/broken.txt" "a file that failed its CRC is not kept"
  [[ -z $(find "$out" -name '.vt*') ]] && pass "no temporary file is left" || fail "a temporary file was left"
  [[ -f $out/good.txt ]] && pass "the good entry is extracted" || fail "good.txt missing"
  expect_in "$work/stderr" "File fails CRC check" "the failure is reported"
  run x "$work/broken.zip" -d "$work/o3" --keep-broken
  expect_rc 1 "--keep-broken: the broken entry still fails the run"
  [[ $(stat -c %s "$work/o3/broken.txt" 2>/dev/null) == 820 ]] && pass "--keep-broken keeps the broken file" ||
    fail "--keep-broken did not keep broken.txt"
  if command -v 7zz >/dev/null; then
    # AES: a tampered entry decrypts to other bytes and fails its code.
    printf 'secret text\n%.0s' $(seq 200) >"$work/aes-plain.txt"
    (cd "$work" && 7zz a -tzip -mm=Copy -mem=AES256 -pPW aes.zip aes-plain.txt >/dev/null) ||
      fail "7zz could not make the AES archive"
    python3 -c '
import sys
p = sys.argv[1]; d = bytearray(open(p, "rb").read()); d[200] ^= 1; open(p, "wb").write(bytes(d))' "$work/aes.zip"
    run x "$work/aes.zip" -d "$work/o4" -p PW
    expect_rc 1 "a tampered AES entry fails"
    absent "$work/o4/aes-plain.txt" "a tampered AES entry leaves no file"
    run x "$work/aes.zip" -d "$work/o5" -p PW --keep-broken
    [[ -f $work/o5/aes-plain.txt ]] && pass "--keep-broken keeps the tampered plaintext" ||
      fail "--keep-broken lost the tampered entry"
  fi

  # --- modes -----------------------------------------------------------------
  out=$work/o6
  run x "$work/modes.zip" -d "$out"
  expect_rc 0 "entries with Unix modes extract"
  local -a mode_cases=("run.sh 755 f" "plain.txt 644 f" "suid.bin 755 f" "sgid.bin 755 f" "fifo 644 f" "shared 755 d")
  local entry
  for c in "${mode_cases[@]}"; do
    read -r entry mode kind <<<"$c"
    local got type
    got=$(stat -c %a "$out/$entry" 2>/dev/null)
    type=$(stat -c %F "$out/$entry" 2>/dev/null)
    local want_type="regular file"
    [[ $kind == d ]] && want_type=directory
    type=${type/regular empty file/regular file}
    if [[ $got == "$mode" && $type == "$want_type" ]]; then
      pass "mode of $entry is $mode"
    else
      fail "$entry: mode $got ($type), expected $mode ($want_type)"
    fi
  done
  run x "$work/modes.zip" -d "$work/o7" --no-same-permissions
  expect_rc 0 "--no-same-permissions"
  [[ $(stat -c %a "$work/o7/run.sh") == 644 ]] && pass "--no-same-permissions ignores stored modes" ||
    fail "--no-same-permissions: run.sh is $(stat -c %a "$work/o7/run.sh")"

  # --- names at the system's limits -----------------------------------------
  python3 - "$work" <<'PY'
import sys, zipfile
work = sys.argv[1]
deep = "".join(chr(ord("a") + i) * 200 + "/" for i in range(21))
with zipfile.ZipFile(work + "/long.zip", "w") as z:
    z.writestr("d/" + "n" * 255, b"255")
    z.writestr("d/" + "m" * 256, b"256")
    z.writestr(deep + "f.txt", b"deep")
    z.writestr("after.txt", b"after")
PY
  out=$work/o8
  run x "$work/long.zip" -d "$out"
  expect_rc 1 "names past the system's limits fail the run"
  [[ -f $out/d/$(printf 'n%.0s' $(seq 255)) ]] && pass "a 255-byte name extracts whole" || fail "255-byte name missing"
  [[ $(find "$out" -type f | wc -l) == 2 ]] && pass "nothing is cut to fit" ||
    fail "$(find "$out" -type f | wc -l) files extracted, expected 2"
  expect_in "$work/stderr" "longer than the system allows" "an overlong name is reported as such"
}

# Marks every central record of an archive as written on an MS-DOS host.
write_dos_host_maker() {
  cat >"$work/dos_host.py" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
end = data.rindex(b"PK\x05\x06")
count, _, offset = struct.unpack_from("<HII", data, end + 10)
for _ in range(count):
    assert data[offset:offset + 4] == b"PK\x01\x02"
    data[offset + 5] = 0  # high byte of "version made by": the host
    name, extra, comment = struct.unpack_from("<HHH", data, offset + 28)
    offset += 46 + name + extra + comment
open(path, "wb").write(data)
PY
}

# One password, given each way vtunzip takes it (-p, --password-file, the
# prompt), on archives made with it by Info-ZIP zip and bsdtar (traditional
# cipher and AES), and on one from an MS-DOS host whose writer used the OEM
# code page's bytes.
password_tests() {
  export LC_ALL=C.UTF-8
  write_dos_host_maker
  local pw='Пароль-Ωμέγα' dos_pw='Пароль' src=$work/pwsrc
  mkdir -p "$src"
  printf 'first entry\n' >"$src/a.txt"
  seq 1 5000 >"$src/b.txt"
  (cd "$src" && zip -q -P "$pw" "$work/infozip.zip" a.txt b.txt &&
    bsdtar --format zip --options zip:encryption=traditional --passphrase "$pw" -cf "$work/bsdtar-zipcrypto.zip" \
      a.txt b.txt &&
    bsdtar --format zip --options zip:encryption=aes256 --passphrase "$pw" -cf "$work/bsdtar-aes256.zip" \
      a.txt b.txt &&
    zip -q -P "$(printf '%s' "$dos_pw" | iconv -f UTF-8 -t CP866)" "$work/dos866.zip" a.txt b.txt &&
    python3 "$work/dos_host.py" "$work/dos866.zip") ||
    { fail "zip, bsdtar or iconv could not build the password fixtures"; return; }

  # archive|password|extra options
  local -a archives=(
    "infozip.zip|$pw|"
    "bsdtar-zipcrypto.zip|$pw|"
    "bsdtar-aes256.zip|$pw|"
    "dos866.zip|$dos_pw|--oem-codepage 866"
  )
  local entry archive password extra route out n=0
  for entry in "${archives[@]}"; do
    IFS='|' read -r archive password extra <<<"$entry"
    printf '%s\n' "$password" >"$work/pw-file.txt"
    for route in -p --password-file prompt; do
      out=$work/pw$((n++))
      # $extra is a list of words.
      # shellcheck disable=SC2086
      case $route in
        -p) run x "$work/$archive" -d "$out" $extra -p "$password" ;;
        --password-file) run x "$work/$archive" -d "$out" $extra --password-file "$work/pw-file.txt" ;;
        prompt) on_terminal "Password for" "$password" -- "$VTUNZIP" x "$work/$archive" -d "$out" $extra ;;
      esac
      expect_rc 0 "$archive opens by $route"
      same_file "$src/a.txt" "$out/a.txt" "$archive by $route: a.txt"
      same_file "$src/b.txt" "$out/b.txt" "$archive by $route: b.txt, by the password that opened a.txt"
      if [[ $route == prompt ]]; then
        [[ $(grep -c "Password for" "$work/screen") == 1 ]] && pass "$archive: the prompt is shown once" ||
          fail "$archive: the prompt was shown $(grep -c "Password for" "$work/screen") times"
      fi
    done
  done

  # The OEM code page follows the locale, as for names.
  env LC_ALL=ru_RU.UTF-8 "$VTUNZIP" t "$work/dos866.zip" -p "$dos_pw" </dev/null >"$work/stdout" 2>"$work/stderr"
  rc=$?
  expect_rc 0 "under a Russian locale the MS-DOS archive opens with the CP866 form"
  # The same archive from a Unix host: its writer used the bytes as given, so
  # the text does not open it and those bytes do.
  local dos_bytes
  dos_bytes=$(printf '%s' "$dos_pw" | iconv -f UTF-8 -t CP866)
  (cd "$src" && zip -q -P "$dos_bytes" "$work/unix866.zip" a.txt b.txt) || { fail "zip failed"; return; }
  run t "$work/unix866.zip" -p "$dos_pw" --oem-codepage 866
  expect_rc 1 "a Unix host's entry gets no code-page form of the password"
  run t "$work/unix866.zip" -p "$dos_bytes"
  expect_rc 0 "a Unix host's entry opens with the bytes as given"
}

# Broken archives, written byte by byte: each is wrong in one way.
write_message_maker() {
  cat >"$work/make_messages.py" <<'PY'
import os, struct, sys, zlib

def zip64(*values):
    return struct.pack("<HH", 1, 8 * len(values)) + b"".join(struct.pack("<Q", v) for v in values)

def archive(path, entries):
    """entries: dicts with name, data, plain, method, and what the headers
    declare instead of the truth: packed, size, offset (the central record's
    local-header offset), shares (an earlier entry's local header and data),
    extra (both headers)."""
    out, central, offsets = bytearray(), bytearray(), []
    for e in entries:
        if "shares" in e:
            e = dict(entries[e["shares"]], name=e["name"], shares=e["shares"])
        name = e["name"].encode()
        data = e.get("data", b"")
        plain = e.get("plain", data)
        method = e.get("method", 0)
        packed, size = e.get("packed", len(data)), e.get("size", len(plain))
        extra = e.get("extra", b"")
        if "shares" in e:
            offset = offsets[e["shares"]]
        else:
            offset = len(out)
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x5A21, zlib.crc32(plain),
                               packed, size, len(name), len(extra)) + name + extra + data
        offsets.append(offset)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x5A21, zlib.crc32(plain),
                               packed, size, len(name), len(extra), 0, 0, 0, 0x20, e.get("offset", offset))
        central += name + extra
    start = len(out)
    out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), start, 0)
    open(path, "wb").write(out)

def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

os.chdir(sys.argv[1])
text = b"".join(b"line %05d of the sample text\n" % i for i in range(400))
M, ALL = 0xFFFFFFFF, 2**64 - 1
archive("into-cd.zip", [dict(name="only.txt", data=text, packed=len(text) + 40)])
archive("shared.zip", [dict(name="a.txt", data=text), dict(name="b.txt", shares=0)])
archive("past-end.zip", [dict(name="p.bin", data=b"pppp", packed=0x40000000)])
archive("zip64-max.zip", [dict(name="z.bin", data=b"zzzz", packed=M, size=M, extra=zip64(ALL, ALL))])
archive("size-max.zip", [dict(name="z.bin", data=b"zzzz", packed=M, size=M, extra=zip64(ALL, 4))])
archive("deflate-lie.zip", [dict(name="r.bin", data=deflate(b"abc"), plain=b"abc", method=8, size=0x7FFFFFFF)])
archive("offset-past.zip", [dict(name="a.txt", data=b"alpha"), dict(name="b.txt", data=b"bravo", offset=0x7FFFFFF0)])
archive("offset-in-cd.zip", [dict(name="a.txt", data=b"alpha"), dict(name="b.txt", data=b"bravo", offset=131)])
archive("offset-astray.zip", [dict(name="a.txt", data=b"alpha"), dict(name="b.txt", data=b"bravo", offset=3)])
archive("first-past.zip", [dict(name="a.txt", data=b"alpha", offset=0x7FFFFFF0), dict(name="b.txt", data=b"bravo")])
archive("method77.zip", [dict(name="m.bin", data=b"mmmm", method=77), dict(name="ok.txt", data=b"ok")])
archive("crc.zip", [dict(name="bad.txt", data=b"data", plain=b"DATA")])
whole = open("into-cd.zip", "rb").read()
open("cut.zip", "wb").write(whole[:whole.index(b"PK\x01\x02") + 20])
# An end record that points at no directory, and no local header anywhere.
open("no-directory.zip", "wb").write(b"PK\x05\x06" + bytes(18) + b"x" * 100 +
                                     struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, 46, 0, 0))
open("text.zip", "wb").write(b"this is not an archive, only some text that is long enough\n")
os.mkdir("folder.zip")
PY
}

# Every broken archive against the line vtunzip prints about it: the message
# must be true of the archive, and say which of its faults it is.
messages_tests() {
  local m=$work/m
  mkdir -p "$m"
  write_message_maker
  python3 "$work/make_messages.py" "$m" || { fail "the broken archives could not be made"; return; }
  (cd "$m/.." && mkdir -p enc && printf 'secret\n' >enc/a.txt && printf 'more\n' >enc/b.txt &&
    cd enc && zip -q -P right "$m/enc.zip" a.txt b.txt) || { fail "zip could not make the encrypted archive"; return; }

  # archive | command | exit status | a line of the output, exactly ("!": a line that must not appear)
  local -a cases=(
    "into-cd.zip|t|2|vtunzip: only.txt: Entry data runs into the central directory (its data ends 40 bytes into the central directory)"
    "into-cd.zip|t|2|vtunzip: into-cd.zip: refused: an entry's data runs into the central directory, so its size or the directory is wrong; nothing was tested (--allow-overlap tests it anyway)"
    "into-cd.zip|x -d out|2|vtunzip: into-cd.zip: refused: an entry's data runs into the central directory, so its size or the directory is wrong; nothing was written (--allow-overlap extracts it anyway)"
    "into-cd.zip|t|2|!vtunzip: into-cd.zip: refused: entries share compressed data, as zip bombs do; nothing was tested (--allow-overlap tests it anyway)"
    "into-cd.zip|t --allow-overlap|1|vtunzip: only.txt: Max file size exceeded (more than the declared 12000 bytes)"
    "shared.zip|t|2|vtunzip: b.txt: Entries share compressed data (its data overlaps that of a.txt)"
    "shared.zip|x -d out|2|vtunzip: shared.zip: refused: entries share compressed data, as zip bombs do; nothing was written (--allow-overlap extracts it anyway)"
    "shared.zip|x -d out --allow-overlap|0|  extracted  b.txt"
    "shared.zip|x -d out --allow-overlap --max-total-size 1K|1|vtunzip: a.txt: Max file size exceeded (the run's output would pass 1024 bytes)"
    "shared.zip|x -d out --allow-overlap --max-total-size 1K|1|vtunzip: stopped at the output limit of 1024 bytes (--max-total-size); the entry that reached it and any after it were not extracted"
    "past-end.zip|t|2|vtunzip: p.bin: Entry data runs past the end of the archive (1073741824 bytes of data declared, 77 left in the archive after its header)"
    "past-end.zip|x -d out|2|vtunzip: past-end.zip: refused: an entry's data would run past the end of the file, so the archive is cut short or its size is wrong; nothing was written (--allow-overlap extracts it anyway)"
    "past-end.zip|l|0|           4   1073741824 <-999%  Stored  2025-01-01 00:00  61b01f1a  none        p.bin"
    "zip64-max.zip|t|2|vtunzip: z.bin: Entry data runs past the end of the archive (18446744073709551615 bytes of data declared, 97 left in the archive after its header)"
    "zip64-max.zip|l|0|18446744073709551615 18446744073709551615     0%  Stored  2025-01-01 00:00  19a07b3c  none        z.bin"
    "size-max.zip|t|1|vtunzip: z.bin: Declared size is impossible (18446744073709551615 bytes declared, more than any file can hold)"
    "size-max.zip|x -d out|1|vtunzip: an entry whose declared size its data cannot reach was not extracted; --no-size-check extracts it anyway"
    "size-max.zip|t --no-size-check|0|  OK      z.bin"
    "size-max.zip|l|0|18446744073709551615            4   100%  Stored  2025-01-01 00:00  19a07b3c  none        z.bin"
    "deflate-lie.zip|t|1|vtunzip: r.bin: Declared size is impossible (2147483647 bytes declared, more than 5 bytes of deflated data can make (at most 5160))"
    "deflate-lie.zip|t|1|vtunzip: an entry whose declared size its data cannot reach was not tested; --no-size-check tests it anyway"
    "deflate-lie.zip|t|1|1 of 1 entries failed in deflate-lie.zip."
    "offset-past.zip|t|1|vtunzip: b.txt: Bad offset to local header (it points past the end of the archive, which has 204 bytes)"
    "offset-past.zip|t|1|1 of 2 entries failed in offset-past.zip."
    "offset-past.zip|x -d out b.txt|1|!vtunzip: no entry matches the given masks"
    "offset-in-cd.zip|x -d out|1|vtunzip: b.txt: Bad offset to local header (it points into the central directory)"
    "offset-astray.zip|t|1|vtunzip: b.txt: Bad offset to local header (no local header at offset 3)"
    "first-past.zip|l|2|vtunzip: first-past.zip: damaged ZIP archive: its directory puts the first entry past the end of the file (204 bytes), so nothing can be read"
    "no-directory.zip|t|2|vtunzip: no-directory.zip: damaged ZIP archive: no central directory where its end record points, and no local header to read instead"
    "method77.zip|t|1|vtunzip: m.bin: Unsupported compression method"
    "method77.zip|t|1|!vtunzip: m.bin: File fails CRC check"
    "method77.zip|t|1|1 of 2 entries failed in method77.zip."
    "crc.zip|x -d out|1|vtunzip: bad.txt: File fails CRC check"
    "cut.zip|t|1|vtunzip: cut.zip: Unexpected end of file"
    "cut.zip|t|1|!1 of 2 entries failed in cut.zip."
    "enc.zip|t -p wrong|1|vtunzip: a.txt: Invalid password (the given password does not fit)"
    "enc.zip|t -p wrong|1|vtunzip: b.txt: Invalid password (the given password does not fit)"
    "enc.zip|t -p wrong|1|!vtunzip: a.txt: File fails CRC check (no usable password)"
    "enc.zip|t|1|vtunzip: b.txt: Invalid password (no password given; use -p or --password-file)"
    "text.zip|t|2|vtunzip: text.zip: not a ZIP archive"
    "missing.zip|l|2|vtunzip: missing.zip: File not found"
    "folder.zip|x -d out|2|vtunzip: folder.zip: is a folder, not an archive"
  )
  local row archive command want line run
  local -a words
  for row in "${cases[@]}"; do
    IFS='|' read -r archive command want line <<<"$row"
    read -r -a words <<<"$command"
    rm -rf "$m/out"
    (cd "$m" && "$VTUNZIP" "${words[0]}" "$archive" "${words[@]:1}" </dev/null >"$work/stdout" 2>"$work/stderr")
    rc=$?
    run="vtunzip ${words[0]} $archive${words[1]:+ ${words[*]:1}}"
    expect_rc "$want" "$run"
    if [[ $line == !* ]]; then
      if cat "$work/stdout" "$work/stderr" | grep -qxF -- "${line#!}"; then
        fail "$run: says '${line#!}'"
        show_output
      else pass "$run: does not say '${line#!}'"; fi
    elif cat "$work/stdout" "$work/stderr" | grep -qxF -- "$line"; then
      pass "$run: '$line'"
    else
      fail "$run: no line '$line'"
      show_output
    fi
  done
}

# Damages an archive's central directory in place, as the cases of
# directory_tests name it.
write_directory_breaker() {
  cat >"$work/break_directory.py" <<'PY'
import struct, sys
path, how = sys.argv[1], sys.argv[2]
data = bytearray(open(path, "rb").read())
end = data.rindex(b"PK\x05\x06")
size, offset = struct.unpack_from("<II", data, end + 12)
records = []
pos = offset
while data[pos:pos + 4] == b"PK\x01\x02":
    records.append(pos)
    name, extra, comment = struct.unpack_from("<HHH", data, pos + 28)
    pos += 46 + name + extra + comment
if how.startswith("signature:"):
    data[records[int(how.split(":")[1])]] = ord("X")
elif how.startswith("count:"):
    struct.pack_into("<HH", data, end + 8, int(how.split(":")[1]), int(how.split(":")[1]))
elif how == "cut":  # the last five records gone, the end record unchanged
    del data[records[-5]:end]
elif how == "size":  # a directory larger than the file
    struct.pack_into("<I", data, end + 12, 0x7FFFFFFF)
open(path, "wb").write(data)
PY
}

directory_tests() {
  write_directory_breaker
  local tree=$work/dtree
  mkdir -p "$tree/d"
  local i
  for i in $(seq -w 1 20); do
    seq "$i" 4000 | head -c $((1500 + 10#$i * 37)) >"$tree/d/f$i.txt"
  done
  (cd "$tree" && zip -q -r -D "$work/whole.zip" d && zip -q -r -D - d | cat >"$work/streamed.zip") ||
    { fail "zip could not build the fixtures"; return; }

  # archive, damage, the engine's message, what it and the summary line say
  local -a cases=(
    "whole.zip|signature:10|Damaged central directory|it breaks off after 10 of the 20 entries its end record counts; 10 entries recovered from their local headers"
    "whole.zip|signature:0|Damaged central directory|no central record where the end record places the directory; 20 entries recovered from their local headers"
    "whole.zip|signature:19|Damaged central directory|it breaks off after 19 of the 20 entries its end record counts; 1 entry recovered from its local header"
    "whole.zip|cut|Damaged central directory|no central record where the end record places the directory; 20 entries recovered from their local headers"
    "whole.zip|count:25|Damaged central directory|its end record counts 25 entries, it holds 20; no other entry found in the local headers"
    "whole.zip|size|Unable to read archive file list|no central record where the end record places the directory; 20 entries recovered from their local headers"
    "streamed.zip|signature:10|Damaged central directory|it breaks off after 10 of the 20 entries its end record counts; 10 entries recovered from their local headers"
    "streamed.zip|signature:0|Damaged central directory|no central record where the end record places the directory; 20 entries recovered from their local headers"
  )
  local c source damage message summary damaged out
  for c in "${cases[@]}"; do
    IFS='|' read -r source damage message summary <<<"$c"
    damaged=$work/damaged-${source%.zip}-${damage//:/-}.zip
    cp "$work/$source" "$damaged"
    python3 "$work/break_directory.py" "$damaged" "$damage"
    local what="$source with $damage"

    run t "$damaged"
    expect_rc 1 "t fails on $what"
    expect_in "$work/stdout" "20 entries tested" "t tests every entry of $what"
    expect_not_in "$work/stdout" "No errors detected" "t does not pass $what as whole"
    expect_in "$work/stderr" "$message ($summary)" "t reports the damage of $what"
    expect_in "$work/stderr" "the central directory is damaged: $summary" "t sums up what $what lost"

    out=$work/dout
    rm -rf "$out"
    run x "$damaged" -d "$out"
    expect_rc 1 "x fails on $what"
    expect_in "$work/stdout" "20 files extracted" "x extracts every entry of $what"
    expect_in "$work/stderr" "the central directory is damaged: $summary" "x sums up what $what lost"
    if diff -r "$tree/d" "$out/d" >/dev/null; then pass "x recovers the content of $what"; else
      fail "x recovers the content of $what: the extracted files differ"
    fi
    # Nothing the peer that recovers most gets out of it is missing here.
    if command -v 7zz >/dev/null; then
      rm -rf "$work/peer"
      7zz x -y -bd -o"$work/peer" "$damaged" >/dev/null 2>&1
      local missing
      missing=$(cd "$work/peer" 2>/dev/null && find . -type f | while read -r f; do [[ -f $out/$f ]] || echo "$f"; done)
      [[ -z $missing ]] && pass "x recovers what 7zz recovers of $what" ||
        fail "7zz recovers $missing of $what, vtunzip does not"
    fi

    run l "$damaged"
    expect_rc 1 "l fails on $what"
    expect_in "$work/stdout" "20 entries (20 files, 0 folders)" "l lists every entry of $what"
  done

  run t "$work/whole.zip"
  expect_rc 0 "t passes the whole archive"
  expect_in "$work/stdout" "No errors detected" "t says the whole archive has no errors"
  expect_not_in "$work/stderr" "central directory" "the whole archive has nothing to report"
  run t "$work/streamed.zip"
  expect_rc 0 "t passes the archive zip streamed (data descriptors)"
}

# The listing's rows of a split set as "name|volume".
volume_rows() {
  python3 -c '
import re, sys
row = re.compile(r"^\s*\d+\s+\d+\s+-?\d+%\s+.+?\s+\d{4}-\d\d-\d\d \d\d:\d\d\s+[0-9a-f]{8}\s+\S+\s+(\d+)\s+(.*)$")
for line in sys.stdin:
    m = row.match(line.rstrip("\n"))
    if m:
        print(m.group(2) + "|" + m.group(1))
' <"$1"
}
# The same from the peer: the disk each entry begins on, counted from 1.
peer_volume_rows() {
  unzip -Z -v "$1" 2>/dev/null | python3 -c '
import re, sys
name, want = None, False
for line in sys.stdin:
    line = line.rstrip("\n")
    if re.match(r"^Central directory entry #\d+:", line):
        want = True
        continue
    if want and line.strip() and not line.startswith("---") and not line.strip().startswith("There are an extra"):
        name, want = line.strip(), False
        continue
    m = re.match(r"^\s+disk number on which file begins:\s+disk (\d+)", line)
    if m and name is not None:
        print(name + "|" + m.group(1))
        name = None
'
}

volumes_tests() {
  local tree=$work/vsrc
  mkdir -p "$tree/v/deep"
  printf 'alpha\n' >"$tree/v/a.txt"
  head -c 150000 /dev/urandom >"$tree/v/r1.bin"  # over three 64 KiB volumes, whatever the method
  seq 1 40000 >"$tree/v/deep/seq.txt"
  head -c 90000 /dev/urandom >"$tree/v/r2.bin"
  printf 'omega\n' >"$tree/v/z.txt"
  # Named in this order, so that a.txt lies wholly in the first volume and
  # z.txt in the last ones.
  local -a files=(v/a.txt v/r1.bin v/deep/seq.txt v/r2.bin v/z.txt)
  local pw='Split pw 7' kind
  for kind in stored deflated encrypted; do
    local -a how=()
    case $kind in
      stored) how=(-0) ;;
      encrypted) how=(-P "$pw") ;;
    esac
    mkdir -p "$work/$kind"
    (cd "$tree" && zip -q -s 64k "${how[@]}" "$work/$kind/set.zip" "${files[@]}") ||
      { fail "zip could not make the $kind split set"; return; }
  done
  local n
  n=$(find "$work/stored" -name 'set.z[0-9]*' | wc -l)
  ((n >= 6)) && pass "the stored set has $n volumes before set.zip" || fail "the stored set has only $n volumes"

  # --- t and x, given the last volume, the first or a middle one -------------------
  local given out
  local -a extra
  for kind in stored deflated encrypted; do
    extra=()
    [[ $kind == encrypted ]] && extra=(-p "$pw")
    for given in set.zip set.z01 set.z02; do
      [[ $given == set.z02 && $kind != deflated ]] && continue
      run t "$work/$kind/$given" "${extra[@]}"
      expect_rc 0 "t on the $kind set given as $given"
      expect_in "$work/stdout" "No errors detected in $work/$kind/$given (5 entries tested" "t tests the whole $kind set given as $given"
      out=$work/out-$kind-$given
      run x "$work/$kind/$given" -d "$out" "${extra[@]}"
      expect_rc 0 "x on the $kind set given as $given"
      if diff -r "$tree" "$out" >/dev/null; then pass "x extracts the $kind set given as $given byte for byte"; else
        fail "x on the $kind set given as $given: the files differ"
        show_output
      fi
    done
  done
  run x "$work/encrypted/set.zip" -d "$work/out-wrong" -p 'not it'
  expect_rc 1 "x on the encrypted set with a wrong password"
  run --help
  expect_in "$work/stdout" "ARCHIVE may be any volume of a split set" "--help says any volume of a set will do"

  # --- l ---------------------------------------------------------------------------
  for given in set.zip set.z01; do
    run l "$work/stored/$given"
    expect_rc 0 "l on the stored set given as $given"
    expect_in "$work/stdout" "Volume  Name" "l on a set has a volume column"
    volume_rows "$work/stdout" >"$work/got"
    peer_volume_rows "$work/stored/set.zip" >"$work/want"
    if [[ -s $work/want ]] && diff -u "$work/want" "$work/got" >"$work/diff"; then
      pass "l given $given shows the volume each entry starts in, as the peer reads the directory"
    else
      fail "l given $given: volumes differ from the peer's"
      head -n 20 "$work/diff"
    fi
  done
  n=$(cut -d'|' -f2 "$work/got" | sort -u | wc -l)
  ((n >= 3)) && pass "the entries start in $n different volumes" ||
    fail "the entries start in only $n volumes: the set does not test the column"
  (cd "$tree" && zip -q "$work/plain.zip" v/a.txt)
  run l "$work/plain.zip"
  expect_not_in "$work/stdout" "Volume" "l on an archive of one file has no volume column"

  # --- a missing volume, off a terminal ---------------------------------------------
  local prompt="is missing. Path to it, or Enter to stop: "
  mkdir -p "$work/gap" "$work/elsewhere"
  cp "$work/stored"/set.* "$work/gap/"
  mv "$work/gap/set.z02" "$work/elsewhere/set.z02"
  local cmd
  for cmd in t x; do
    out=$work/out-gap-$cmd
    if [[ $cmd == x ]]; then run x "$work/gap/set.zip" -d "$out"; else run t "$work/gap/set.zip"; fi
    expect_rc 1 "$cmd with a middle volume missing, off a terminal"
    expect_in "$work/stderr" "vtunzip: missing volume $work/gap/set.z02" "$cmd names the missing volume"
    n=$(grep -c 'missing volume' "$work/stderr")
    [[ $n -eq 1 ]] && pass "$cmd names it once" || fail "$cmd names the missing volume $n times"
    expect_not_in "$work/stderr" "User canceled" "$cmd does not report the stop as the user's cancel"
    expect_not_in "$work/stdout" "No errors detected" "$cmd does not pass the set"
  done
  # A listing reads each entry's local header: it needs the volumes entries
  # start in (v/deep/seq.txt starts in the third).
  mkdir -p "$work/gap3"
  cp "$work/stored"/set.* "$work/gap3/"
  rm "$work/gap3/set.z03"
  run l "$work/gap3/set.zip"
  expect_rc 1 "l with a volume an entry starts in missing, off a terminal"
  expect_in "$work/stderr" "vtunzip: missing volume $work/gap3/set.z03 (the listing stopped there)" "l names the missing volume"
  expect_not_in "$work/stderr" "User canceled" "l does not report the stop as the user's cancel"
  same_file "$tree/v/a.txt" "$work/out-gap-x/v/a.txt" "the entry before the gap is extracted"
  absent "$work/out-gap-x/v/r1.bin" "the entry that runs into the gap leaves no file"
  # As typed: a relative archive gives a relative volume.
  (cd "$work/gap" && "$VTUNZIP" t set.zip </dev/null >"$work/stdout" 2>"$work/stderr")
  rc=$?
  expect_rc 1 "t on a relative set with a volume missing"
  expect_in "$work/stderr" "vtunzip: missing volume set.z02 " "the volume is named as the archive was typed"

  # Without the last volume, which holds the directory, a set given by another
  # volume cannot be read as one.
  mkdir -p "$work/headless" "$work/tail"
  cp "$work/stored"/set.z[0-9]* "$work/headless/"
  cp "$work/stored/set.zip" "$work/tail/"
  for given in set.z01 set.z02; do
    run t "$work/headless/$given"
    expect_rc 1 "t on $given with the last volume missing, off a terminal"
    expect_in "$work/stderr" "vtunzip: missing volume $work/headless/set.zip " "t given $given names the missing last volume"
    expect_not_in "$work/stdout" "OK" "t given $given reads nothing of the first volume alone"
  done
  out=$work/tty-tail
  on_terminal "$prompt" "$work/tail" -- "$VTUNZIP" x "$work/headless/set.z01" -d "$out"
  expect_rc 0 "on a terminal the last volume is asked for, and the set read through it"
  expect_in "$work/screen" "The last volume ($work/headless/set.zip) $prompt" "the question names the last volume"
  if diff -r "$tree" "$out" >/dev/null; then pass "the set comes out whole with its last volume found elsewhere"; else
    fail "with the last volume found elsewhere the files differ"
  fi

  # --- a volume cut short --------------------------------------------------------------
  for kind in stored deflated; do
    mkdir -p "$work/cut-$kind"
    cp "$work/$kind"/set.* "$work/cut-$kind/"
    truncate -s 40000 "$work/cut-$kind/set.z02"
    run t "$work/cut-$kind/set.zip"
    if ((rc != 0)); then pass "t fails on the $kind set with a volume cut short (exit $rc)"; else
      fail "t passes the $kind set with a volume cut short"
      show_output
    fi
    if grep -qE 'fails CRC check|end of file|[Rr]ead|[Dd]ata' "$work/stderr"; then pass "t reports a CRC or read error for the cut $kind set"; else
      fail "t on the cut $kind set reports no CRC or read error"
      show_output
    fi
    expect_not_in "$work/stdout" "No errors detected" "t does not pass the cut $kind set"
    out=$work/out-cut-$kind
    run x "$work/cut-$kind/set.zip" -d "$out"
    ((rc != 0)) && pass "x fails on the $kind set with a volume cut short (exit $rc)" ||
      fail "x succeeds on the $kind set with a volume cut short"
    absent "$out/v/r1.bin" "the entry through the cut volume of the $kind set leaves no file"
  done

  # --- a missing volume, on a terminal ---------------------------------------------------
  out=$work/tty-given
  on_terminal "$prompt" "$work/elsewhere/set.z02" -- "$VTUNZIP" x "$work/gap/set.zip" -d "$out"
  expect_rc 0 "on a terminal the missing volume is asked for and the path typed is used"
  expect_in "$work/screen" "Volume 2 ($work/gap/set.z02) $prompt" "the question names the volume's number and path"
  if diff -r "$tree" "$out" >/dev/null; then pass "the set comes out whole with the volume found elsewhere"; else
    fail "with the volume found elsewhere the files differ"
  fi

  # A wrong path is asked about again; a folder stands for the volume's own
  # name in it, whatever path was typed before.
  on_terminal "$prompt" "$work/nowhere/lost.bin" "$prompt" "$work/elsewhere" -- "$VTUNZIP" t "$work/gap/set.zip"
  expect_rc 0 "on a terminal a wrong path is asked about again, then a folder is taken"
  expect_in "$work/screen" "Volume 2 ($work/nowhere/lost.bin) $prompt" "the second question names the path that led nowhere"
  expect_in "$work/screen" "No errors detected" "the set tests whole with the folder given"
  # Quoted, as a terminal may paste a file dropped onto it.
  on_terminal "$prompt" "'$work/elsewhere/set.z02' " -- "$VTUNZIP" t "$work/gap/set.zip"
  expect_rc 0 "a quoted path is taken"

  out=$work/tty-stop
  on_terminal "$prompt" "$work/nowhere/lost.bin" "$prompt" "" -- "$VTUNZIP" x "$work/gap/set.zip" -d "$out"
  expect_rc 1 "Enter at the question stops the run"
  expect_in "$work/screen" "vtunzip: missing volume $work/gap/set.z02 " "stopping names the missing volume where it belongs"
  expect_not_in "$work/screen" "User canceled" "stopping is not reported as a cancel as well"
  absent "$out/v/r1.bin" "stopping leaves no partial file"

  # --- an archive cut into pieces by bytes, as 7-Zip's -v does ---------------------
  mkdir -p "$work/pieces"
  (cd "$tree" && zip -q -r "$work/pieces/whole.zip" v) || { fail "zip could not make the archive to cut"; return; }
  (cd "$work/pieces" && split -b 50000 -d -a 3 --numeric-suffixes=1 whole.zip cut.zip. && rm whole.zip)
  [[ -f $work/pieces/cut.zip.004 ]] && pass "the archive is cut into four or more pieces" ||
    fail "the archive is cut into fewer than four pieces"
  run x "$work/pieces/cut.zip.002" -d "$work/out-pieces"
  expect_rc 0 "x given the second piece"
  if diff -r "$tree" "$work/out-pieces" >/dev/null; then pass "x extracts the pieces byte for byte"; else
    fail "x on the pieces: the files differ"
    show_output
  fi
  mv "$work/pieces/cut.zip.003" "$work/cut-3"
  run t "$work/pieces/cut.zip.001"
  expect_rc 1 "t with a piece missing in the middle"
  expect_in "$work/stderr" "its pieces end with cut.zip.002; the next one may be missing" "the report says where the pieces end"
}

write_helpers
case $GROUP in
  cli) cli_tests ;;
  installer) installer_tests ;;
  output) output_tests ;;
  messages) messages_tests ;;
  passwords) password_tests ;;
  directory) directory_tests ;;
  volumes) volumes_tests ;;
  *)
    echo "unknown group $GROUP"
    exit 2
    ;;
esac

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
