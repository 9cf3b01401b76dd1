#!/usr/bin/env bash
# Stored names through the built vtunzip: colons, backslashes by the host
# system that wrote them, and long paths that differ only near their end.
# Every archive is extracted with `vtunzip x A -d OUT`, which must exit 0 and
# leave exactly the expected files and folders, each with its own entry's
# content. Where unzip is installed, it must leave the same tree.
#
#   vtunzip_names_test.sh VTUNZIP
set -u

VTUNZIP=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/vtunzip-names.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

# Each archive holds entries (stored name, host system, where it must land,
# '/' between folders and '\' a character of the name). Writes A.zip and
# A.expected (the tree as tree.py prints it) for each.
cat >"$work/make.py" <<'PY'
import os, sys, warnings, zipfile

warnings.simplefilter("ignore")  # two entries share a stored name on purpose

MSDOS, UNIX, NTFS, VFAT, MACOS = 0, 3, 11, 14, 19

common = "d" * 200 + "/" + "e" * 200 + "/" + "f" * 118
long1 = common + "1" * 76 + ".txt"
long2 = common + "2" * 76 + ".txt"
assert len(long1) == 600 and long1[:520] == long2[:520]
component = "\u0436" * 100 + "n" * 55
assert len(component.encode()) == 255

archives = {
    "colons": [
        ("log 12:30.txt", UNIX, "log 12:30.txt"),
        ("dir/a:b.txt", UNIX, "dir/a:b.txt"),
        ("12:30/log.txt", NTFS, "12:30/log.txt"),
        ("C:relative.txt", MSDOS, "C:relative.txt"),
        ("C:\\dos\\drive.txt", MSDOS, "C:/dos/drive.txt"),
    ],
    "backslash-msdos": [
        ("dos\\sub\\file.txt", MSDOS, "dos/sub/file.txt"),
        ("\\lead.txt", MSDOS, "lead.txt"),
        ("mixed\\part/file.txt", MSDOS, "mixed\\part/file.txt"),
    ],
    "backslash-unix": [
        ("a\\b.txt", UNIX, "a\\b.txt"),
        ("unix/dir\\name.txt", UNIX, "unix/dir\\name.txt"),
        ("\\lead.txt", UNIX, "\\lead.txt"),
        ("..\\..\\up.txt", UNIX, "..\\..\\up.txt"),
    ],
    "backslash-other": [
        ("ntfs\\file.txt", NTFS, "ntfs\\file.txt"),
        ("vfat\\file.txt", VFAT, "vfat\\file.txt"),
        ("osx\\file.txt", MACOS, "osx\\file.txt"),
    ],
    # One stored name, two hosts, two different files.
    "backslash-two-hosts": [
        ("x\\y.txt", UNIX, "x\\y.txt"),
        ("x\\y.txt", MSDOS, "x/y.txt"),
    ],
    "long": [
        (long1, UNIX, long1),
        (long2, UNIX, long2),
        ("c/" + component, UNIX, "c/" + component),
    ],
}

def content(name, host):
    return f"{host} {name}\n"

def tree(entries):
    lines = set()
    for _, _, path in entries:
        parts = path.split("/")
        for i in range(1, len(parts)):
            lines.add("d " + "/".join(parts[:i]) + "/")
    for name, host, path in entries:
        lines.add("f " + path + " = " + content(name, host).strip())
    return sorted(lines)

out = sys.argv[1]
for label, entries in archives.items():
    with zipfile.ZipFile(os.path.join(out, label + ".zip"), "w") as z:
        for name, host, _ in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = host
            info.external_attr = (0o100644 << 16) if host == UNIX else 0x20
            z.writestr(info, content(name, host))
    with open(os.path.join(out, label + ".expected"), "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in tree(entries)))
PY

# What a folder holds: "d PATH/" per folder, "f PATH = CONTENT" per file.
cat >"$work/tree.py" <<'PY'
import os, sys
root = sys.argv[1]
lines = []
for folder, dirs, files in os.walk(root):
    for d in dirs:
        lines.append("d " + os.path.relpath(os.path.join(folder, d), root) + "/")
    for f in files:
        p = os.path.join(folder, f)
        with open(p, encoding="utf-8") as h:
            lines.append("f " + os.path.relpath(p, root) + " = " + h.read().strip())
print("\n".join(sorted(lines)))
PY

python3 "$work/make.py" "$work" || { echo "FAIL: the archives could not be made"; exit 1; }

for expected in "$work"/*.expected; do
  label=$(basename "$expected" .expected)
  archive="$work/$label.zip"

  out="$work/out-$label"
  "$VTUNZIP" x "$archive" -d "$out" </dev/null >"$work/stdout" 2>"$work/stderr"
  rc=$?
  if [[ $rc -eq 0 ]]; then pass "$label: exit status 0"; else
    fail "$label: exit status $rc"
    sed 's/^/    | /' "$work/stdout" "$work/stderr" | cut -c1-200 | head -n 20
  fi
  python3 "$work/tree.py" "$out" >"$work/got"
  if diff -u "$expected" "$work/got" >"$work/diff"; then pass "$label: the files on disk"; else
    fail "$label: the files on disk differ"
    cut -c1-200 "$work/diff" | sed 's/^/    | /'
  fi

  if command -v unzip >/dev/null; then
    peer="$work/peer-$label"
    # unzip warns (status 1) about backslash separators but extracts.
    unzip -q -o "$archive" -d "$peer" </dev/null >/dev/null 2>&1
    python3 "$work/tree.py" "$peer" >"$work/peer"
    if diff -u "$work/peer" "$work/got" >"$work/diff"; then pass "$label: the same tree as unzip"; else
      fail "$label: unzip made another tree"
      cut -c1-200 "$work/diff" | sed 's/^/    | /'
    fi
  fi
done

# Masks follow the same rules: a colon and a typed backslash are characters
# of the name, "/" separates.
mask_case() {  # mask_case LABEL ARCHIVE EXPECTED-FILE ARGS...
  local label=$1 archive=$2 expected=$3
  shift 3
  local out="$work/mask-$label"
  "$VTUNZIP" x "$archive" -d "$out" "$@" </dev/null >"$work/stdout" 2>"$work/stderr"
  local got
  got=$(cd "$out" 2>/dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')
  if [[ $got == "$expected" ]]; then pass "masks: $label"; else
    fail "masks: $label: extracted '$got', expected '$expected'"
    sed 's/^/    | /' "$work/stderr" | head -n 5
  fi
}
# Without a folder part a mask meets the file name: "12:30/log.txt" stays.
mask_case exclude-colon "$work/colons.zip" "12:30/log.txt C:/dos/drive.txt C:relative.txt dir/a:b.txt " -x '*:30*'
mask_case select-colon "$work/colons.zip" "dir/a:b.txt " 'dir/a:b.txt'
mask_case select-backslash "$work/backslash-unix.zip" "a\\b.txt " 'a\b.txt'
mask_case select-separator "$work/backslash-msdos.zip" "dos/sub/file.txt " 'dos/sub/*'

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
