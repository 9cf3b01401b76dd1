#!/usr/bin/env bash
# Fetches qemu-i386 (user-mode emulation of 32-bit x86 Linux programs) for the setup
# program's end-to-end tests on kernels that cannot run 32-bit code themselves: there the
# 32-bit Wine loader runs under it, so the tests run the i686 file that ships.
#
#   scripts/fetch-qemu-i386.sh [DIR]     DIR defaults to build/wine-qemu; prints the binary's path
#
# The binary comes from Debian trixie's qemu-user package (qemu 10: bookworm's 7.2 takes
# minutes per process launch), fetched with a private apt configuration so that the
# system's sources and package state stay as they are. It is static, so it runs on
# bookworm as it is. Nothing is registered system-wide: tests/e2e/qemu-ns registers it
# for 32-bit programs inside a private user namespace only.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build/wine-qemu}")
qemu=$dir/bin/qemu-i386
if [[ -x $qemu ]] && "$qemu" --version >/dev/null 2>&1; then
  echo "$qemu"
  exit 0
fi
apt_dir=$dir/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$dir/bin"
touch "$apt_dir/state/status"
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
echo "deb $mirror trixie main" >"$apt_dir/sources.list"
apt_private=(-o Dir::State="$apt_dir/state" -o Dir::State::status="$apt_dir/state/status"
  -o Dir::Cache="$apt_dir/cache" -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=/dev/null -o APT::Architectures::=amd64 -o Acquire::Languages=none
  -o APT::Sandbox::User=root)
apt-get "${apt_private[@]}" -qq update >&2
(cd "$apt_dir" && apt-get "${apt_private[@]}" -qq download qemu-user >&2)
dpkg-deb --fsys-tarfile "$apt_dir"/qemu-user_*.deb | tar -x -O ./usr/bin/qemu-i386 >"$qemu.part"
chmod +x "$qemu.part"
mv "$qemu.part" "$qemu"
rm -rf "$apt_dir"
"$qemu" --version | head -n 1 >&2
echo "$qemu"
