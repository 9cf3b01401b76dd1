#!/usr/bin/env bash
# e2e cases that prepare and judge from the Linux side what a Windows program does under
# Wine: the engine's OS layer (vt_os_checks) and vtunzip.exe on long paths, existing and
# read-only files, folder links planted below the extraction folder, and split sets.
#
#   tests/e2e/shell-cases.sh --list
#   tests/e2e/shell-cases.sh CASE BUILD_DIR WORK_DIR
#
# run-e2e.sh runs each case in its own prefix with E2E_WINE set to its Wine command; a
# case prints one "[OK  ]" or "[FAIL]" line per check and exits 0 when all held. Wine has
# no symbolic links of its own (CreateSymbolicLinkW succeeds and makes nothing, mklink /d
# and /j make nothing), but shows a Unix symbolic link to a folder as a reparse point, so
# the links are planted with ln -s. Wine shows a link to a file as a plain file (and
# follows it), so links at file names can be checked on Windows only.
set -uo pipefail

cases=(os-layer os-layer-xp vtunzip-long-path vtunzip-existing vtunzip-read-only vtunzip-folder-link vtunzip-help
  vtunzip-split)
if [[ ${1:-} == --list ]]; then
  printf '%s\n' "${cases[@]}"
  exit 0
fi
case_name=$1
build=$2
work=$3
read -r -a wine <<<"${E2E_WINE:-wine}"

