#!/usr/bin/env bash
# Plays the built-in engine against GNU Go (colours alternating; komi 7 on 9x9,
# 7.5 otherwise) and prints one line per game and a summary. The engine searches
# with the shipped network unless --model names another or "none" (playouts).
# Reproducible with one search thread: both programs are seeded from the game number.
#
#   scripts/match_gnugo.sh [--games N] [--visits N] [--level N] [--seed N] [--size N]
#                          [--model FILE|none] [--threads N] [--sgf-dir DIR] [--build-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

GAMES=20
VISITS=400
SIZE=9
MODEL=data/models/g170-b6c96-s175395328-d26788732.bin.gz
THREADS=2
LEVEL=10
SEED=1
SGF_DIR=""
BUILD_DIR=build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --games) GAMES="$2"; shift 2 ;;
    --visits) VISITS="$2"; shift 2 ;;
    --level) LEVEL="$2"; shift 2 ;;
    --seed) SEED="$2"; shift 2 ;;
    --size) SIZE="$2"; shift 2 ;;
    --model) MODEL="$2"; shift 2 ;;
    --threads) THREADS="$2"; shift 2 ;;
    --sgf-dir) SGF_DIR="$2"; shift 2 ;;
    --build-dir) BUILD_DIR="$2"; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "match_gnugo: unknown option $1" >&2; exit 2 ;;
  esac
done

# Debian installs GNU Go under /usr/games, which is often not on PATH.
GNUGO="$(command -v gnugo || true)"
[ -z "$GNUGO" ] && [ -x /usr/games/gnugo ] && GNUGO=/usr/games/gnugo
if [ -z "$GNUGO" ]; then
  echo "match_gnugo: installing gnugo"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends gnugo
  GNUGO="$(command -v gnugo || echo /usr/games/gnugo)"
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target dovella-engine >/dev/null
ENGINE="$BUILD_DIR/bin/dovella-engine"

ENGINE_CMD="$ENGINE gtp --visits $VISITS --seed {seed} -override-config numSearchThreads=$THREADS"
[ "$MODEL" != none ] && ENGINE_CMD+=" -model $MODEL"
KOMI=7.5
[ "$SIZE" -eq 9 ] && KOMI=7
echo "dovella-engine gtp --visits $VISITS -model $MODEL on ${SIZE}x${SIZE} against $("$GNUGO" --version | head -1) --level $LEVEL --chinese-rules," \
     "$GAMES games, git $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo '+changes')"
# Chinese rules so that GNU Go plays and scores by area, as our engine does;
# its default Japanese counting would disagree by the stones and captures.
args=(--engine-a "$ENGINE_CMD"
      --engine-b "$GNUGO --mode gtp --level $LEVEL --chinese-rules --seed {seed}"
      --name-a dovella-engine --name-b gnugo
      --games "$GAMES" --size "$SIZE" --komi "$KOMI" --max-moves $((SIZE * SIZE * 2)) --seed "$SEED")
[ -n "$SGF_DIR" ] && args+=(--sgf-dir "$SGF_DIR")
exec python3 scripts/gtp_match.py "${args[@]}"
