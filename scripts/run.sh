#!/usr/bin/env bash
# The main job. For now: builds the engine natively and for Windows and shows
# what was built. (The setup program and the command-line extractor join here
# as they land.)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"

echo
echo "Built:"
find build/linux build/windows -maxdepth 3 -type f \( -name '*.a' -o -name '*.exe' -o -name 'vt_*' \) \
  -newer CMakeLists.txt -printf '  %p (%s bytes)\n' | sort
