#!/usr/bin/env bash
# Runs the native unit tests, the fault tests and the corpus run (vtunzip over
# every archive of ../shared/corpus, judged by its checker) under valgrind's
# memcheck, on the RelWithDebInfo build of the `linux` preset (build/linux).
#
#   scripts/valgrind.sh            all three (scripts/test.sh runs this)
#   scripts/valgrind.sh unit       the unit and fault tests only
#   scripts/valgrind.sh corpus     the corpus run only
#   VT_VALGRIND_BUILD=build/mine scripts/valgrind.sh   another build folder, configured
#                                  from the same preset
#
# Any memcheck error, any definite or indirect leak, and any failing test or
# archive fails the run. Logs: build/valgrind/ (an empty log is a clean process).
#
# valgrind shows programs a processor without AVX-512, VPCLMULQDQ and the SHA
# extensions, and the engine picks its CRC-32, AES and SHA-1 code by what the
# processor says it has: under valgrind it runs the 128-bit PCLMUL CRC-32,
# AES-NI and the portable SHA-1. The wider paths are covered by the native and
# the sanitizer runs of the same tests, so no switch forces a path here.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
case "$what" in all | unit | corpus) ;; *) echo "usage: $0 [all|unit|corpus]" >&2; exit 3 ;; esac
command -v valgrind >/dev/null || { echo "valgrind is missing: run scripts/install-deps.sh" >&2; exit 2; }

build=${VT_VALGRIND_BUILD:-build/linux}
logs=build/valgrind
jobs=$(nproc)
corpus=../shared/corpus
memcheck=(valgrind -q --leak-check=full --errors-for-leak-kinds=definite,indirect --error-exitcode=99
          --num-callers=30 "--suppressions=$PWD/scripts/valgrind.supp")

cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target vt_tests vt_fault_tests vtunzip
rm -rf "$logs"
mkdir -p "$logs"
failed=0
start=$SECONDS

# One log per process; -q leaves it empty unless memcheck found something.
check_logs() {
  local found=0 log
  for log in "$logs"/$1*.log; do
    [[ -s "$log" ]] || continue
    ((found < 5)) && { echo "--- memcheck: $log"; head -n 60 "$log"; }
    found=$((found + 1))
  done
  ((found == 0)) || echo "memcheck complained in $found processes"
  return $((found > 0))
}

if [[ "$what" != corpus ]]; then
  echo "=== unit and fault tests under memcheck, $jobs shards"
  pids=()
  for ((i = 0; i < jobs; ++i)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i "${memcheck[@]}" --log-file="$logs/unit-$i.log" \
      "$build/tests/vt_tests" --gtest_brief=1 >"$logs/unit-$i.out" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < jobs; ++i)); do
    if ! wait "${pids[$i]}"; then
      echo "--- shard $i of vt_tests failed"
      tail -n 30 "$logs/unit-$i.out"
      failed=1
    fi
  done
  if ! "${memcheck[@]}" --log-file="$logs/unit-faults.log" "$build/tests/vt_fault_tests" --gtest_brief=1 \
       >"$logs/unit-faults.out" 2>&1; then
    echo "--- vt_fault_tests failed"
    tail -n 30 "$logs/unit-faults.out"
    failed=1
  fi
  check_logs unit || failed=1
  echo "unit and fault tests: $((SECONDS - start)) s"
fi

if [[ "$what" != unit ]]; then
  echo "=== corpus run under memcheck"
  corpus_start=$SECONDS
  # The checker judges the extraction; memcheck's own verdict is read from the
  # logs, since a non-zero exit status is a pass for archives meant to fail.
  status=0
  python3 tests/run_corpus.py --checker "$corpus/check-corpus" --corpus "$corpus" \
    --pending tests/corpus-pending-features.txt \
    --cmd "${memcheck[*]} --log-file='$PWD/$logs/corpus-%p.log' '$PWD/$build/tools/vtunzip' x -q -o -d {out} \${CORPUS_PASSWORD:+-p \"\$CORPUS_PASSWORD\"} \${CORPUS_OEM_CODEPAGE:+--oem-codepage \$CORPUS_OEM_CODEPAGE} {archive}" \
    >"$logs/corpus.out" 2>&1 || status=$?
  tail -n 3 "$logs/corpus.out"
  if [[ $status -eq 77 ]]; then
    echo "no corpus at $corpus: the corpus run was passed over"
  elif [[ $status -ne 0 ]]; then
    grep -v "^PASS" "$logs/corpus.out" | head -n 40
    failed=1
  fi
  check_logs corpus || failed=1
  echo "corpus run: $((SECONDS - corpus_start)) s"
fi

if ((failed)); then
  echo "valgrind: FAILED (logs in $logs)"
  exit 1
fi
echo "valgrind: clean ($((SECONDS - start)) s)"
