#!/usr/bin/env bash
# vtunzip as it reaches users: installed with cmake --install, and as a Debian
# package that is installed, run and removed again.
#
#   tests/vtunzip_package_test.sh BUILD_DIR                 both
#   tests/vtunzip_package_test.sh BUILD_DIR --install-only  cmake --install only (ctest vtunzip_install)
#
# The package half needs root (or sudo without a password) and leaves the system
# as it found it: it is passed over when vtunzip is installed already.
set -euo pipefail

build=${1:?usage: vtunzip_package_test.sh BUILD_DIR [--install-only]}
install_only=0
[[ ${2:-} == --install-only ]] && install_only=1
build=$(cd "$build" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

tmp=$(mktemp -d)
installed_package=0
SUDO=
cleanup() {
  # A failure between dpkg -i and dpkg -r must not leave the package behind.
  if ((installed_package)); then $SUDO dpkg -r vtunzip >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The build's own vtunzip says which version every copy must report.
built=$build/tools/vtunzip
[[ -x $built ]] || { echo "no vtunzip in $build/tools: build first" >&2; exit 1; }
version=$("$built" --version)

# The files an install holds, relative to its prefix: the manual page is
# compressed when the build found gzip.
man_page=share/man/man1/vtunzip.1
[[ -f $build/tools/vtunzip.1.gz ]] && man_page+=.gz
expected_files=$(printf '%s\n' bin/vtunzip "$man_page" share/bash-completion/completions/vtunzip | sort)

# Checks an installed tree under $1 (the prefix) holding files at $2 (bin, share).
check_tree() {
  local root=$1 what=$2 files
  files=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  if [[ $files == "$expected_files" ]]; then
    pass "$what: exactly the program, its manual page and its completion"
  else
    fail "$what: installed files differ from what was expected"
    diff <(echo "$expected_files") <(echo "$files") >&2 || true
  fi
  if [[ -x $root/bin/vtunzip ]] && [[ $("$root/bin/vtunzip" --version 2>&1) == "$version" ]]; then
    pass "$what: the installed vtunzip runs (--version: $version)"
  else
    fail "$what: the installed vtunzip does not run or reports another version"
  fi
  local page
  if [[ $man_page == *.gz ]]; then
    page=$(gzip -dc "$root/$man_page" 2>/dev/null) || page=
  else
    page=$(cat "$root/$man_page" 2>/dev/null) || page=
  fi
  if [[ $page == "$(cat "$source_dir/tools/vtunzip/vtunzip.1")" ]]; then
    pass "$what: the manual page is tools/vtunzip/vtunzip.1"
  else
    fail "$what: the installed manual page is not tools/vtunzip/vtunzip.1"
  fi
  if cmp -s "$root/share/bash-completion/completions/vtunzip" "$source_dir/tools/vtunzip/vtunzip.bash"; then
    pass "$what: the completion is tools/vtunzip/vtunzip.bash"
  else
    fail "$what: the installed completion is not tools/vtunzip/vtunzip.bash"
  fi
}

# --- cmake --install: the vtunzip component, and everything the project
# installs by default, are the same three files.
"$cmake" --install "$build" --prefix "$tmp/component" --component vtunzip >/dev/null
check_tree "$tmp/component" "cmake --install --component vtunzip"
"$cmake" --install "$build" --prefix "$tmp/all" >/dev/null
check_tree "$tmp/all" "cmake --install (all components)"

if ((install_only)); then
  ((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
  exit 0
fi

# --- The Debian package.
skip_package() {
  echo "skipped: the Debian package ($*)"
  ((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
  exit 0
}
if [[ $(id -u) -ne 0 ]]; then
  if sudo -n true 2>/dev/null; then SUDO="sudo -n"; else skip_package "installing it needs root or sudo without a password"; fi
fi
for tool in dpkg dpkg-deb dpkg-shlibdeps "$cpack"; do
  command -v "$tool" >/dev/null || skip_package "$tool is not installed"
done
if dpkg-query -W -f='${Status}' vtunzip 2>/dev/null | grep -q 'install ok installed' || [[ -e /usr/bin/vtunzip ]]; then
  skip_package "vtunzip is installed on this system already, and is left alone"
fi

(cd "$build" && "$cpack" -G DEB -B "$tmp/deb" >"$tmp/cpack.log" 2>&1) || {
  cat "$tmp/cpack.log" >&2
  fail "cpack -G DEB failed"
  exit 1
}
shopt -s nullglob
debs=("$tmp"/deb/vtunzip_*.deb)
shopt -u nullglob
arch=$(dpkg --print-architecture)
# The package carries the program's version: the last word of --version.
deb_version=${version##* }
if ((${#debs[@]} != 1)); then
  fail "cpack made ${#debs[@]} packages named vtunzip_*.deb: $(ls "$tmp/deb")"
  exit 1
fi
deb=${debs[0]}
if [[ $(basename "$deb") == "vtunzip_${deb_version}_${arch}.deb" ]]; then
  pass "package $(basename "$deb")"
else
  fail "package named $(basename "$deb"), not vtunzip_${deb_version}_${arch}.deb"
fi

# Contents: the three files under /usr, owned by root, with the modes policy wants.
contents=$(dpkg-deb -c "$deb")
listed=$(awk '{print $1, $2, $6}' <<<"$contents" | { grep -v '/$' || true; } | sort)
want=$(printf '%s\n' "-rwxr-xr-x root/root ./usr/bin/vtunzip" \
  "-rw-r--r-- root/root ./usr/$man_page" \
  "-rw-r--r-- root/root ./usr/share/bash-completion/completions/vtunzip" | sort)
if [[ $listed == "$want" ]]; then
  pass "dpkg-deb -c: the three files, root-owned, modes 755 and 644"
else
  fail "dpkg-deb -c lists other files or modes"
  diff <(echo "$want") <(echo "$listed") >&2 || true
fi

field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
[[ $(field Package) == vtunzip ]] && pass "Package: vtunzip" || fail "Package: $(field Package)"
[[ $(field Version) == "$deb_version" ]] && pass "Version: $(field Version)" ||
  fail "Version: $(field Version), not $deb_version"
[[ $(field Section) == utils ]] && pass "Section: utils" || fail "Section: $(field Section)"
[[ $(field Architecture) == "$arch" ]] && pass "Architecture: $arch" || fail "Architecture: $(field Architecture)"
[[ -n $(field Maintainer) && -n $(field Description) ]] && pass "Maintainer and Description are set" ||
  fail "Maintainer or Description missing"
# dpkg-shlibdeps found the libraries the binary links.
for lib in libc6 libbz2-1.0 libstdc++6; do
  if [[ ,$depends, == *[\ ,]$lib[\ ,\(]* ]]; then
    pass "Depends names $lib"
  else
    fail "Depends does not name $lib: $depends"
  fi
done

# Installed, it runs and extracts as the build does.
$SUDO dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg -i failed"; exit 1; }
installed_package=1
if [[ $(/usr/bin/vtunzip --version 2>&1) == "$version" ]]; then
  pass "/usr/bin/vtunzip --version: $version"
else
  fail "/usr/bin/vtunzip does not run or reports another version"
fi
if command -v readelf >/dev/null; then
  if readelf -S /usr/bin/vtunzip | grep -q '\.debug_info'; then
    fail "the packaged vtunzip still holds debug information"
  else
    pass "the packaged vtunzip is stripped"
  fi
fi

if command -v zip >/dev/null; then
  mkdir -p "$tmp/zip/docs" "$tmp/out"
  printf 'hello from the package test\n' >"$tmp/zip/docs/hello.txt"
  head -c 70000 /dev/urandom >"$tmp/zip/random.bin"
  seq 1 20000 >"$tmp/zip/numbers.txt"
  (cd "$tmp/zip" && zip -q -r ../made-by-zip.zip docs random.bin numbers.txt)
  if /usr/bin/vtunzip x -q "$tmp/made-by-zip.zip" -d "$tmp/out" &&
    diff -r "$tmp/zip" "$tmp/out" >/dev/null; then
    pass "the installed vtunzip extracts an archive zip made, byte for byte"
  else
    fail "the installed vtunzip did not extract the archive zip made as it was"
  fi
else
  fail "zip is not installed (scripts/install-deps.sh installs it)"
fi

# A dpkg configuration that leaves out manual pages (minimal images) drops it.
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  echo "skipped: the manual page (this system's dpkg leaves out /usr/share/man)"
elif command -v man >/dev/null && man -w vtunzip >/dev/null 2>&1 &&
  [[ $(man -w vtunzip) == /usr/share/man/man1/vtunzip.1* ]]; then
  pass "man -w vtunzip: $(man -w vtunzip)"
elif ! command -v man >/dev/null && [[ -f /usr/$man_page ]]; then
  pass "/usr/$man_page is there (man-db is not installed)"
else
  fail "the manual page is not found after dpkg -i"
fi
if bash -c 'source /usr/share/bash-completion/completions/vtunzip && complete -p vtunzip' >/dev/null 2>&1; then
  pass "the installed completion loads and completes vtunzip"
else
  fail "the installed completion does not load"
fi

$SUDO dpkg -r vtunzip >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log" >&2; fail "dpkg -r failed"; }
installed_package=0
left=()
for f in /usr/bin/vtunzip "/usr/$man_page" /usr/share/bash-completion/completions/vtunzip; do
  [[ -e $f ]] && left+=("$f")
done
if ((${#left[@]} == 0)) && ! dpkg-query -W -f='${Status}' vtunzip 2>/dev/null | grep -q 'install ok installed'; then
  pass "dpkg -r vtunzip removed it"
else
  fail "after dpkg -r: still there: ${left[*]:-the package}"
fi

((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }
echo "vtunzip package: all checks passed"
