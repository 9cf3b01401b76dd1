#!/usr/bin/env bash
# End-to-end extraction benchmark: vtunzip x against unzip, 7zz and bsdtar.
# Builds the optimised vtunzip in build/perf when it is missing (or when
# --build is given), then runs run.py with the remaining arguments.
#
#   bench/harness/run.sh                 # all workloads, about 200 MiB payload; under 10 minutes
#   bench/harness/run.sh --quick         # small smoke run
#   bench/harness/run.sh --help          # every option
#
# The peers come from Debian packages: scripts/install-deps.sh installs them.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$repo/build/perf"
args=()
rebuild=0
for a in "$@"; do
  if [[ "$a" == "--build" ]]; then rebuild=1; else args+=("$a"); fi
done

if [[ -z "${VTUNZIP:-}" ]]; then
  if ((rebuild)) || [[ ! -x "$build/tools/vtunzip" ]]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j2 --target vtunzip
  fi
  export VTUNZIP="$build/tools/vtunzip"
fi

for tool in unzip 7zz bsdtar /usr/bin/time; do
  command -v "$tool" >/dev/null || echo "run.sh: $tool is missing; scripts/install-deps.sh installs it" >&2
done

exec python3 "$repo/bench/harness/run.py" "${args[@]}"
