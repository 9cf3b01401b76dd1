#!/usr/bin/env bash
# The main job. Builds the engine, vtunzip and the setup program, then shows the
# engine at work: vtunzip lists, tests and extracts a sample archive made by an
# independent tool (deflated and encrypted like the setup program's payload).
# (Walking the setup program's wizard under Wine joins here with the
# installation run.)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

vtunzip=build/linux/tools/vtunzip
sample=../shared/corpus/tools/infozip-zipcrypto.zip
out=build/run-sample
password=Corpus-Shared-Pw1  # the corpus's published sample password

echo
echo "=== built"
find build/windows -maxdepth 3 -type f -name '*.exe' -printf '  %p (%s bytes)\n' | sort
if [[ -f "$sample" ]]; then
  echo
  echo "=== vtunzip l $sample"
  "$vtunzip" l "$sample"
  echo
  echo "=== vtunzip t $sample"
  "$vtunzip" t -p "$password" "$sample"
  echo
  echo "=== vtunzip x $sample -d $out"
  rm -rf "$out"
  "$vtunzip" x -q -o -p "$password" "$sample" -d "$out"
  find "$out" -type f -printf '  %P (%s bytes)\n' | sort
else
  echo "(no sample archive at $sample: ../shared/corpus is missing)"
fi
