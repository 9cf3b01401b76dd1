#!/usr/bin/env bash
# Builds and runs every test: unit tests natively, the same under AddressSanitizer
# and UndefinedBehaviorSanitizer, the parallel paths under ThreadSanitizer, the
# unit tests and the corpus run under
# valgrind's memcheck, each fuzz target for a short run (its seeds replayed
# first), and the Windows cross-build of the engine.
#
#   FUZZ_SECONDS=60 scripts/test.sh    longer fuzz runs (default 20 s each)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

step() { printf '\n=== %s\n' "$*"; }

step "native build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs"

# vtunzip as users get it: cpack's .deb installed with dpkg, run on an archive
# zip made, and removed again (needs root, as CI has).
step "Debian package: install, run, remove"
bash tests/vtunzip_package_test.sh build/linux

# About 4 minutes on 2 cores: the whole unit suite, the fault tests and the
# corpus run, on the build above.
step "memcheck: unit tests, fault tests and the corpus run"
bash scripts/valgrind.sh

step "sanitizer build and tests"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

# The parallel paths (entries on several workers, bzip2 blocks at once, the
# runner) under ThreadSanitizer.
step "ThreadSanitizer: the parallel paths"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target parallel_tests vtunzip
ctest --preset tsan -j "$jobs"

step "fuzz targets, ${fuzz_seconds}s each"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
mkdir -p build/fuzz/corpus
for target in build/fuzz/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  mkdir -p "build/fuzz/corpus/$name"
  echo "--- $name"
  seeds=()
  [[ -d "fuzz/seeds/$name" ]] && seeds+=("fuzz/seeds/$name")
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
    "build/fuzz/corpus/$name" "${seeds[@]}" 2>&1 | tail -n 12
done

step "Windows cross-build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --test-dir build/windows -R imports --output-on-failure

step "setup program end-to-end under Wine"
bash scripts/install-deps.sh --wine
bash tests/e2e/run-e2e.sh build/windows

step "all tests passed"
