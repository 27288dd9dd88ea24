#!/usr/bin/env python3
"""Plays games between two GTP engines and reports the results.

Both engines run as child processes, fresh for every game. The referee keeps its
own board to check every move (simple ko, no suicide), relays moves between the
engines, ends a game on two passes, a resignation, an illegal move (the offender
loses) or the move cap, and scores it with the scorer engine's final_score, the
other engine's answer shown beside it as a cross-check.

In an engine command, {seed} is replaced by the base seed plus the game number,
so the games differ from one another yet the match can be replayed.
"""

import argparse
import datetime
import os
import re
import selectors
import shlex
import subprocess
import sys
import time

COLUMNS = "ABCDEFGHJKLMNOPQRSTUVWXYZ"


class EngineError(Exception):
    pass


class GtpEngine:
    def __init__(self, name, command, stderr):
        self.name = name
        self.proc = subprocess.Popen(shlex.split(command), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr)
        self.buffer = b""
        self.seconds = 0.0

    def _read_line(self, deadline):
        with selectors.DefaultSelector() as sel:
            sel.register(self.proc.stdout, selectors.EVENT_READ)
            while b"\n" not in self.buffer:
                left = deadline - time.monotonic()
                if left <= 0 or not sel.select(left):
                    raise EngineError(f"{self.name} did not answer in time")
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise EngineError(f"{self.name} closed its output")
                self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace").rstrip("\r")

    def send(self, command, timeout=60.0):
        """Returns (success, answer text) for one command."""
        start = time.monotonic()
        try:
            self.proc.stdin.write((command + "\n").encode())
            self.proc.stdin.flush()
        except OSError as e:
            raise EngineError(f"{self.name} stopped reading commands: {e}") from e
        deadline = start + timeout
        line = self._read_line(deadline)
        while not line.strip():
            line = self._read_line(deadline)
        if line[0] not in "=?":
            raise EngineError(f"{self.name} answered {command!r} with {line!r}")
        ok = line[0] == "="
        lines = [re.sub(r"^[=?]\d*\s?", "", line)]
        while True:
            line = self._read_line(deadline)
            if not line.strip():
                break
            lines.append(line)
        self.seconds += time.monotonic() - start
        return ok, "\n".join(lines).strip()

    def must(self, command):
        ok, text = self.send(command)
        if not ok:
            raise EngineError(f"{self.name} refused {command!r}: {text}")
        return text

    def close(self):
        try:
            if self.proc.poll() is None:
                self.proc.stdin.write(b"quit\n")
                self.proc.stdin.flush()
                self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            pass
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Board:
    """Just enough rules to referee: captures, no suicide, simple ko."""

    def __init__(self, size):
        self.size = size
        self.stones = {}
        self.ko = None

    def neighbours(self, p):
        x, y = p
        for q in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
            if 0 <= q[0] < self.size and 0 <= q[1] < self.size:
                yield q

    def chain(self, p):
        colour = self.stones[p]
        stones, liberties, todo = {p}, set(), [p]
        while todo:
            for q in self.neighbours(todo.pop()):
                if q not in self.stones:
                    liberties.add(q)
                elif self.stones[q] == colour and q not in stones:
                    stones.add(q)
                    todo.append(q)
        return stones, liberties

    def play(self, colour, p):
        """Plays a stone (None for a pass); False, changing nothing, when illegal."""
        if p is None:
            self.ko = None
            return True
        if p in self.stones or p == self.ko:
            return False
        self.stones[p] = colour
        captured = set()
        for q in self.neighbours(p):
            if self.stones.get(q, colour) != colour:
                stones, liberties = self.chain(q)
                if not liberties:
                    captured |= stones
        for q in captured:
            del self.stones[q]
        stones, liberties = self.chain(p)
        if not liberties:
            del self.stones[p]
            return False
        # A single stone that took a single stone and is left with one liberty
        # may not be taken back at once.
        self.ko = next(iter(captured)) if len(captured) == 1 and len(stones) == 1 \
            and len(liberties) == 1 else None
        return True


