#!/usr/bin/env python3
"""Draws the application icon (a steering wheel on a blue rounded square) and writes the icon
files the packaging record names: icons/32x32.png, 128x128.png, 128x128@2x.png, icon.ico and
icon.icns. Standard library only; run it again after changing the drawing."""
import math
import struct
import sys
import zlib
from pathlib import Path


def shade(x, y):
    """RGBA of the icon at (x, y) in [0, 1]^2."""
    # Rounded square, radius 0.2, with a vertical gradient.
    r = 0.2
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r or not (0 <= x <= 1 and 0 <= y <= 1):
        return (0, 0, 0, 0)
    top, bottom = (37, 99, 235), (30, 58, 138)
    base = tuple(int(top[i] + (bottom[i] - top[i]) * y) for i in range(3))
    dx, dy = x - 0.5, y - 0.5
    d = math.hypot(dx, dy)
    white = (255, 255, 255, 255)
    if 0.27 <= d <= 0.35:  # the rim
        return white
    if d <= 0.075:  # the hub
        return white
    if d < 0.27:
        # three spokes: left, right and down
        if abs(dy) <= 0.04 and abs(dx) >= 0.05:
            return white
        if dy > 0 and abs(dx) <= 0.04:
            return white
    return base + (255,)


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = shade((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                rgb = [int(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(alpha)])
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(render(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    kinds = {32: b"ic11", 128: b"ic07", 256: b"ic08"}
    body = b"".join(kinds[s] + struct.pack(">I", len(d) + 8) + d for s, d in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "icons")
    out.mkdir(parents=True, exist_ok=True)
    images = {s: png(s) for s in (32, 128, 256)}
    (out / "32x32.png").write_bytes(images[32])
    (out / "128x128.png").write_bytes(images[128])
    (out / "128x128@2x.png").write_bytes(images[256])
    (out / "icon.ico").write_bytes(ico([(32, images[32]), (128, images[128]), (256, images[256])]))
    (out / "icon.icns").write_bytes(icns([(32, images[32]), (128, images[128]), (256, images[256])]))


if __name__ == "__main__":
    main()
