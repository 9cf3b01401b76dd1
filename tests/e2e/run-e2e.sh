#!/usr/bin/env bash
# End-to-end tests of the setup program under Wine and Xvfb.
#
#   tests/e2e/run-e2e.sh [BUILD_DIR]        BUILD_DIR defaults to build/windows
#
# BUILD_DIR holds the i686 cross-build: installer/VanTorelSetup.exe,
# installer/VanTorelSetupTest.exe, tests/e2e/vt_e2e_driver.exe and
# tests/e2e/vt_setup_checks.exe (the helpers, run for real: case "helpers"),
# tests/e2e/vt_os_checks.exe, vt_os_checks_xp.exe and tools/vtunzip.exe (the cases of
# shell-cases.sh, prepared and judged from the Linux side). Each run makes a fresh
# Wine prefix and its own Xvfb display; the driver (a Win32 console program) starts the
# setup program in that prefix and drives it through its windows. Logs and screenshots
# go to BUILD_DIR/e2e (E2E_OUT overrides); E2E_CASES="english russian" runs a subset.
#
# Where the kernel cannot run 32-bit code, the 32-bit Wine loader runs under qemu-i386
# (E2E_QEMU overrides its path, build/wine-qemu/bin/qemu-i386). Only where that cannot
# work either are the same sources built for x86-64 (build/e2e-x64, E2E_X64_BUILD
# overrides it) and tested with 64-bit Wine. The last line says which file was tested.
#
# The installation cases also run tests/e2e/view/vt_view_checks.exe, an x86-64 program built
# here into build/e2e-view (E2E_VIEW_BUILD overrides it), which reads the 64-bit registry
# and folders to see where the setup program's writes really landed. The script stops
# only what it started: its Xvfb, its screenshot loop and the wineserver of its own prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
started=$(date +%s)

build=${1:-build/windows}
out=${E2E_OUT:-$build/e2e}

say() { printf 'e2e: %s\n' "$*"; }

# --- Which Wine, which build -----------------------------------------------------------
# The file that ships is 32-bit. Where the kernel cannot run 32-bit programs, the harness
# runs itself again inside tests/e2e/qemu-ns, where Debian's 32-bit Wine loader runs under
# qemu-i386 (scripts/fetch-qemu-i386.sh): the tests still run the shipped file, with the
# registry and folder views of a 32-bit program on 64-bit Windows.
qemu=${E2E_QEMU:-$root/build/wine-qemu/bin/qemu-i386}
if [[ -z ${E2E_IN_QEMU_NS:-} ]] && ! /usr/lib/wine/wine --version >/dev/null 2>&1 && [[ -x $qemu ]] &&
  "$root/tests/e2e/qemu-ns" "$qemu" /usr/lib/wine/wine --version >/dev/null 2>&1; then
  say "this kernel cannot run 32-bit programs: running the 32-bit Wine loader under qemu-i386"
  E2E_IN_QEMU_NS=1 exec "$root/tests/e2e/qemu-ns" "$qemu" bash "$0" "$@"
fi
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wine_cmd=(wine)
  tested="the shipped i686 build in $build${E2E_IN_QEMU_NS:+ (32-bit Wine under qemu-i386)}"
  say "32-bit Wine works here; testing $tested"
else
  wine_cmd=(/usr/lib/wine/wine64)
  export WINELOADER=/usr/lib/wine/wine64
  build=${E2E_X64_BUILD:-build/e2e-x64}
  tested="an x86-64 build of the same sources in $build, NOT the shipped i686 file"
  say "this kernel cannot run 32-bit programs and qemu-i386 is missing (scripts/fetch-qemu-i386.sh)"
  say "or cannot be used here: testing $tested"
  cmake -S . -B "$build" -G Ninja --toolchain "$root/tests/e2e/toolchain-mingw-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target VanTorelSetup VanTorelSetupTest VanTorelSetupDamaged vt_e2e_driver \
    vt_setup_checks vt_os_checks vt_os_checks_xp vtunzip | tail -n 1
  out=${E2E_OUT:-$build/e2e}
fi

winpath() { printf 'Z:%s' "${1//\//\\}"; }

setup="$root/$build/installer/VanTorelSetup.exe"
test_setup="$root/$build/installer/VanTorelSetupTest.exe"
driver="$root/$build/tests/e2e/vt_e2e_driver.exe"
checks="$root/$build/tests/e2e/vt_setup_checks.exe"
damaged_setup="$root/$build/installer/VanTorelSetupDamaged.exe"
manifest="$root/$build/resources/payload/manifest.tsv"
shell_cases="$root/tests/e2e/shell-cases.sh"
mapfile -t shell_case_names < <(bash "$shell_cases" --list)
for f in "$setup" "$test_setup" "$damaged_setup" "$driver" "$checks" "$manifest" "$root/$build/tools/vtunzip.exe" \
  "$root/$build/tests/e2e/vt_os_checks.exe" "$root/$build/tests/e2e/vt_os_checks_xp.exe"; do
  [[ -f $f ]] || { say "missing $f (build it first)"; exit 2; }
done

# The files other cases need when the build has them.
driver_options=()
if [[ -f $root/$build/installer/VanTorelSetupLarge.exe ]]; then
  driver_options+=(--large-setup "$(winpath "$root/$build/installer/VanTorelSetupLarge.exe")")
fi
if [[ -d $root/$build/tests/e2e/planted ]]; then
  driver_options+=(--planted-dlls "$(winpath "$root/$build/tests/e2e/planted")")
fi

