#!/usr/bin/env python3
"""Draws the board, stone and mark images into data/img and synthesises the sounds into
data/sounds.

Only the Python standard library is used (zlib and struct for PNG, wave for WAV), and every
random choice comes from a fixed seed, so running it again gives the same files byte for
byte. Run it from anywhere: python3 scripts/make_assets.py
"""

import argparse
import array
import math
import os
import random
import struct
import wave
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IMG_DIR = os.path.join(ROOT, "data", "img")
SOUND_DIR = os.path.join(ROOT, "data", "sounds")


# ----------------------------------------------------------------------------- PNG writing


def _filter_rows(raw, stride, bpp, height):
    """Filters every row with the PNG filter that gives the smallest sum of absolute
    residuals, the usual heuristic for good deflate compression."""
    out = bytearray()
    prev = bytes(stride)
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        left = bytes(bpp) + row[:-bpp]
        up_left = bytes(bpp) + prev[:-bpp]
        candidates = [
            row,
            bytes((a - b) & 255 for a, b in zip(row, left)),
            bytes((a - b) & 255 for a, b in zip(row, prev)),
            bytes((a - ((b + c) >> 1)) & 255 for a, b, c in zip(row, left, prev)),
        ]
        paeth = bytearray(stride)
        for i in range(stride):
            a, b, c = left[i], prev[i], up_left[i]
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            paeth[i] = (row[i] - pred) & 255
        candidates.append(bytes(paeth))

        def cost(data):
            return sum(v if v < 128 else 256 - v for v in data)

        best = min(range(5), key=lambda k: cost(candidates[k]))
        out.append(best)
        out += candidates[best]
        prev = row
    return bytes(out)


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, raw, colour_type=6, palette=None):
    """colour_type 6: RGBA bytes, 2: RGB bytes, 3: palette indices (palette: RGB bytes)."""
    bpp = {6: 4, 2: 3, 3: 1}[colour_type]
    stride = width * bpp
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
    if palette is not None:
        data += _chunk(b"PLTE", palette)
    data += _chunk(b"IDAT", zlib.compress(_filter_rows(raw, stride, bpp, height), 9))
    data += _chunk(b"IEND", b"")
    return data


def write_png(path, width, height, raw, colour_type=6, palette=None):
    data = png_bytes(width, height, raw, colour_type, palette)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


def to_rgba_bytes(pixels, rng=None):
    """pixels: flat list of (r, g, b, a) floats with straight alpha. A dither of under
    half a step keeps the smooth gradients of the stones free of bands."""
    out = bytearray(len(pixels) * 4)
    for i, (r, g, b, a) in enumerate(pixels):
        d = (rng.random() - 0.5) * 0.9 if rng else 0.0
        if a <= 0:
            r = g = b = a = 0.0
            d = 0.0
        j = 4 * i
        out[j] = _byte(r * 255 + d)
        out[j + 1] = _byte(g * 255 + d)
        out[j + 2] = _byte(b * 255 + d)
        out[j + 3] = _byte(a * 255)
    return bytes(out)


def _byte(v):
    v = int(v + 0.5)
    return 0 if v < 0 else (255 if v > 255 else v)


# ----------------------------------------------------------------------------- helpers


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else (hi if v > hi else v)


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


def over(top, bottom):
    """Porter-Duff "over" for straight-alpha colours."""
    tr, tg, tb, ta = top
    br, bg, bb, ba = bottom
    a = ta + ba * (1 - ta)
    if a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    k = ba * (1 - ta)
    return ((tr * ta + br * k) / a, (tg * ta + bg * k) / a, (tb * ta + bb * k) / a, a)


def disc_coverage(dist_px, radius_px):
    """Fraction of a pixel inside a circle edge, from the distance of its centre."""
    return clamp(radius_px - dist_px + 0.5)


