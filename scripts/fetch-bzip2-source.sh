#!/usr/bin/env bash
# Unpacks Debian's bzip2 source package into build/third_party/bzip2, where the
# Windows build compiles libbzip2 from it (MinGW has no libbz2 package; Linux
# links Debian's libbz2 instead). Nothing of it is committed.
#
# Safe to run again: an unpacked tree is kept. apt only serves source packages
# from deb-src entries, so when the machine has none, one is added beside each
# binary entry (same mirrors, suites and keys).
set -euo pipefail
cd "$(dirname "$0")/.."

dest=build/third_party/bzip2
stamp="$dest/.debian-source-package"
if [[ -f "$stamp" && -f "$dest/bzlib.h" ]]; then
  echo "fetch-bzip2-source: $(cat "$stamp") already unpacked in $dest"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

has_deb_src() {
  grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list ||
    grep -qsE '^Types:.*deb-src' /etc/apt/sources.list.d/*.sources
}

if ! has_deb_src; then
  echo "fetch-bzip2-source: enabling Debian source entries"
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$f" || continue
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" |
      $SUDO tee "/etc/apt/sources.list.d/vt-src-$(basename "$f")" >/dev/null
  done
  if [[ -f /etc/apt/sources.list ]] && grep -qE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list; then
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^([[:space:]]*)deb[[:space:]]/\1deb-src /' |
      $SUDO tee /etc/apt/sources.list.d/vt-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
elif ! apt-get source --print-uris -qq bzip2 >/dev/null 2>&1; then
  $SUDO apt-get update -qq
fi

mkdir -p build/third_party
work=$(mktemp -d build/third_party/.bzip2-fetch.XXXXXX)
trap 'rm -rf "$work"' EXIT
# dpkg-source (from dpkg-dev) unpacks the package and applies Debian's patches.
(cd "$work" && apt-get source -qq bzip2 2>&1 | grep -v 'unsandboxed as root' || true)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'bzip2-*' | head -n 1)
if [[ -z "$unpacked" || ! -f "$unpacked/bzlib.h" ]]; then
  echo "fetch-bzip2-source: could not unpack Debian's bzip2 source package" >&2
  exit 1
fi
dsc=$(find "$work" -maxdepth 1 -name 'bzip2_*.dsc' -printf '%f\n' | head -n 1)
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "${dsc%.dsc}" >"$stamp"
echo "fetch-bzip2-source: unpacked ${dsc%.dsc} into $dest"
