#!/usr/bin/env bash
# Compares the import tables of built Windows programs with committed lists.
#
#   tests/windows/check-imports.sh OBJDUMP PROGRAM LIST [PROGRAM LIST ...]
#   tests/windows/check-imports.sh --print OBJDUMP PROGRAM    the table as list lines
#
# OBJDUMP reads the program's import table (i686-w64-mingw32-objdump). A LIST holds one
# import a line, "library.dll!Procedure" ("library.dll!#N" for one imported by number),
# then, for a procedure newer than Windows 2000, the oldest Windows that exports it as
# Microsoft's function reference gives it ("Minimum supported client"): "Windows XP",
# "Windows XP SP2", "Windows Vista", ... Text after "#" is a comment.
#
# It fails when the program imports something the list does not hold (a new import is
# added to the list on purpose, with its Windows), when the list holds something the
# program no longer imports (the list stays exact), when an entry is noted newer than
# Windows XP SP3 (the loader of XP would refuse the program before its first
# instruction), and when a library is not one the loader always takes from the system
# (a file of that name beside the program would be loaded instead).
set -uo pipefail

print_only=""
if [[ ${1:-} == --print ]]; then
  print_only=1
  shift
fi
if { [[ -n $print_only ]] && (( $# != 2 )); } || { [[ -z $print_only ]] && (( $# < 3 || $# % 2 == 0 )); }; then
  echo "usage: $0 OBJDUMP PROGRAM LIST [PROGRAM LIST ...] | --print OBJDUMP PROGRAM" >&2
  exit 2
fi
objdump=$1
shift

# Oldest first; everything after "Windows XP SP3" fails.
windows_order=("Windows 2000" "Windows XP" "Windows XP SP1" "Windows XP SP2" "Windows XP SP3"
  "Windows Vista" "Windows 7" "Windows 8" "Windows 8.1" "Windows 10" "Windows 11")
newest_allowed=4

# Libraries the loader never looks for beside the program: the known DLLs of XP and later
# (shlwapi and msvcrt as libraries the known ones import on XP, by name since Windows 7).
# comctl32 is not among them: even where a manifest takes it from the side-by-side store,
# its start-up code may load the theme library by name (Wine's does) before the
# program's first instruction, so it is delay-loaded (installer/CMakeLists.txt).
protected_libraries=(advapi32.dll gdi32.dll kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll shell32.dll
  shlwapi.dll user32.dll)

windows_rank() {
  local i
  for i in "${!windows_order[@]}"; do
    [[ ${windows_order[$i]} == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

# "library!procedure" per import, the library in lower case: file names are not case
# sensitive on Windows, and import libraries spell them as they please.
program_imports() {
  "$objdump" -p "$1" | awk '
    /^The .*Import Tables/ { inside = 1; next }
    /^[A-Za-z]/ { inside = 0 }
    !inside { next }
    /^\tDLL Name: / { library = tolower($3); next }
    library != "" && /^\t[0-9a-fA-F]+\t/ {
      name = $3
      if (name == "<none>") name = "#" ($2 + 0)
      print library "!" name
    }'
}

if [[ -n $print_only ]]; then
  program_imports "$1" | sort -u
  exit
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

while (( $# >= 2 )); do
  program=$1
  list=$2
  shift 2
  name=$(basename "$program")
  if [[ ! -f $program ]]; then fail "$program: not built"; continue; fi
  if [[ ! -f $list ]]; then fail "$list: missing"; continue; fi
  if ! actual=$(program_imports "$program" | sort -u); then
    fail "$program: $objdump cannot read it"
    continue
  fi

  declare -A noted=()
  listed_entries=()
  line_number=0
  while IFS= read -r line || [[ -n $line ]]; do
    line_number=$((line_number + 1))
    line=${line%%#*}
    read -r entry note <<<"$line"
    [[ -z ${entry:-} ]] && continue
    if [[ $entry != *!* ]]; then
      fail "$list:$line_number: '$entry' is not library!procedure"
      continue
    fi
    library=${entry%%!*}
    entry="${library,,}!${entry#*!}"
    if [[ -n ${noted[$entry]+set} ]]; then
      fail "$list:$line_number: $entry is listed twice"
      continue
    fi
    noted[$entry]=${note:-}
    listed_entries+=("$entry")
    if [[ -n ${note:-} ]]; then
      rank=$(windows_rank "$note")
      if (( rank < 0 )); then
        fail "$list:$line_number: $entry: '$note' is none of: $(printf '"%s" ' "${windows_order[@]}")"
      elif (( rank > newest_allowed )); then
        fail "$name imports $entry, which $note brought: Windows XP SP3 refuses to start the program." \
          "Look it up at run time with an XP path instead"
      fi
    fi
  done <"$list"
  listed=$(printf '%s\n' "${listed_entries[@]}" | sed '/^$/d' | sort -u)

  while IFS= read -r entry; do
    [[ -z $entry ]] && continue
    fail "$name imports $entry, which $list does not hold: add it on purpose, with the oldest" \
      "Windows that exports it if newer than Windows 2000"
  done < <(comm -23 <(echo "$actual") <(echo "$listed"))
  while IFS= read -r entry; do
    [[ -z $entry ]] && continue
    fail "$list holds $entry, which $name no longer imports: remove it"
  done < <(comm -13 <(echo "$actual") <(echo "$listed"))
  while IFS= read -r library; do
    [[ -z $library ]] && continue
    [[ " ${protected_libraries[*]} " == *" $library "* ]] && continue
    fail "$name imports from $library, which the loader may take from the program's folder:" \
      "load it from the system folder at run time (win32/SystemLibrary.h)"
  done < <(echo "$actual" | sed -n 's/!.*//p' | sort -u)

  count=$(echo "$actual" | sed '/^$/d' | wc -l)
  echo "$name: $count imports checked against $list"
  unset noted
done

if (( failures > 0 )); then
  echo "$failures import check(s) failed"
  exit 1
fi
echo "all import tables match their lists"