class ValueNoise:
    """Smooth 2-D value noise on a wrapping lattice, for grain meander and tone drift."""

    def __init__(self, seed, size=64):
        rng = random.Random(seed)
        self.size = size
        self.v = [rng.random() * 2 - 1 for _ in range(size * size)]

    def __call__(self, x, y):
        n = self.size
        xi, yi = math.floor(x), math.floor(y)
        fx, fy = x - xi, y - yi
        fx = fx * fx * (3 - 2 * fx)
        fy = fy * fy * (3 - 2 * fy)
        x0, y0 = xi % n, yi % n
        x1, y1 = (x0 + 1) % n, (y0 + 1) % n
        v = self.v
        a = v[y0 * n + x0] + (v[y0 * n + x1] - v[y0 * n + x0]) * fx
        b = v[y1 * n + x0] + (v[y1 * n + x1] - v[y1 * n + x0]) * fx
        return a + (b - a) * fy


# ----------------------------------------------------------------------------- stones

STONE_PX = 256
STONE_RADIUS = 0.94  # of the half-side: the rest is room for the shadow to fade out
LIGHT = (-0.45, -0.6, 1.0)  # from the upper left, image y pointing down


def _norm(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def draw_stone(colour):
    """A biconvex stone lit from the upper left over a soft contact shadow."""
    size = STONE_PX
    half = size / 2
    radius = STONE_RADIUS * half
    light = _norm(LIGHT)
    halfway = _norm((light[0], light[1], light[2] + 1))
    shell = random.Random(7)
    # Clam-shell stones show faint curved growth bands; a few circles far below the
    # stone give gently bent stripes.
    band_phase = shell.random() * 6.28
    rng = random.Random(11 if colour == "B" else 12)
    pixels = []
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5 - half, y + 0.5 - half
            dist = math.hypot(px, py)
            # Contact shadow: the stone's disc moved down and right, blurred.
            sd = math.hypot(px - 1.2, py - 2.4)
            shadow_a = 0.42 * 0.5 * math.erfc((sd - radius + 0.5) / (2.2 * math.sqrt(2)))
            shadow_a *= smoothstep(half, half - 3, max(abs(px), abs(py)) + 0.5)
            pixel = (0.0, 0.0, 0.0, shadow_a)
            cover = disc_coverage(dist, radius)
            if cover > 0:
                u, v = px / radius, py / radius
                rho2 = min(u * u + v * v, 0.998)
                # A flattened dome: z = k * sqrt(1 - rho^2), steep only near the rim.
                k = 0.42
                s = math.sqrt(1 - rho2)
                n = _norm((k * u / s, k * v / s, 1.0))
                ndl = max(0.0, sum(a * b for a, b in zip(n, light)))
                ndh = max(0.0, sum(a * b for a, b in zip(n, halfway)))
                rim = smoothstep(0.80, 1.0, math.sqrt(rho2))
                if colour == "B":
                    base = 0.075 + 0.11 * ndl
                    sheen = 0.17 * ndh ** 10 + 0.24 * ndh ** 45
                    c = base + sheen - 0.035 * rim
                    col = (c * 0.97, c * 0.99, c * 1.04)
                else:
                    band = math.sin(math.hypot(u, v + 3.2) * 52 + band_phase)
                    band += 0.6 * math.sin(math.hypot(u + 0.4, v + 3.5) * 97)
                    c = 0.80 + 0.17 * ndl + 0.10 * ndh ** 60 + 0.006 * band - 0.06 * rim
                    col = (c * 1.0, c * 0.985, c * 0.955)
                pixel = over((clamp(col[0]), clamp(col[1]), clamp(col[2]), cover), pixel)
            pixels.append(pixel)
    return to_rgba_bytes(pixels, rng)


# ----------------------------------------------------------------------------- marks


def draw_mark(size, shade):
    """A white mark for the drawing code to tint: shade(r) gives (value, alpha) at the
    distance r from the centre, in units of the half-side, sampled 4 x 4 per pixel."""
    half = size / 2
    pixels = []
    for y in range(size):
        for x in range(size):
            acc_v = acc_a = 0.0
            for sy in range(4):
                for sx in range(4):
                    r = math.hypot(x + (sx + 0.5) / 4 - half, y + (sy + 0.5) / 4 - half) / half
                    v, a = shade(r)
                    acc_v += v * a
                    acc_a += a
            a = acc_a / 16
            v = acc_v / acc_a if acc_a > 0 else 0.0
            pixels.append((v, v, v, a))
    return to_rgba_bytes(pixels)


def eval_dot_shade(r):
    # Full colour in the middle, a little darker towards a defined rim.
    if r > 0.92:
        return 0.0, 0.0
    v = 1.0 - 0.12 * smoothstep(0.35, 0.8, r)
    if r > 0.8:
        v = 0.55
    return v, 1.0


def inner_ring_shade(r):
    return (1.0, 1.0) if 0.44 <= r <= 0.64 else (0.0, 0.0)


def top_move_shade(r):
    # A flat disc that keeps the text on it legible, with a soft inner edge and an outline.
    if r > 0.96:
        return 0.0, 0.0
    if r > 0.905:
        return 0.62, 1.0
    return 1.0 - 0.16 * smoothstep(0.62, 0.905, r), 1.0


# ----------------------------------------------------------------------------- board

BOARD_PX = 768

# Kaya from the pale early wood to the darker late-wood lines.
WOOD_RAMP = [
    (0.0, (0.690, 0.470, 0.225)),
    (0.35, (0.800, 0.600, 0.330)),
    (0.7, (0.890, 0.705, 0.425)),
    (1.0, (0.960, 0.800, 0.540)),
]


def _ramp(t):
    for (t0, c0), (t1, c1) in zip(WOOD_RAMP, WOOD_RAMP[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return WOOD_RAMP[-1][1]


def draw_board():
    """Straight-grained kaya: fine growth lines running top to bottom that meander
    gently, with slow changes of tone. Stored with a 256-colour palette along the wood
    ramp, which keeps the file small without visible steps."""
    size = BOARD_PX
    rng = random.Random(2024)
    margin = 64
    # Growth lines: random gaps that close up and open out slowly across the board,
    # each line with its own strength.
    lines = []
    pos = -margin
    while pos < size + margin:
        gap = rng.uniform(5, 15) * (1 + 0.45 * math.sin(pos / 110.0 + 1.3))
        lines.append((pos, gap, rng.uniform(0.25, 1.0)))
        pos += gap
    # Darkness of the grain along the across-grain coordinate, four samples a pixel.
    res = 4
    grain = [0.0] * ((size + 2 * margin) * res)
    for start, gap, strength in lines:
        i0 = max(0, int((start + margin) * res))
        i1 = min(len(grain), int((start + gap + margin) * res) + 1)
        for i in range(i0, i1):
            t = (i / res - margin - start) / gap
            # Early wood darkens a little, then a thin late-wood line ends the ring.
            late = math.exp(-(((1 - t) * gap / 1.1) ** 2))
            grain[i] = strength * (0.6 * late + 0.08 * t * t)
    fibre = ValueNoise(5, 128)
    fine_fibre = ValueNoise(8, 128)
    streaks = ValueNoise(9, 64)
    meander = ValueNoise(6, 32)
    tone = ValueNoise(7, 16)
    wobble = [1.2 * math.sin(y / 97.0 + 0.6) + 0.8 * math.sin(y / 41.0 + 2.1) for y in range(size)]
    indices = bytearray(size * size)
    for y in range(size):
        wy = wobble[y]
        for x in range(size):
            u = x + wy + 9.0 * meander(x / 70.0, y / 240.0)
            gi = int((u + margin) * res)
            g = grain[gi if gi < len(grain) else len(grain) - 1]
            t = 0.78 - 0.5 * g
            # Fibres along the grain, and broader streaks of lighter and darker wood.
            t += 0.07 * fibre(u / 1.6, y / 90.0) + 0.035 * fine_fibre(u / 0.8, y / 35.0)
            t += 0.06 * streaks(u / 28.0, y / 500.0)
            t += 0.09 * tone(x / 260.0, y / 420.0)  # slow drift of colour
            indices[y * size + x] = _byte(clamp(t) * 255)
    palette = bytearray()
    for i in range(256):
        palette += bytes(_byte(c * 255) for c in _ramp(i / 255))
    return size, bytes(indices), bytes(palette)


# ----------------------------------------------------------------------------- graph


def draw_graph_background(width=256, height=256):
    """Nearly transparent: a faint centre line (jigo, 50 %) and quarter lines, and a
    slight darkening towards the top and bottom edges."""
    pixels = []
    for y in range(height):
        f = (y + 0.5) / height
        edge = (abs(f - 0.5) * 2) ** 2
        row = (0.0, 0.0, 0.0, 0.16 * edge)
        line = 0.0
        for pos, strength in ((0.5, 0.22), (0.25, 0.07), (0.75, 0.07)):
            d = abs(y + 0.5 - pos * height)
            line = max(line, strength * clamp(1.0 - d))
        if line > 0:
            row = over((1.0, 1.0, 1.0, line), row)
        pixels.extend([row] * width)
    return to_rgba_bytes(pixels)


# ----------------------------------------------------------------------------- window icon


def _sampler(raw, n):
    """Area-averaged lookup in an RGBA texture of n x n pixels, for scaling it down."""

    def sample(u0, v0, u1, v1):
        x0, x1 = int(u0 * n), max(int(u0 * n) + 1, int(u1 * n))
        y0, y1 = int(v0 * n), max(int(v0 * n) + 1, int(v1 * n))
        acc = [0.0, 0.0, 0.0, 0.0]
        for y in range(y0, min(y1, n)):
            for x in range(x0, min(x1, n)):
                j = 4 * (y * n + x)
                a = raw[j + 3] / 255
                acc[0] += raw[j] / 255 * a
                acc[1] += raw[j + 1] / 255 * a
                acc[2] += raw[j + 2] / 255 * a
                acc[3] += a
        count = max(1, (min(y1, n) - y0) * (min(x1, n) - x0))
        if acc[3] <= 0:
            return (0.0, 0.0, 0.0, 0.0)
        return (acc[0] / acc[3], acc[1] / acc[3], acc[2] / acc[3], acc[3] / count)

    return sample


def draw_icon(size, board, stones):
    """A corner of a wooden board with a black and a white stone on it."""
    board_size, indices, palette = board
    rgba = bytearray()
    for i in indices:
        rgba += palette[3 * i:3 * i + 3] + b"\xff"
    wood = _sampler(rgba, board_size)  # averaged, so the grain does not alias
    corner = size * 0.16
    lines = [size * f for f in (0.09, 0.365, 0.635, 0.91)]
    line_w = max(1.0, size / 64)
    radius = (lines[1] - lines[0]) * 0.52
    placed = [(lines[1], lines[2], stones["B"]), (lines[2], lines[1], stones["W"])]
    pixels = []
    for y in range(size):
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5
            # Rounded square: distance to the inner rectangle, then the corner circle.
            dx = max(corner - cx, cx - (size - corner), 0)
            dy = max(corner - cy, cy - (size - corner), 0)
            cover = disc_coverage(math.hypot(dx, dy), corner - 0.5)
            pixel = (0.0, 0.0, 0.0, 0.0)
            if cover > 0:
                pixel = wood(x / size, y / size, (x + 1) / size, (y + 1) / size)[:3] + (cover,)
                for p in lines:
                    for d in (abs(cx - p), abs(cy - p)):
                        ink = clamp(line_w / 2 - d + 0.5) * 0.85
                        if ink > 0:
                            pixel = over((0.1, 0.07, 0.04, ink * cover), pixel)
            for sx, sy, sample in placed:
                if abs(cx - sx) < radius and abs(cy - sy) < radius:
                    u0, v0 = (x - sx + radius) / (2 * radius), (y - sy + radius) / (2 * radius)
                    step = 1 / (2 * radius)
                    pixel = over(sample(u0, v0, u0 + step, v0 + step), pixel)
            pixels.append(pixel)
    return to_rgba_bytes(pixels)


def write_icons(board):
    stone_raw = {p: draw_stone(p) for p in ("B", "W")}
    stones = {p: _sampler(raw, STONE_PX) for p, raw in stone_raw.items()}
    images = {n: png_bytes(n, n, draw_icon(n, board, stones)) for n in (256, 48, 32)}
    # Windows and Linux: an ICO file holding PNG images.
    entries, offset = b"", 6 + 16 * len(images)
    blobs = b""
    for n, data in images.items():
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    ico = struct.pack("<HHH", 0, 1, len(images)) + entries + blobs
    with open(os.path.join(IMG_DIR, "icon.ico"), "wb") as f:
        f.write(ico)
    # macOS: an ICNS file with the 256-pixel image ("ic08" holds a PNG).
    body = b"ic08" + struct.pack(">I", 8 + len(images[256])) + images[256]
    icns = b"icns" + struct.pack(">I", 8 + len(body)) + body
    with open(os.path.join(IMG_DIR, "icon.icns"), "wb") as f:
        f.write(icns)
    return len(ico), len(icns)


# ----------------------------------------------------------------------------- sounds

RATE = 44100
PEAK = 0.5  # -6 dBFS


def write_wav(path, samples):
    peak = max(abs(s) for s in samples) or 1.0
    scale = PEAK * 32767 / peak
    data = array.array("h", (int(round(s * scale)) for s in samples))
    # The envelope ends at zero; make the first and last samples exactly zero as well.
    data[0] = 0
    data[-1] = 0
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())
    return os.path.getsize(path)


def fade(samples, attack_s, release_s):
    """Raised-cosine ramps at both ends so that no sound starts or stops with a click."""
    n = len(samples)
    na, nr = max(1, int(attack_s * RATE)), max(1, int(release_s * RATE))
    for i in range(min(na, n)):
        samples[i] *= 0.5 - 0.5 * math.cos(math.pi * i / na)
    for i in range(min(nr, n)):
        samples[n - 1 - i] *= 0.5 - 0.5 * math.cos(math.pi * i / nr)
    return samples


def highpass(samples, cutoff):
    """One-pole high-pass: removes the offset that noise bursts and thumps leave."""
    rc = 1 / (2 * math.pi * cutoff)
    alpha = rc / (rc + 1 / RATE)
    out, prev_x, prev_y = [], 0.0, 0.0
    for x in samples:
        prev_y = alpha * (prev_y + x - prev_x)
        prev_x = x
        out.append(prev_y)
    return out


def lowpass(samples, cutoff):
    a = 1 - math.exp(-2 * math.pi * cutoff / RATE)
    out, y = [], 0.0
    for x in samples:
        y += a * (x - y)
        out.append(y)
    return out


def tock(rng, pitch, damping, length=0.12, level=1.0):
    """A stone meeting wood: a short bright impact click, a few fast-dying wooden modes
    and a low knock of the board's body."""
    n = int(length * RATE)
    out = [0.0] * n
    # (frequency ratio, amplitude, decay time in seconds)
    modes = [(1.0, 1.0, 0.022), (1.62, 0.55, 0.014), (2.71, 0.35, 0.009),
             (4.16, 0.22, 0.005), (5.90, 0.12, 0.003)]
    for ratio, amp, tau in modes:
        f = pitch * ratio * rng.uniform(0.985, 1.015)
        tau *= damping
        phase = rng.random() * 6.28
        for i in range(n):
            t = i / RATE
            out[i] += amp * math.exp(-t / tau) * math.sin(2 * math.pi * f * t + phase)
    body_f = rng.uniform(170, 230)
    for i in range(n):
        t = i / RATE
        out[i] += 0.45 * math.exp(-t / (0.016 * damping)) * math.sin(2 * math.pi * body_f * t)
    # The click of the impact: a few milliseconds of bright noise.
    click = [rng.uniform(-1, 1) * math.exp(-i / (0.0012 * RATE)) for i in range(int(0.006 * RATE))]
    click = highpass(click, 2500)
    for i, c in enumerate(click):
        out[i] += 0.9 * c
    out = highpass(out, 60)
    out = fade(out, 0.0015, 0.025)
    return [s * level for s in out]


def stone_sounds():
    # (pitch of the lowest wooden mode in Hz, decay factor): five slightly different stones.
    variants = [(1150, 1.0), (1040, 1.15), (1260, 0.9), (1100, 1.3), (980, 0.85)]
    return [tock(random.Random(100 + i), pitch, damping)
            for i, (pitch, damping) in enumerate(variants)]


def capturing_sound():
    """A few stones tumbling into the lid of the bowl: clicks of stone on stone, the
    later ones quieter and closer together."""
    rng = random.Random(300)
    n = int(0.32 * RATE)
    out = [0.0] * n
    t = 0.0
    level = 1.0
    for k in range(9):
        hit = clink(rng, rng.uniform(2300, 3600), level)
        start = int(t * RATE)
        for i, s in enumerate(hit):
            if start + i < n:
                out[start + i] += s
        t += rng.uniform(0.025, 0.06) * (1.0 - 0.06 * k)
        level *= rng.uniform(0.72, 0.9)
    # The first stone lands on wood.
    for i, s in enumerate(tock(random.Random(301), 1050, 0.9, 0.12, 0.8)):
        out[i] += s
    return fade(highpass(out, 120), 0.0015, 0.04)


def clink(rng, pitch, level):
    n = int(0.05 * RATE)
    modes = [(1.0, 1.0, 0.010), (2.32, 0.5, 0.006), (3.71, 0.3, 0.003)]
    out = [0.0] * n
    for ratio, amp, tau in modes:
        f = pitch * ratio * rng.uniform(0.98, 1.02)
        ph = rng.random() * 6.28
        for i in range(n):
            tt = i / RATE
            out[i] += amp * math.exp(-tt / tau) * math.sin(2 * math.pi * f * tt + ph)
    for i in range(int(0.002 * RATE)):
        out[i] += 0.5 * rng.uniform(-1, 1) * (1 - i / (0.002 * RATE))
    return fade([s * level for s in out], 0.0008, 0.01)


def countdown_beep():
    """A clean, soft beep: a sine with a little second harmonic."""
    n = int(0.16 * RATE)
    f = 880.0
    out = [math.sin(2 * math.pi * f * i / RATE) + 0.18 * math.sin(4 * math.pi * f * i / RATE)
           for i in range(n)]
    return fade(out, 0.008, 0.05)


def boing():
    """A spring: the pitch overshoots, then wobbles down to rest while it fades."""
    n = int(0.5 * RATE)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / RATE
        overshoot = 1 + 0.9 * math.exp(-t / 0.03)
        wobble = 1 + 0.09 * math.exp(-t / 0.25) * math.sin(2 * math.pi * 11 * t)
        f = 190 * overshoot * wobble
        phase += 2 * math.pi * f / RATE
        env = math.exp(-t / 0.16)
        out.append(env * (math.sin(phase) + 0.3 * math.sin(2 * phase) + 0.1 * math.sin(3 * phase)))
    return fade(lowpass(out, 2500), 0.004, 0.08)


# ----------------------------------------------------------------------------- main


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.parse_args()
    os.makedirs(IMG_DIR, exist_ok=True)
    os.makedirs(SOUND_DIR, exist_ok=True)
    sizes = {}

    def img(name):
        return os.path.join(IMG_DIR, name)

    for player in ("B", "W"):
        name = f"{player}_stone.png"
        sizes[name] = write_png(img(name), STONE_PX, STONE_PX, draw_stone(player))
    sizes["dot.png"] = write_png(img("dot.png"), 96, 96, draw_mark(96, eval_dot_shade))
    sizes["inner.png"] = write_png(img("inner.png"), 96, 96, draw_mark(96, inner_ring_shade))
    sizes["topmove.png"] = write_png(img("topmove.png"), 192, 192, draw_mark(192, top_move_shade))
    board = draw_board()
    size, indices, palette = board
    sizes["board.png"] = write_png(img("board.png"), size, size, indices, 3, palette)
    sizes["icon.ico"], sizes["icon.icns"] = write_icons(board)
    sizes["graph_bg.png"] = write_png(img("graph_bg.png"), 256, 256, draw_graph_background())

    def snd(name):
        return os.path.join(SOUND_DIR, name)

    for i, samples in enumerate(stone_sounds(), start=1):
        sizes[f"stone{i}.wav"] = write_wav(snd(f"stone{i}.wav"), samples)
    sizes["capturing.wav"] = write_wav(snd("capturing.wav"), capturing_sound())
    sizes["countdownbeep.wav"] = write_wav(snd("countdownbeep.wav"), countdown_beep())
    sizes["boing.wav"] = write_wav(snd("boing.wav"), boing())

    for name, n in sizes.items():
        print(f"{name:20s} {n / 1024:7.1f} KB")
    print(f"{'total':20s} {sum(sizes.values()) / 1024:7.1f} KB")


if __name__ == "__main__":
    main()
