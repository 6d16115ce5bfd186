#!/usr/bin/env python3
"""Draws the provider and integration icons of the web UI.

Each icon is a few flat shapes (rounded boxes, strokes, rings) rendered from
signed distance functions with one-pixel anti-aliasing. PNGs are written with
zlib alone, so the script needs nothing beyond the standard library.

    python3 scripts/make-icons.py          # writes into public/icons/

The generated files are committed; run this again only after changing a
drawing. OpenAI and Z.ai are drawn in one dark colour on transparency
because the page turns them white in dark mode.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLIC = os.path.join(HERE, "..", "public", "icons")


# ---------------------------------------------------------------- shapes
# Every shape works in pixels: sdf(x, y) < 0 inside, > 0 outside.

def rounded_box(cx, cy, half_w, half_h, radius):
    def sdf(x, y):
        qx = abs(x - cx) - half_w + radius
        qy = abs(y - cy) - half_h + radius
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    bbox = (cx - half_w, cy - half_h, cx + half_w, cy + half_h)
    return sdf, bbox


def circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def ring(cx, cy, r, width):
    half = width / 2.0
    return (
        (lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - half),
        (cx - r - half, cy - r - half, cx + r + half, cy + r + half),
    )


def polyline(points, width):
    """A stroke through the points with round joins and caps."""
    half = width / 2.0
    segments = list(zip(points, points[1:]))

    def sdf(x, y):
        best = float("inf")
        for (ax, ay), (bx, by) in segments:
            dx, dy = bx - ax, by - ay
            t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
            t = min(1.0, max(0.0, t))
            best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
        return best - half

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return sdf, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)


def union(*shapes):
    sdfs = [shape[0] for shape in shapes]
    boxes = [shape[1] for shape in shapes]
    bbox = (
        min(b[0] for b in boxes),
        min(b[1] for b in boxes),
        max(b[2] for b in boxes),
        max(b[3] for b in boxes),
    )
    return (lambda x, y: min(f(x, y) for f in sdfs)), bbox


# ---------------------------------------------------------------- raster

def render(width, height, layers):
    """layers: (colour (r, g, b), shape) painted in order, each over the last."""
    pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]
    for (r, g, b), (sdf, (x0, y0, x1, y1)) in layers:
        colour = (r / 255.0, g / 255.0, b / 255.0)
        for py in range(max(0, int(y0) - 1), min(height, int(math.ceil(y1)) + 1)):
            row = py * width
            for px in range(max(0, int(x0) - 1), min(width, int(math.ceil(x1)) + 1)):
                coverage = 0.5 - sdf(px + 0.5, py + 0.5)
                if coverage <= 0.0:
                    continue
                a = 1.0 if coverage >= 1.0 else coverage
                dst = pixels[row + px]
                out_a = a + dst[3] * (1.0 - a)
                for i in range(3):
                    dst[i] = (colour[i] * a + dst[i] * dst[3] * (1.0 - a)) / out_a
                dst[3] = out_a
    return pixels


def write_png(path, width, height, pixels):
    raw = bytearray()
    for py in range(height):
        raw.append(0)  # no filter
        for px in range(width):
            r, g, b, a = pixels[py * width + px]
            raw += bytes(int(round(v * 255)) for v in (r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(png)


# ---------------------------------------------------------------- icons

def openai_icon(size=800):
    """A dark ring crossed by three spokes, on transparency."""
    c = size / 2.0
    ink = (17, 24, 39)
    spokes = []
    for k in range(3):
        angle = math.pi / 2 + k * 2 * math.pi / 3
        dx, dy = math.cos(angle) * size * 0.22, math.sin(angle) * size * 0.22
        spokes.append(polyline([(c - dx, c - dy), (c + dx, c + dy)], size * 0.07))
    return render(size, size, [(ink, union(ring(c, c, size * 0.36, size * 0.09), *spokes))])


def anthropic_icon(size=1200):
    """A light "A" on a warm rounded square."""
    c = size / 2.0
    letter = union(
        polyline([(size * 0.30, size * 0.74), (c, size * 0.26), (size * 0.70, size * 0.74)], size * 0.09),
        polyline([(size * 0.39, size * 0.58), (size * 0.61, size * 0.58)], size * 0.08),
    )
    return render(size, size, [
        ((204, 120, 92), rounded_box(c, c, size * 0.5, size * 0.5, size * 0.22)),
        ((250, 244, 236), letter),
    ])


def opencode_icon(width=480, height=600):
    """Light angle brackets on a dark portrait card."""
    cx, cy = width / 2.0, height / 2.0
    stroke = width * 0.085
    left = polyline([(width * 0.42, height * 0.36), (width * 0.24, cy), (width * 0.42, height * 0.64)], stroke)
    right = polyline([(width * 0.58, height * 0.36), (width * 0.76, cy), (width * 0.58, height * 0.64)], stroke)
    return render(width, height, [
        ((31, 41, 55), rounded_box(cx, cy, width * 0.5, height * 0.5, width * 0.16)),
        ((229, 231, 235), union(left, right)),
    ])


GOOGLE_SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">
  <rect width="64" height="64" rx="14" fill="#3B82F6"/>
  <path d="M18 38 L32 22 L46 38" fill="none" stroke="#FFFFFF" stroke-width="7" stroke-linecap="round" stroke-linejoin="round"/>
  <circle cx="32" cy="47" r="4.5" fill="#FFFFFF"/>
</svg>
"""

Z_AI_SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">
  <path d="M16 16 H48 L16 48 H48" fill="none" stroke="#111827" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
"""


def write_text(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main():
    write_png(os.path.join(PUBLIC, "provider", "openai.png"), 800, 800, openai_icon())
    write_png(os.path.join(PUBLIC, "provider", "anthropic.png"), 1200, 1200, anthropic_icon())
    write_text(os.path.join(PUBLIC, "provider", "google.svg"), GOOGLE_SVG)
    write_text(os.path.join(PUBLIC, "provider", "z_ai.svg"), Z_AI_SVG)
    write_png(os.path.join(PUBLIC, "integration", "opencode.png"), 480, 600, opencode_icon())


if __name__ == "__main__":
    main()
