#!/usr/bin/env bash
# Installs, with apt-get, what building and testing need on Debian 12.
# Safe to run again: it installs only what is missing.
#
#   scripts/install-deps.sh          build and test the engine (native and Windows), and
#                                    run its end-to-end benchmark against unzip, 7zz and bsdtar
#   scripts/install-deps.sh --wine   also Wine, Xvfb and ImageMagick for the setup program's
#                                    end-to-end tests; where the kernel cannot run 32-bit
#                                    programs, qemu-i386 for Wine's 32-bit loader (fetched into
#                                    build/wine-qemu) and the x86-64 MinGW compiler
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libdeflate-dev libbz2-dev libssl-dev dpkg-dev
  g++-mingw-w64-i686-win32
  python3 zip unzip
  # vtunzip's manual page: checked with groff, found with man once its package is installed
  groff-base man-db
  # memcheck over the unit tests and the corpus run (scripts/valgrind.sh)
  valgrind
  # llvm-profdata and llvm-cov: what the fuzzing corpora reach (fuzz/coverage.sh)
  llvm
  # the peers of the end-to-end benchmark (bench/harness): 7zz, bsdtar, GNU time
  7zip libarchive-tools time
)
if [[ "${1:-}" == "--wine" ]]; then
  packages+=(wine wine32:i386 wine64 fonts-wine xvfb xauth xdotool imagemagick g++-mingw-w64-x86-64-win32)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is already installed"
else
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    $SUDO dpkg --add-architecture i386
  fi
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Where the kernel cannot run 32-bit programs, the end-to-end tests run the 32-bit Wine
# loader under qemu-i386, fetched privately into the build folder.
if [[ "${1:-}" == "--wine" ]] && ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  bash "$(dirname "$0")/fetch-qemu-i386.sh" >/dev/null
fi

# The Windows build compiles libbzip2 from Debian's bzip2 source package.
bash "$(dirname "$0")/fetch-bzip2-source.sh"