failures=0
check() {  # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "[OK  ] $what"
  else
    echo "[FAIL] $what"
    failures=$((failures + 1))
  fi
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# --- The OS layer -----------------------------------------------------------------------

plant_links() {
  mkdir -p "$work/outside" "$work/root/real"
  printf victim >"$work/outside/victim.txt"
  for link in root/linked root/real/linked-deeper root/folder-link-file root/rename-link; do
    ln -s "$work/outside" "$work/$link"
  done
  ln -s "$work/outside/nothing.txt" "$work/root/dangling"
  mkfifo "$work/root/fifo"
}

run_os_checks() {  # run_os_checks EXE
  plant_links
  # The FIFO must never be opened for reading without a writer: should the layer do
  # so, the timeout ends the case instead of the whole run.
  timeout 120 "${wine[@]}" "$build/tests/e2e/$1" --work "$(winpath "$work")"
  local status=$?
  check "the checks program passed (exit $status)" test "$status" -eq 0
  check "the FIFO is still a FIFO" test -p "$work/root/fifo"
  check "the dangling link still dangles: nothing was made at its target" test ! -e "$work/outside/nothing.txt"
  check "the folder outside holds only what the checks put there" \
    test "$(cd "$work/outside" && ls | tr '\n' ' ')" = "guarded.txt shared.txt victim.txt "
}

# --- vtunzip ----------------------------------------------------------------------------

vtunzip=$build/tools/vtunzip.exe

# make_zip ARCHIVE NAME=SOURCE|NAME/ ... : entries with a fixed date, 2019-07-14 13:37:42
# (local time, as ZIP keeps it); a NAME ending in / is a folder entry, a SOURCE prefixed
# with ro: gives the entry the DOS read-only attribute.
make_zip() {
  python3 - "$@" <<'EOF'
import sys, zipfile
archive, entries = sys.argv[1], sys.argv[2:]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    for entry in entries:
        name, _, source = entry.partition("=")
        info = zipfile.ZipInfo(name, (2019, 7, 14, 13, 37, 42))
        info.create_system = 0  # MS-DOS: the low byte is the DOS attributes
        if name.endswith("/"):
            info.external_attr = 0x10
            z.writestr(info, b"")
            continue
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0x20
        if source.startswith("ro:"):
            info.external_attr |= 0x01
            source = source[3:]
        with open(source, "rb") as f:
            z.writestr(info, f.read())
EOF
}

# vtunzip ARGS...: runs it off a terminal, output in $work/vtunzip.log, exit in $rc.
rc=0
vtunzip() {
  timeout 120 "${wine[@]}" "$vtunzip" "$@" </dev/null >"$work/vtunzip.log" 2>&1
  rc=$?
  sed 's/^/        | /' "$work/vtunzip.log"
}

# Read-only as Wine keeps it: no write bit (test -w says yes to root whatever the bits).
read_only() { [[ $(stat -c %A "$1") != *w* ]]; }
writable() { [[ $(stat -c %A "$1") == *w* ]]; }
mtime_is_stamp() { test "$(date -d "@$(stat -c %Y "$1")" '+%Y-%m-%d %H:%M:%S')" = "2019-07-14 13:37:42"; }

# A path below the extraction folder of more than 300 characters.
long_dir="$(printf 'a%.0s' {1..60})/$(printf 'b%.0s' {1..60})/$(printf 'c%.0s' {1..60})/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})"
long_entry="$long_dir/$(printf 'f%.0s' {1..50}).bin"

make_long_archive() {
  head -c 300000 /dev/urandom >"$work/payload.bin"
  printf 'short file\n' >"$work/short.txt"
  make_zip "$work/long.zip" "$(dirname "$long_dir")/" "$long_entry=$work/payload.bin" "short.txt=$work/short.txt"
}

case_long_path() {
  make_long_archive
  check "the entry's path below the extraction folder is ${#long_entry} characters" test "${#long_entry}" -gt 300
  vtunzip x "$(winpath "$work/long.zip")" -d "$(winpath "$work/out")"
  check "vtunzip x exits 0 (exit $rc)" test "$rc" -eq 0
  check "the long entry's bytes" cmp -s "$work/payload.bin" "$work/out/$long_entry"
  check "the long entry's date" mtime_is_stamp "$work/out/$long_entry"
  check "the folder entry's folder" test -d "$work/out/$(dirname "$long_dir")"
  check "the short entry's bytes" cmp -s "$work/short.txt" "$work/out/short.txt"
  check "no temporary file left" test -z "$(find "$work/out" -name '.vt*.tmp')"
}

case_existing() {
  make_long_archive
  vtunzip x "$(winpath "$work/long.zip")" -d "$(winpath "$work/out")"
  check "the first run exits 0 (exit $rc)" test "$rc" -eq 0
  local target="$work/out/$long_entry"
  printf 'edited here\n' >"$target"
  touch -d '2024-01-02 03:04:05' "$target"
  for option in -n ""; do
    vtunzip x "$(winpath "$work/long.zip")" -d "$(winpath "$work/out")" $option
    check "vtunzip x ${option:-(no option, off a terminal)} exits 0 (exit $rc)" test "$rc" -eq 0
    check "  the existing long-path file keeps its bytes" test "$(cat "$target")" = "edited here"
    check "  and its date" test "$(stat -c %y "$target" | cut -c1-19)" = "2024-01-02 03:04:05"
  done
  vtunzip x "$(winpath "$work/long.zip")" -d "$(winpath "$work/out")" -o
  check "vtunzip x -o exits 0 (exit $rc)" test "$rc" -eq 0
  check "  the existing long-path file is replaced" cmp -s "$work/payload.bin" "$target"
  check "  and has the entry's date" mtime_is_stamp "$target"
}

case_read_only() {
  printf 'from the archive\n' >"$work/new.txt"
  make_zip "$work/plain.zip" "doc.txt=$work/new.txt" "sealed.txt=ro:$work/new.txt"
  mkdir -p "$work/out"
  printf 'kept\n' >"$work/out/doc.txt"
  "${wine[@]}" attrib +r "$(winpath "$work/out/doc.txt")" >/dev/null 2>&1
  check "attrib +r made the existing file read-only" read_only "$work/out/doc.txt"

  vtunzip x "$(winpath "$work/plain.zip")" -d "$(winpath "$work/out")" -n doc.txt
  check "-n: exits 0 (exit $rc)" test "$rc" -eq 0
  check "-n: the read-only file keeps its bytes" test "$(cat "$work/out/doc.txt")" = "kept"
  check "-n: and stays read-only" read_only "$work/out/doc.txt"

  vtunzip x "$(winpath "$work/plain.zip")" -d "$(winpath "$work/out")" -o
  check "-o: exits 0 (exit $rc)" test "$rc" -eq 0
  check "-o: the read-only file is replaced (vtunzip clears read-only when told to overwrite)" \
    cmp -s "$work/new.txt" "$work/out/doc.txt"
  check "-o: it takes the entry's attributes: writable" writable "$work/out/doc.txt"
  check "an entry marked read-only comes out read-only" read_only "$work/out/sealed.txt"
  check "  with its bytes" cmp -s "$work/new.txt" "$work/out/sealed.txt"
  check "  and its date" mtime_is_stamp "$work/out/sealed.txt"

  vtunzip x "$(winpath "$work/plain.zip")" -d "$(winpath "$work/out")" -o sealed.txt
  check "-o again over the read-only entry: exits 0 (exit $rc)" test "$rc" -eq 0
  check "  it is still whole" cmp -s "$work/new.txt" "$work/out/sealed.txt"
}

case_folder_link() {
  mkdir -p "$work/outside" "$work/out/sub" "$work/real-root"
  printf 'outside\n' >"$work/outside/keep.txt"
  ln -s "$work/outside" "$work/out/linked"
  ln -s "$work/outside" "$work/out/sub/linked"
  ln -s "$work/real-root" "$work/root-link"
  printf 'payload\n' >"$work/p.txt"
  make_zip "$work/links.zip" "linked/evil.txt=$work/p.txt" "sub/linked/deeper/evil2.txt=$work/p.txt" \
    "keep.txt=$work/p.txt"

  vtunzip x "$(winpath "$work/links.zip")" -d "$(winpath "$work/out")" -o
  check "entries below folder links fail: exit 1 (exit $rc)" test "$rc" -eq 1
  check "  nothing appears at the links' target" \
    test "$(cd "$work/outside" && find . | sort | tr '\n' ' ')" = ". ./keep.txt "
  check "  the target's own file is untouched" test "$(cat "$work/outside/keep.txt")" = "outside"
  check "  the links are still links" test -L "$work/out/linked" -a -L "$work/out/sub/linked"
  check "  the entry beside them is extracted" cmp -s "$work/p.txt" "$work/out/keep.txt"
  check "  both entries below links are reported" grep -q 'evil2\?\.txt' "$work/vtunzip.log"
  check "  by name" test "$(grep -c 'evil2\?\.txt' "$work/vtunzip.log")" -ge 2

  # The extraction folder itself is the user's: a link there is followed.
  vtunzip x "$(winpath "$work/links.zip")" -d "$(winpath "$work/root-link")" keep.txt
  check "a link as the extraction folder itself is followed: exit 0 (exit $rc)" test "$rc" -eq 0
  check "  the file lands in its target" cmp -s "$work/p.txt" "$work/real-root/keep.txt"
}

# A set split by Info-ZIP zip into 64 KiB volumes, each entry's data running over two or
# three of them, given by its last volume and by its first.
case_split() {
  mkdir -p "$work/src/v/deep"
  head -c 150000 /dev/urandom >"$work/src/v/r1.bin"
  seq 1 40000 >"$work/src/v/deep/seq.txt"
  printf 'omega\n' >"$work/src/v/z.txt"
  (cd "$work/src" && zip -q -s 64k "$work/set.zip" v/r1.bin v/deep/seq.txt v/z.txt)
  check "zip made a set of several volumes" test -f "$work/set.z02"
  local given
  for given in set.zip set.z01; do
    vtunzip x "$(winpath "$work/$given")" -d "$(winpath "$work/out-$given")"
    check "vtunzip x given $given exits 0 (exit $rc)" test "$rc" -eq 0
    check "  the files come out byte for byte" diff -r "$work/src" "$work/out-$given"
  done
  mv "$work/set.z02" "$work/set.z02.away"
  vtunzip t "$(winpath "$work/set.zip")"
  check "vtunzip t with set.z02 missing exits 1 (exit $rc)" test "$rc" -eq 1
  check "  and names the missing volume" grep -qF "missing volume $(winpath "$work/set.z02")" "$work/vtunzip.log"
}

case_help() {
  vtunzip --help
  check "vtunzip --help exits 0 (exit $rc)" test "$rc" -eq 0
  for option in ' -d DIR' ' -o ' ' -n ' ' -x MASK' ' -j ' ' -q ' '--password-file' '--max-total-size' '--max-ratio'; do
    check "  documents '${option# }'" grep -qF -- "$option" "$work/vtunzip.log"
  done
}

case $case_name in
  os-layer) run_os_checks vt_os_checks.exe ;;
  os-layer-xp) run_os_checks vt_os_checks_xp.exe ;;
  vtunzip-long-path) case_long_path ;;
  vtunzip-existing) case_existing ;;
  vtunzip-read-only) case_read_only ;;
  vtunzip-folder-link) case_folder_link ;;
  vtunzip-help) case_help ;;
  vtunzip-split) case_split ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
[[ $failures -eq 0 ]]
