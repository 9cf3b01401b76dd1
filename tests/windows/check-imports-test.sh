#!/usr/bin/env bash
# Shows that check-imports.sh refuses what it is there to refuse, on a fixture program
# that imports kernel32!GetTickCount64 (Windows Vista) and uxtheme!SetWindowTheme.
#
#   tests/windows/check-imports-test.sh OBJDUMP FIXTURE.exe
set -uo pipefail
objdump=$1
fixture=$2
checker="$(dirname "$0")/check-imports.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/vt-imports-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$checker" --print "$objdump" "$fixture" >"$work/table" || { echo "FAIL: cannot read $fixture"; exit 1; }
for entry in 'kernel32.dll!GetTickCount64' 'uxtheme.dll!SetWindowTheme'; do
  grep -qxF "$entry" "$work/table" || { echo "FAIL: the fixture does not import $entry"; exit 1; }
done
# Everything but the two entries under test, as a correct list would hold it.
grep -vxF -e 'kernel32.dll!GetTickCount64' -e 'uxtheme.dll!SetWindowTheme' "$work/table" >"$work/base"
some_entry=$(head -n 1 "$work/base")

failures=0
# check NAME EXPECTED [--drop-first] ENTRY...: the base list (without its first entry with
# --drop-first) plus the ENTRY lines must make the checker fail and say EXPECTED; an
# EXPECTED of "!text" means the text must not be said (the fixture fails anyway, for its
# library).
check() {
  local name=$1 expected=$2
  shift 2
  local list="$work/list"
  if [[ ${1:-} == --drop-first ]]; then
    shift
    tail -n +2 "$work/base" >"$list"
  else
    cp "$work/base" "$list"
  fi
  printf '%s\n' "$@" >>"$list"
  local output status
  output=$("$checker" "$objdump" "$fixture" "$list" 2>&1)
  status=$?
  if [[ $expected == !* ]]; then
    if [[ $output == *"${expected#!}"* ]]; then
      echo "FAIL: $name: reported '${expected#!}'"
      failures=$((failures + 1))
      return
    fi
  elif (( status == 0 )) || [[ $output != *"$expected"* ]]; then
    echo "FAIL: $name: exit $status, expected a failure saying '$expected'; output:"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
    return
  fi
  echo "ok: $name"
}

vista='kernel32.dll!GetTickCount64 Windows Vista'
theme='uxtheme.dll!SetWindowTheme'
check "Vista import refused" "which Windows Vista brought" "$vista" 'UXTHEME.DLL!SetWindowTheme'
check "unprotected library refused" "uxtheme.dll, which the loader may take from the program's folder" \
  "$vista" "$theme"
check "import missing from the list" "imports kernel32.dll!GetTickCount64, which" "$theme"
check "listed import gone" "holds kernel32.dll!GetTickCount32, which" "$vista" "$theme" 'kernel32.dll!GetTickCount32'
check "unknown Windows refused" "'Vista' is none of" 'kernel32.dll!GetTickCount64 Vista' "$theme"
check "entry listed twice" "is listed twice" "$vista" "$vista" "$theme"
check "base entry missing" "imports $some_entry, which" --drop-first "$vista" "$theme"
check "XP SP3 passes the note check" "!which Windows XP SP3 brought" \
  'kernel32.dll!GetTickCount64 Windows XP SP3' "$theme"

(( failures == 0 )) || { echo "$failures case(s) failed"; exit 1; }
