#!/usr/bin/env bash
# The main job: builds the setup program with the sample product inside it and runs it
# under Wine.
#
#   scripts/run.sh            with no usable display: a fresh Wine prefix on its own Xvfb
#                             display; the e2e driver walks the wizard (English, the
#                             defaults), checks what was installed from outside the
#                             program, prints it, and launches the product
#   VT_RUN_INTERACTIVE=1 scripts/run.sh
#                             with a display: starts the setup program there for a person
#                             to walk (in a fresh prefix under build/run-prefix)
#
# The engine's command-line tool is shown at the end on an archive made by another tool.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh --wine
jobs=$(nproc)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

echo
echo "=== built"
find build/windows/installer -maxdepth 1 -type f -name 'VanTorelSetup.exe' -printf '  %p (%s bytes)\n'
find build/linux/tools -maxdepth 1 -type f -name vtunzip -printf '  %p (%s bytes)\n'

if [[ -n ${VT_RUN_INTERACTIVE:-} && -n ${DISPLAY:-} ]]; then
  export WINEPREFIX="$root/build/run-prefix"
  echo
  echo "=== starting the setup program on $DISPLAY (Wine prefix $WINEPREFIX)"
  qemu=$root/build/wine-qemu/bin/qemu-i386
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    wine "$root/build/windows/installer/VanTorelSetup.exe"
  elif [[ -x $qemu ]] && "$root/tests/e2e/qemu-ns" "$qemu" /usr/lib/wine/wine --version >/dev/null 2>&1; then
    # The kernel runs no 32-bit programs: Wine's 32-bit loader under qemu-i386, so the
    # shipped file itself runs.
    "$root/tests/e2e/qemu-ns" "$qemu" wine "$root/build/windows/installer/VanTorelSetup.exe"
  else
    # Neither: the same sources built for x86-64.
    cmake -S . -B build/e2e-x64 -G Ninja --toolchain "$root/tests/e2e/toolchain-mingw-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build/e2e-x64 -j "$jobs" --target VanTorelSetup | tail -n 1
    WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64 "$root/build/e2e-x64/installer/VanTorelSetup.exe"
  fi
else
  echo
  echo "=== the setup program under Wine, walked by the e2e driver (English, defaults)"
  export E2E_OUT=${E2E_OUT:-}
  set +e
  E2E_CASES=walk bash tests/e2e/run-e2e.sh build/windows | tee build/run-walk.txt
  status=${PIPESTATUS[0]}
  set -e
  log=$(sed -n 's/^e2e: logs in \([^,]*\),.*/\1/p' build/run-walk.txt | tail -n 1)
  if [[ -n $log && -f $log/walk.log ]]; then
    echo
    echo "=== what the setup program installed"
    sed -n 's/^ *INSTALLED /  /p' "$log/walk.log"
    echo
    echo "=== checks"
    echo "  passed: $(grep -c '^\[OK' "$log/walk.log" || true)"
    grep '^\[FAIL' "$log/walk.log" | sed 's/^/  /' || true
    echo "  screenshots: $log/screens"
  fi
  [[ $status -eq 0 ]] || { echo "the walk failed (exit $status)"; exit "$status"; }
fi

vtunzip=build/linux/tools/vtunzip
sample=../shared/corpus/tools/infozip-zipcrypto.zip
password=Corpus-Shared-Pw1  # the corpus's published sample password
if [[ -f "$sample" ]]; then
  echo
  echo "=== vtunzip t $sample"
  "$vtunzip" t -p "$password" "$sample"
fi
