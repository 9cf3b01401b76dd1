#!/usr/bin/env bash
# The manual page: it names every command and option `vtunzip --help` lists,
# and groff renders it without a warning.
#
#   tests/vtunzip_manpage_test.sh VTUNZIP MANPAGE
#
# Exit 77 (skipped) when groff is missing, once the options are checked.
set -uo pipefail

vtunzip=${1:?usage: vtunzip_manpage_test.sh VTUNZIP MANPAGE}
page=${2:?usage: vtunzip_manpage_test.sh VTUNZIP MANPAGE}
failures=0

help=$("$vtunzip" --help) || { echo "FAIL: vtunzip --help failed" >&2; exit 1; }

# Options as --help starts its lines with them ("  -d DIR", "  -h, --help",
# "  -@ FILE, --names-from FILE"), and the commands of its Commands block
# ("  l ARCHIVE").
mapfile -t options < <(grep -E '^  -' <<<"$help" | sed -E 's/^  //; s/  .*//' |
  tr ',' '\n' | sed -E 's/^ +//; s/ .*//' | grep -E '^-' | sort -u)
mapfile -t commands < <(sed -n '/^Commands:/,/^$/p' <<<"$help" | sed -nE 's/^  ([a-z]+) .*/\1/p')
if ((${#options[@]} < 10 || ${#commands[@]} < 3)); then
  echo "FAIL: read ${#options[@]} options and ${#commands[@]} commands from --help; its layout changed" >&2
  exit 1
fi
# The words of the page's .TP tags ("\fB\-@\fR \fIfile\fR, \fB\-\-names\-from\fR",
# ".BR l \", \" list"), fonts, quotes and commas taken out.
tags=" $(awk 'previous == ".TP" { print } { previous = $0 }' "$page" |
  sed -E 's/^\.[A-Z]+ //; s/\\f[BIRP]//g; s/\\-/-/g; s/[",]/ /g' | tr -s ' \n' '  ') "
for word in "${options[@]}" "${commands[@]}"; do
  if [[ $tags != *" $word "* ]]; then
    echo "FAIL: the manual page has no entry for $word" >&2
    failures=$((failures + 1))
  fi
done
echo "checked ${#options[@]} options and ${#commands[@]} commands of --help"

if ! command -v groff >/dev/null; then
  ((failures == 0)) || exit 1
  echo "skipped: groff is not installed (scripts/install-deps.sh installs groff-base)"
  exit 77
fi
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [[ -n $warnings ]]; then
  echo "FAIL: groff warns about the manual page:" >&2
  echo "$warnings" >&2
  failures=$((failures + 1))
fi
((failures == 0)) || exit 1
echo "the manual page renders without warnings"
