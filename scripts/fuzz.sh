#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 60), one after another. Seeds come from fuzz/seeds,
# tests/data and, when it is there, the shared corpus beside the checkout
# (../shared or $DOVELLA_SHARED_DIR). Each target keeps its growing corpus in
# build/fuzz/corpus. Exits non-zero when any target finds a crash, a leak, undefined
# behaviour, a slow input or one that takes too much memory; the input is left in
# build/fuzz/findings, to be kept as a regression case under tests/data/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
root=$PWD
build=$root/build/fuzz

scripts/setup.sh
CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVELLA_FUZZ=ON \
  -DDOVELLA_BUILD_TESTS=OFF -DDOVELLA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets

shared=${DOVELLA_SHARED_DIR:-$root/../shared}
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds" "$build/findings"

# Game records: the project's own, then the shared corpus's odd ones and a sample of the bulk.
mkdir -p "$seeds/read_record"
find tests/data -type f \( -iname '*.sgf' -o -iname '*.ngf' -o -iname '*.gib' \) -exec ln -sf "$root/{}" "$seeds/read_record/" \; 2>/dev/null || true
if [ -d "$shared/corpus" ]; then
  n=0
  while IFS= read -r f; do
    n=$((n + 1))
    ln -sf "$f" "$seeds/read_record/shared-$n"
  done < <(find "$shared/corpus" -path "$shared/corpus/pro" -prune -o -type f -print | sort;
           find "$shared/corpus/pro" -type f 2>/dev/null | sort | awk 'NR % 50 == 1')
fi
# Engine lines: queries and answers of the recorded transcripts, one line a seed.
if [ -d "$shared/fixtures/katago/transcripts" ] && command -v python3 >/dev/null; then
  python3 - "$shared/fixtures/katago/transcripts" "$seeds" <<'PY'
import json, os, sys
source, out = sys.argv[1], sys.argv[2]
for kind in ("engine_query", "katago_answer"):
    os.makedirs(os.path.join(out, kind), exist_ok=True)
count = 0
for name in sorted(os.listdir(source)):
    with open(os.path.join(source, name), encoding="utf-8", errors="replace") as f:
        for line in f:
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if entry.get("dir") not in ("in", "out"):
                continue
            count += 1
            kind, prefix = ("engine_query", "") if entry["dir"] == "in" else ("katago_answer", "0")
            with open(os.path.join(out, kind, f"t{count}"), "w", encoding="utf-8") as seed:
                seed.write(prefix + entry["line"])
PY
fi
mkdir -p "$seeds/config"
cp data/config.json "$seeds/config/shipped.json"

status=0
for target in read_record analysis_pack katago_answer config engine_query engine_gtp; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus" "$seeds/$target"
  own=()
  if [ -d "fuzz/seeds/$target" ]; then own=("fuzz/seeds/$target"); fi
  echo "fuzz: $target for ${seconds}s"
  log=$build/findings/$target.log
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
      "$corpus" "${own[@]}" "$seeds/$target" >"$log" 2>&1; then
    echo "fuzz: $target FOUND A FAILURE (see $log):"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written|abort" "$log" | head -20 || true
    status=1
  fi
  grep -E "^stat::number_of_executed_units" "$log" | sed "s/^/fuzz: $target /" || true
done
exit $status
