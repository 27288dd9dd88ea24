#!/usr/bin/env python3
"""Plays every pair of computer strategies against each other with dovella-cli play.

Each pairing plays an even number of games on a small board, colours alternating,
every game seeded by its number so that the tournament can be replayed. The output
is a Markdown table: each strategy's estimated rank (as the program writes it into
the game record), its wins against each opponent and its total.

    scripts/strategy_round_robin.py [--games N] [--size N] [--visits N]
                                    [--jobs N] [--cli PATH] [STRATEGY ...]
"""

import argparse
import concurrent.futures
import itertools
import os
import re
import subprocess
import sys
import tempfile

# Every strategy that plays with the built-in engine; the human-style ones need a
# human model, which only KataGo has.
STRATEGIES = ["ai:default", "ai:antimirror", "ai:handicap", "ai:jigo", "ai:scoreloss", "ai:simple",
              "ai:settle", "ai:policy", "ai:p:weighted", "ai:p:pick", "ai:p:local", "ai:p:tenuki",
              "ai:p:influence", "ai:p:territory", "ai:p:rank"]


def play(cli, home, black, white, size, visits, seed):
    """Returns (winner colour or None, black rank, white rank, error text)."""
    cmd = [cli, "play", "--black", black, "--white", white, "--size", str(size),
           "--visits", str(visits), "--seed", str(seed)]
    proc = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, HOME=home))
    if proc.returncode != 0:
        return None, "?", "?", proc.stderr.strip().splitlines()[-1:] or ["failed"]
    result = re.search(r"RE\[([BW])\+", proc.stdout)
    ranks = {c: (re.search(c + r"R\[([^\]]*)\]", proc.stdout) or [None, "?"])[1] for c in "BW"}
    return (result.group(1) if result else None), ranks["B"], ranks["W"], None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--games", type=int, default=2, help="games per pairing (colours alternate)")
    parser.add_argument("--size", type=int, default=9)
    parser.add_argument("--visits", type=int, default=50)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--cli", default="build/release/bin/dovella-cli")
    parser.add_argument("strategies", nargs="*", default=STRATEGIES)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="dovella-round-robin-")
    pairs = list(itertools.combinations(args.strategies, 2))
    jobs = []
    for n, (a, b) in enumerate(pairs):
        for g in range(args.games):
            black, white = (a, b) if g % 2 == 0 else (b, a)
            jobs.append((black, white, 1000 * n + g))

    wins = {s: {t: 0 for t in args.strategies} for s in args.strategies}
    ranks = {}
    errors = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {pool.submit(play, args.cli, home, b, w, args.size, args.visits, seed): (b, w)
                   for b, w, seed in jobs}
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            black, white = futures[future]
            winner, black_rank, white_rank, error = future.result()
            ranks.setdefault(black, black_rank)
            ranks.setdefault(white, white_rank)
            if winner == "B":
                wins[black][white] += 1
            elif winner == "W":
                wins[white][black] += 1
            else:
                errors.append(f"{black} vs {white}: {error or 'no result'}")
            print(f"\r{done}/{len(jobs)} games", end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)

    order = sorted(args.strategies, key=lambda s: -sum(wins[s].values()))
    short = [s.replace("ai:p:", "").replace("ai:", "") for s in order]
    print("| strategy | rank | " + " | ".join(short) + " | wins |")
    print("|---|---|" + "---|" * len(order) + "---|")
    for s in order:
        cells = ["" if s == t else f"{wins[s][t]}-{wins[t][s]}" for t in order]
        print(f"| {s} | {ranks.get(s, '?')} | " + " | ".join(cells) + f" | {sum(wins[s].values())} |")
    for e in errors:
        print(f"- {e}")


if __name__ == "__main__":
    main()