# The view checker is x86-64 whatever the build is: a program of the setup program's own
# bitness reads the registry and folders through the same redirected views and would not
# notice a write that landed in the wrong one. It has its own small project.
view_build=$(realpath -m "${E2E_VIEW_BUILD:-build/e2e-view}")
view_checker="$view_build/vt_view_checks.exe"
if ! command -v x86_64-w64-mingw32-g++-win32 >/dev/null && ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
  say "no x86-64 MinGW compiler (scripts/install-deps.sh --wine): the 64-bit views are not checked"
else
  if [[ ! -f $view_build/build.ninja ]]; then
    cmake -S tests/e2e/view -B "$view_build" -G Ninja --toolchain "$root/tests/e2e/toolchain-mingw-x86_64.cmake" \
      >/dev/null || { say "cannot configure the view checker in $view_build"; exit 2; }
  fi
  cmake --build "$view_build" >"$view_build/build.log" 2>&1 ||
    { cat "$view_build/build.log"; say "cannot build the view checker in $view_build"; exit 2; }
  driver_options+=(--view-checker "$(winpath "$view_checker")")
fi

rm -rf "$out"
mkdir -p "$out/screens"
out=$(cd "$out" && pwd)
screens="$out/screens"

# --- Our own display, prefix and screenshot loop ----------------------------------------
xvfb_pid=""
loop_pid=""
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vt-e2e-prefix.XXXXXX")
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

cleanup() {
  [[ -n $loop_pid ]] && kill "$loop_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  if [[ -z ${E2E_KEEP_PREFIX:-} ]]; then rm -rf "$prefix"; else say "prefix kept in $prefix"; fi
}
trap cleanup EXIT

display=""
for n in $(seq 90 140); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=$n; break; fi
done
[[ -n $display ]] || { say "no free X display number"; exit 2; }
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.05; done

boot_started=$(date +%s)
"${wine_cmd[@]}" wineboot -i >"$out/wineboot.log" 2>&1 || { say "wineboot failed, see $out/wineboot.log"; exit 2; }
# Debian's Wine does not find its own fonts until they are in the prefix.
ln -sf /usr/share/wine/fonts/*.ttf "$prefix/drive_c/windows/Fonts/"
# C:\Locked: a folder no one may add to, whatever the account (sysfs refuses new entries
# even to root), for the case of a destination the user cannot write.
ln -sfn /sys/kernel "$prefix/drive_c/Locked"
# Wine links the user's Desktop, Documents and the like to the Unix home: the cases'
# shortcuts would land there, stay after the run and meet those of any other run. They
# are linked to folders of this prefix's own instead (still links: Wine's desktop shell
# treats a linked Desktop differently from a plain folder).
mkdir -p "$prefix/home"
for link in "$prefix"/drive_c/users/*/*; do
  if [[ -L $link ]]; then
    mkdir -p "$prefix/home/${link##*/}"
    ln -sfn "$prefix/home/${link##*/}" "$link"
  fi
done
"${wine_cmd[@]}" regedit /S "$(winpath "$root/tests/e2e/prefix-settings.reg")" >>"$out/wineboot.log" 2>&1
say "fresh Wine prefix ready in $(( $(date +%s) - boot_started )) s"

(
  while :; do
    for request in "$screens"/*.req; do
      [[ -e $request ]] || continue
      import -display ":$display" -window root "${request%.req}.png" 2>>"$out/import.log" || true
      rm -f "$request"
    done
    sleep 0.1
  done
) &
loop_pid=$!

# --- The cases -------------------------------------------------------------------------
if [[ -n ${E2E_CASES:-} ]]; then
  read -r -a cases <<<"$E2E_CASES"
else
  mapfile -t cases < <(echo helpers; "${wine_cmd[@]}" "$driver" --list | tr -d '\r'; printf '%s\n' "${shell_case_names[@]}")
fi

passed=0
failed=0
failed_names=()
for case_name in "${cases[@]}"; do
  case_started=$(date +%s)
  set +e
  if [[ " ${shell_case_names[*]} " == *" $case_name "* ]]; then
    E2E_WINE="${wine_cmd[*]}" timeout 300 bash "$shell_cases" "$case_name" "$root/$build" "$out/$case_name-work" \
      >"$out/$case_name.log" 2>"$out/$case_name.stderr"
  elif [[ $case_name == helpers ]]; then
    timeout 180 "${wine_cmd[@]}" "$checks" --work "$(winpath "$out/helpers-work")" \
      >"$out/$case_name.log" 2>"$out/$case_name.stderr"
  else
    timeout 180 "${wine_cmd[@]}" "$driver" --case "$case_name" --setup "$(winpath "$setup")" \
      --test-setup "$(winpath "$test_setup")" --out "$(winpath "$screens")" \
      --damaged-setup "$(winpath "$damaged_setup")" --payload-manifest "$(winpath "$manifest")" \
      "${driver_options[@]}" >"$out/$case_name.log" 2>"$out/$case_name.stderr"
  fi
  rc=$?
  set -e
  seconds=$(( $(date +%s) - case_started ))
  if [[ $rc -eq 0 ]]; then
    passed=$((passed + 1))
    say "ok     $case_name (${seconds} s)"
  else
    failed=$((failed + 1))
    failed_names+=("$case_name")
    say "FAILED $case_name (${seconds} s, driver exit $rc)"
    grep -E '^\[FAIL\]' "$out/$case_name.log" | sed 's/^/        /' || true
    # Whatever the failed case left running in the prefix ends here, before the next one.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
done

shots=$(find "$screens" -name '*.png' | wc -l)
say "logs in $out, $shots screenshots in $screens"
say "$passed passed, $failed failed ($(( $(date +%s) - started )) s); tested $tested"
[[ $failed -eq 0 ]]
