#!/usr/bin/env bash
# Times `dovella-cli info` over every file of the shared corpus's pro/ folder as one process,
# side by side with the fastest JavaScript SGF reader (smartgame on Node.js) doing the same
# work in one process: read each file, decode it as it declares, read the tree and print the
# same facts (board size, komi, rules, handicap, players, result, nodes, main line, branch
# points). The JavaScript library is installed into a scratch folder for this comparison only
# (DOVELLA_BENCH_SCRATCH, default /tmp/dovella-bench-js). Each side runs RUNS times (default
# 5); the best run counts. With --all, @sabaki/sgf is timed as well (it takes minutes).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-5}
all=${1:-}
shared=${DOVELLA_SHARED_DIR:-$root/../shared}
corpus=$shared/corpus/pro
if [ ! -d "$corpus" ]; then
  echo "bench_cli: no corpus at $corpus; nothing to compare"
  exit 0
fi
scripts/setup.sh
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target dovella-cli
cli=$root/build/release/bin/dovella-cli

scratch=${DOVELLA_BENCH_SCRATCH:-/tmp/dovella-bench-js}
mkdir -p "$scratch"
if [ ! -d "$scratch/node_modules/smartgame" ] || [ ! -d "$scratch/node_modules/@sabaki/sgf" ]; then
  npm install --prefix "$scratch" --no-save --no-audit --no-fund --silent smartgame@0.1.5 @sabaki/sgf@3.4.7
fi
cat >"$scratch/info.js" <<'JS'
// The facts `dovella-cli info` prints, for every file in the list file argv[3], read with the
// library argv[2] in this one process.
const fs = require('fs')
const library = process.argv[2]
const files = fs.readFileSync(process.argv[3], 'utf8').split('\0').filter(Boolean)
const smartgame = library === 'smartgame' ? require('smartgame') : null
const sabaki = library === 'sabaki' ? require('@sabaki/sgf') : null

// A uniform view of either library's tree: properties and children of a node.
function rootOf(text) {
  if (smartgame) {
    // A game tree is a run of nodes followed by its variations.
    const wrap = (tree, i) => ({
      data: tree.nodes[i],
      children: i + 1 < tree.nodes.length ? [wrap(tree, i + 1)] : (tree.sequences || []).map(t => wrap(t, 0)),
    })
    return wrap(smartgame.parse(text).gameTrees[0], 0)
  }
  const [root] = sabaki.parse(text)
  const wrap = n => ({data: n.data, children: n.children.map(wrap)})
  return wrap(root)
}
const first = (node, id, otherwise) => {
  const v = node.data[id]
  return v === undefined ? otherwise : Array.isArray(v) ? v[0] : v
}
const count = v => (v === undefined ? 0 : Array.isArray(v) ? v.length : 1)

const out = []
for (const file of files) {
  try {
    const bytes = fs.readFileSync(file)
    const declared = /CA\[([^\]\n]*)\]/.exec(bytes.toString('latin1'))
    let text
    try {
      text = new TextDecoder(declared ? declared[1].trim() : 'utf-8').decode(bytes)
    } catch (e) {
      text = bytes.toString('utf8')
    }
    const root = rootOf(text)
    let nodes = 0, branches = 0
    for (const stack = [root]; stack.length; ) {
      const n = stack.pop()
      nodes++
      if (n.children.length > 1) branches++
      stack.push(...n.children)
    }
    let moves = 0
    for (let n = root; n.children.length; ) {
      n = n.children[0]
      moves += count(n.data.B) + count(n.data.W)
    }
    out.push(`${file}\n  board size:    ${first(root, 'SZ', '19')}\n  komi:          ${first(root, 'KM', '6.5')}\n` +
      `  rules:         ${first(root, 'RU', 'japanese')}\n  handicap:      ${first(root, 'HA', '0')}\n` +
      `  black:         ${first(root, 'PB', '-')}\n  white:         ${first(root, 'PW', '-')}\n` +
      `  result:        ${first(root, 'RE', '-')}\n  nodes:         ${nodes}\n` +
      `  main line:     ${moves} moves\n  branch points: ${branches}\n`)
  } catch (e) {
    process.stderr.write(`${file}: ${e.message}\n`)
  }
}
process.stdout.write(out.join(''))
JS

list=$(mktemp)
trap 'rm -f "$list"' EXIT
find "$corpus" -type f -name '*.sgf' -print0 | sort -z >"$list"
mapfile -d '' files <"$list"
count=${#files[@]}

# Best wall time of RUNS runs of a command, in seconds.
best() {
  local best_ns=
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    local ns=$((end - start))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  echo "$best_ns"
}
per_file() { awk -v ns="$1" -v n="$count" 'BEGIN { printf "%.1f", ns / n / 1000 }'; }

cli_ns=$(best "$cli" info "${files[@]}")
js_ns=$(best node "$scratch/info.js" smartgame "$list")
echo "files: $count"
echo "dovella-cli info:        $(per_file "$cli_ns") us per file ($((cli_ns / 1000000)) ms in all)"
echo "smartgame (Node.js):     $(per_file "$js_ns") us per file ($((js_ns / 1000000)) ms in all)"
if [ "$all" = "--all" ]; then
  runs=1
  sabaki_ns=$(best node "$scratch/info.js" sabaki "$list")
  echo "@sabaki/sgf (Node.js):   $(per_file "$sabaki_ns") us per file ($((sabaki_ns / 1000000)) ms in all)"
fi
awk -v a="$js_ns" -v b="$cli_ns" 'BEGIN { printf "dovella-cli is %.1f times as fast as smartgame\n", a / b }'