def parse_vertex(text, size):
    """(x, y from the top) for a GTP vertex, None for a pass; ValueError otherwise."""
    t = text.strip().upper()
    if t == "PASS":
        return None
    m = re.fullmatch(r"([A-HJ-Z])(\d+)", t)
    if not m:
        raise ValueError(text)
    x, row = COLUMNS.index(m.group(1)), int(m.group(2))
    if x >= size or not 1 <= row <= size:
        raise ValueError(text)
    return x, size - row


def sgf_point(p):
    return "" if p is None else chr(ord("a") + p[0]) + chr(ord("a") + p[1])


def winner_of(score):
    """'B', 'W' or None (a draw) from a GTP score such as B+3.5."""
    s = score.strip().upper()
    if s.startswith("B+"):
        return "B"
    if s.startswith("W+"):
        return "W"
    if s in ("0", "DRAW"):
        return None
    raise ValueError(score)


class Match:
    def __init__(self, args):
        self.args = args
        self.commands = {"A": args.engine_a, "B": args.engine_b}
        self.names = {"A": args.name_a, "B": args.name_b}
        self.stderr = open(args.stderr_log, "ab") if args.stderr_log else subprocess.DEVNULL

    def start(self, side, game):
        command = self.commands[side].replace("{seed}", str(self.args.seed + game))
        engine = GtpEngine(self.names[side], command, self.stderr)
        engine.must(f"boardsize {self.args.size}")
        engine.must("clear_board")
        engine.must(f"komi {self.args.komi:g}")
        return engine

    def play_game(self, game):
        """Plays one game; returns a dict describing it."""
        a_colour = "B" if game % 2 == 0 else "W"
        colour_side = {a_colour: "A", ("W" if a_colour == "B" else "B"): "B"}
        engines = {}
        try:
            for side in ("A", "B"):
                engines[side] = self.start(side, game)
            return self._play(engines, colour_side, a_colour)
        finally:
            for e in engines.values():
                e.close()

    def _play(self, engines, colour_side, a_colour):
        args = self.args
        board = Board(args.size)
        moves = []
        passes = 0
        colour = "B"
        result = {"a_colour": a_colour, "moves": moves, "scores": {}}

        def forfeit(loser_colour, reason):
            winner = "W" if loser_colour == "B" else "B"
            result.update(winner=winner, score=f"{winner}+F", reason=reason)
            return result

        while passes < 2 and len(moves) < args.max_moves:
            mover = engines[colour_side[colour]]
            other = engines[colour_side["W" if colour == "B" else "B"]]
            try:
                ok, text = mover.send(f"genmove {colour.lower()}", args.move_timeout)
            except EngineError as e:
                return forfeit(colour, str(e))
            if not ok:
                return forfeit(colour, f"{mover.name} failed genmove: {text}")
            if text.lower() == "resign":
                winner = "W" if colour == "B" else "B"
                result.update(winner=winner, score=f"{winner}+R", reason="resignation")
                return result
            try:
                point = parse_vertex(text, args.size)
            except ValueError:
                return forfeit(colour, f"{mover.name} answered genmove with {text!r}")
            if not board.play(colour, point):
                return forfeit(colour, f"{mover.name} played the illegal move {text}")
            moves.append((colour, point))
            passes = passes + 1 if point is None else 0
            try:
                ok, answer = other.send(f"play {colour.lower()} {text}")
            except EngineError as e:
                return forfeit("W" if colour == "B" else "B", str(e))
            if not ok:
                return forfeit("W" if colour == "B" else "B",
                               f"{other.name} refused the legal move {text}: {answer}")
            colour = "W" if colour == "B" else "B"

        result["reason"] = "two passes" if passes >= 2 else "move cap"
        scorer = "B" if args.scorer == "b" else "A"
        for side in (scorer, "A" if scorer == "B" else "B"):
            try:
                ok, text = engines[side].send("final_score", args.move_timeout)
                if ok:
                    result["scores"][side] = text
            except EngineError:
                pass
        score = result["scores"].get(scorer) or next(iter(result["scores"].values()), None)
        if score is None:
            result.update(winner=None, score="?", reason=result["reason"] + ", no score")
            return result
        result.update(winner=winner_of(score), score=score)
        return result

    def write_sgf(self, game, result):
        a = self.args
        players = {result["a_colour"]: a.name_a,
                   ("W" if result["a_colour"] == "B" else "B"): a.name_b}
        re_text = "0" if result["winner"] is None and result["score"] != "?" else result["score"]
        nodes = "".join(f";{c}[{sgf_point(p)}]" for c, p in result["moves"])
        text = (f"(;GM[1]FF[4]CA[UTF-8]AP[gtp_match.py]SZ[{a.size}]KM[{a.komi:g}]RU[Chinese]"
                f"PB[{players['B']}]PW[{players['W']}]DT[{datetime.date.today().isoformat()}]"
                f"GN[game {game + 1}]RE[{re_text}]\n{nodes})\n")
        path = os.path.join(a.sgf_dir, f"game-{game + 1:03d}.sgf")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(path + ".tmp", path)

    def run(self):
        a = self.args
        if a.sgf_dir:
            os.makedirs(a.sgf_dir, exist_ok=True)
        wins = {"A": {"B": 0, "W": 0}, "B": {"B": 0, "W": 0}}
        games_as = {"A": {"B": 0, "W": 0}, "B": {"B": 0, "W": 0}}
        draws = unscored = 0
        started = time.monotonic()
        for game in range(a.games):
            t0 = time.monotonic()
            result = self.play_game(game)
            a_colour = result["a_colour"]
            b_colour = "W" if a_colour == "B" else "B"
            games_as["A"][a_colour] += 1
            games_as["B"][b_colour] += 1
            winner = result["winner"]
            if winner is None:
                if result["score"] == "?":
                    unscored += 1
                else:
                    draws += 1
                verdict = "no winner"
            else:
                side = "A" if winner == a_colour else "B"
                wins[side][winner] += 1
                verdict = f"{self.names[side]} wins"
            cross = ""
            other_scores = {s: t for s, t in result["scores"].items() if t != result["score"]}
            if other_scores:
                cross = " [" + ", ".join(f"{self.names[s]} says {t}"
                                         for s, t in other_scores.items()) + "]"
            print(f"game {game + 1:3d}: {self.names['A']} {a_colour} vs {self.names['B']} "
                  f"{b_colour}: {result['score']} ({verdict}, {result['reason']}, "
                  f"{len(result['moves'])} moves, {time.monotonic() - t0:.0f} s){cross}",
                  flush=True)
            if a.sgf_dir:
                self.write_sgf(game, result)
        print(f"after {a.games} games ({time.monotonic() - started:.0f} s), "
              f"{a.size}x{a.size}, komi {a.komi:g}:")
        for side in ("A", "B"):
            w = wins[side]
            print(f"  {self.names[side]}: {w['B'] + w['W']} wins "
                  f"(as Black {w['B']}/{games_as[side]['B']}, "
                  f"as White {w['W']}/{games_as[side]['W']})")
        if draws or unscored:
            print(f"  draws {draws}, unscored {unscored}")
        return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--engine-a", required=True, help="command of the first engine")
    p.add_argument("--engine-b", required=True, help="command of the second engine")
    p.add_argument("--name-a", default="A")
    p.add_argument("--name-b", default="B")
    p.add_argument("--games", type=int, default=20)
    p.add_argument("--size", type=int, default=9)
    p.add_argument("--komi", type=float, default=7.0)
    p.add_argument("--max-moves", type=int, default=200)
    p.add_argument("--seed", type=int, default=1, help="base of {seed} in the commands")
    p.add_argument("--scorer", choices=("a", "b"), default="b",
                   help="whose final_score decides (the other is a cross-check)")
    p.add_argument("--move-timeout", type=float, default=300.0, help="seconds per genmove")
    p.add_argument("--sgf-dir", help="write each game here as an SGF file")
    p.add_argument("--stderr-log", help="append the engines' standard error here")
    args = p.parse_args()
    if not 2 <= args.size <= 25:
        p.error("--size must be within 2..25")
    return Match(args).run()


if __name__ == "__main__":
    sys.exit(main())
