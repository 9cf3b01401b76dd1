#!/usr/bin/env bash
# The bash completion (tools/vtunzip/vtunzip.bash), driven as bash drives it:
# COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY compared.
#
#   tests/vtunzip_completion_test.sh VTUNZIP COMPLETION_FILE
set -uo pipefail

vtunzip=${1:?usage: vtunzip_completion_test.sh VTUNZIP COMPLETION_FILE}
completion=${2:?usage: vtunzip_completion_test.sh VTUNZIP COMPLETION_FILE}
vtunzip=$(cd "$(dirname "$vtunzip")" && pwd)/$(basename "$vtunzip")
completion=$(cd "$(dirname "$completion")" && pwd)/$(basename "$completion")
command -v python3 >/dev/null || { echo "skipped: python3 makes the test archives"; exit 77; }

# shellcheck source=../tools/vtunzip/vtunzip.bash
source "$completion"
if [[ $(complete -p vtunzip 2>/dev/null) != *"-F _vtunzip vtunzip"* ]]; then
  echo "FAIL: sourcing the file does not register _vtunzip for vtunzip" >&2
  exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

# The folder completed in: archives of every name a set or a cut archive has,
# a file that is no archive, and a folder.
python3 - <<'EOF'
import zipfile
with zipfile.ZipFile("a.zip", "w") as z:
    z.writestr("README", "read me\n")
    z.writestr("Readme.de", "lies mich\n")
    z.writestr("docs/", "")
    z.writestr("docs/guide.txt", "guide\n")
    z.writestr("docs/Read me.txt", "spaces\n")
    z.writestr("data.tar", "tar\n")
EOF
cp a.zip "my archive.zip"
: >set.z01
: >cut.zip.001
: >notes.txt
mkdir sub

# A split set, whose listing has a Volume column before the names.
vol=
if command -v zip >/dev/null; then
  vol="|vol"
  mkdir vol
  head -c 150000 /dev/urandom >vol/big.bin
  (cd vol && zip -q -s 64k set.zip big.bin && rm big.bin)
fi

nproc=$(getconf _NPROCESSORS_ONLN 2>/dev/null) || nproc=1
threads=$(seq 1 "$nproc" | tr '\n' ' ')
l_options="--ansi-codepage --help --json --oem-codepage --verbose --version -h -q -v"

failures=0
cases=0
# check EXPECTED WORD... : completes the last WORD (the one the cursor is in)
# of the command line "vtunzip WORD...". EXPECTED lists COMPREPLY in any order,
# "|" between the words.
check() {
  local expected=$1
  shift
  COMP_WORDS=("$vtunzip" "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vtunzip 2>/dev/null
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' '|')
  want=$(tr '|' '\n' <<<"$expected" | sed '/^$/d' | sort | tr '\n' '|')
  cases=$((cases + 1))
  if [[ $got != "$want" ]]; then
    echo "FAIL: vtunzip $*<TAB>" >&2
    echo "  expected: $want" >&2
    echo "  got:      $got" >&2
    failures=$((failures + 1))
  fi
}
words() { tr -s ' \n' '||' <<<"$1"; }

# Commands, and what follows each.
check "extract|l|list|p|print|t|test|x" ""
check "test" te
check "extract" -q ex
check "$(words "$l_options")" l -
check "--json" list --j
check "" t --fo
check "--force" p --fo
check "--force" x a.zip --fo
check "--freshen" x --fr
check "--to-stdout" extract a.zip --to
check "--keep-broken|--keep-directory-symlink" x --keep
check "--names-from|--no-same-permissions|--no-size-check" x --n
check "--names-from|--no-size-check" t --n
check "--case-sensitive" t a.zip --c
check "-n" x -n
check "" -- -q
# Archives: the names archives have, and folders; any file when none fits.
check "a.zip|my archive.zip|set.z01|cut.zip.001|sub$vol" x ""
check "a.zip" l a
check "notes.txt" t no
check "sub" x -d s
check "sub" x -qd s
# Option values.
check "sub$vol" x a.zip -d ""
check "sub$vol" x a.zip -od ""
check "set.z01|sub" x a.zip --password-file s
check "notes.txt" x a.zip --password-file = no
check "notes.txt" x a.zip -@ no
check "notes.txt" x a.zip --names-from no
check "" x a.zip -p ""
check "" x a.zip --max-ratio ""
check "860|861|862|863|864|865|866|869" x a.zip --oem-codepage 86
check "1250|1251|1252|1253|1254|1255|1256|1257|1258" l a.zip --ansi-codepage = 12
check "$(words "$threads")" t a.zip --threads ""
# Entry names for masks and -x, from the archive's listing.
check "README|Readme.de" x a.zip R
check "README|Readme.de" -q x a.zip R
check "docs/|docs/guide.txt|docs/Read\\ me.txt" x a.zip docs/
check "docs/Read\\ me.txt" p a.zip "docs/Read\\ "
check "data.tar" print a.zip README da
check "docs/guide.txt" t a.zip -x docs/g
check "docs/guide.txt" x a.zip -x README docs/g
check "README" x -d sub a.zip -q REA
check "README" x "my\\ archive.zip" REA
check "README" x "'my archive.zip'" REA
check "" l a.zip ""
check "" x - ""
check "" x missing.zip ""
if [[ -d vol ]]; then
  check "big.bin" x vol/set.zip ""
  check "big.bin" t vol/set.z01 b
fi
# After "--" a word beginning with "-" is an archive or a mask.
check "" x a.zip -- --R

echo "$cases cases, $failures failed"
((failures == 0))
