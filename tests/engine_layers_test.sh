#!/usr/bin/env bash
# The engine's layers hold only if a header from a higher layer cannot be
# reached from a lower one. Each line below compiles one include with exactly
# the include path its layer's library gets: what a layer may use must
# compile, what lies above it must not.
#   engine_layers_test.sh COMPILER SOURCE_DIR LAYER=DIRS... (DIRS ':'-separated)
set -u
cxx=$1
src=$2
shift 2
declare -A paths
for layer_dirs in "$@"; do paths[${layer_dirs%%=*}]=${layer_dirs#*=}; done

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
failures=0

# expect LAYER HEADER ok|refused
expect() {
  local layer=$1 header=$2 want=$3 flags=() dir
  IFS=':' read -r -a dirs <<<"${paths[$layer]}"
  for dir in "${dirs[@]}"; do flags+=("-I$dir"); done
  printf '#include "%s"\n' "$header" >"$probe/probe.cpp"
  if "$cxx" -std=c++20 -fsyntax-only "${flags[@]}" "$probe/probe.cpp" 2>/dev/null; then got=ok; else got=refused; fi
  if [[ $got != "$want" ]]; then
    echo "FAIL: $layer including $header: $got, expected $want"
    failures=$((failures + 1))
  fi
}

expect core byte_io.h ok
expect core os.h ok
expect core records.h refused
expect core inflate.h refused
expect format records.h ok
expect format zip_cipher.h refused
expect crypto zip_cipher.h ok
expect crypto records.h ok
expect crypto inflate.h refused
expect crypto unzip.h refused
expect codecs inflate.h ok
expect codecs block_decoder.h ok
expect codecs records.h refused
expect codecs zip_cipher.h refused
expect codecs unzip.h refused
expect codecs zip_common.h refused
expect component unzip.h ok

# A relative include would walk around the include path.
if grep -rn --include='*.h' --include='*.cpp' '#include "\.\./' "$src/extract"; then
  echo "FAIL: relative includes in the engine"
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]] && echo "every layer sees only itself and what lies below"
exit $((failures > 0))
