#!/usr/bin/env bash
# What the fuzzing corpora reach of the engine, in source lines: replays every
# target's campaign corpus and seeds once through a build instrumented for
# llvm-cov (the `fuzz-coverage` preset, no sanitizers) and reports per file.
#
#   fuzz/coverage.sh [TARGET ...]
#
# Writes build/fuzz-coverage/report.txt (the table) and, for reading the
# lines no input reached, build/fuzz-coverage/html/index.html.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
out=build/fuzz-coverage
if (($# == 0)); then
  set -- $(ls fuzz/fuzz_*.cpp | xargs -n1 basename | sed 's/\.cpp$//')
fi
cmake --preset fuzz-coverage >/dev/null
# Only the targets: the rest of the tree is not linked with libFuzzer here.
cmake --build --preset fuzz-coverage --target "$@" >/dev/null

rm -rf "$out/profiles"
mkdir -p "$out/profiles"
objects=()
for target in "$@"; do
  dirs=()
  for d in build/fuzz/campaign/$target fuzz/seeds/$target build/fuzz/corpus-seeds/$target build/fuzz/corpus/$target; do
    [[ -d $d ]] && dirs+=("$d")
  done
  ((${#dirs[@]})) || { echo "$target: no corpus, skipped" >&2; continue; }
  # -runs=0: run every input of the corpus once, mutate nothing.
  LLVM_PROFILE_FILE="$out/profiles/$target-%p.profraw" \
    "$out/fuzz/$target" -runs=0 -timeout=60 -rss_limit_mb=4096 "${dirs[@]}" >"$out/profiles/$target.log" 2>&1 ||
    { echo "$target: replay failed, see $out/profiles/$target.log" >&2; exit 1; }
  objects+=(-object "$out/fuzz/$target")
done
llvm-profdata merge -sparse -o "$out/merged.profdata" "$out"/profiles/*.profraw
sources=(extract/*.cpp extract/os/os_posix.cpp)
# The first -object is positional for llvm-cov; the rest are options.
llvm-cov report "${objects[@]:1}" -instr-profile "$out/merged.profdata" "${sources[@]}" | tee "$out/report.txt"
llvm-cov show "${objects[@]:1}" -instr-profile "$out/merged.profdata" -format=html -output-dir "$out/html" \
  -show-line-counts-or-regions "${sources[@]}"
echo "uncovered lines to read: $out/html/index.html" >&2
