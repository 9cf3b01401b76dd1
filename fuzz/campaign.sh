#!/usr/bin/env bash
# One fuzz target for a while, in the background of other work: one process,
# lowest priority, its corpus kept between runs.
#
#   fuzz/campaign.sh TARGET SECONDS [extra libFuzzer flags...]
#
# Corpus: build/fuzz/campaign/TARGET (grows), started from fuzz/seeds/TARGET and
# build/fuzz/corpus-seeds/TARGET (made by fuzz/corpus_seeds.py). Crashes land in
# build/fuzz/artifacts/TARGET/, the log in build/fuzz/logs/TARGET.log.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
seconds=$2
shift 2
bin=${FUZZ_BIN_DIR:-build/fuzz/fuzz}/$target
[[ -x "$bin" ]] || { echo "no $bin: cmake --preset fuzz && cmake --build --preset fuzz" >&2; exit 2; }
corpus=build/fuzz/campaign/$target
artifacts=build/fuzz/artifacts/$target
mkdir -p "$corpus" "$artifacts" build/fuzz/logs
dirs=("$corpus")
[[ -d fuzz/seeds/$target ]] && dirs+=("fuzz/seeds/$target")
[[ -d build/fuzz/corpus-seeds/$target ]] && dirs+=("build/fuzz/corpus-seeds/$target")
exec nice -n 19 "$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "${dirs[@]}" >>"build/fuzz/logs/$target.log" 2>&1
