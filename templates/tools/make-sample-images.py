#!/usr/bin/env python3
"""Draws the sample school images (logo, three signatures, stamp) used by render-all, and the
same five at the sizes the settings page stores them (logo 300x300, signatures 200x80, stamp
150x150, in samples/images/stored/). The stored ones carry a thin grey frame along their edges,
so a rendered page shows the whole box each picture takes.

Plain Python: the PNG files are written by hand (zlib + CRC), so nothing needs installing.
Run from anywhere; writes into templates/samples/images/.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'samples', 'images')


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a bytearray of RGBA."""
    raw = b''.join(b'\x00' + bytes(row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)

    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9))
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


def canvas(w, h):
    return [bytearray(w * 4) for _ in range(h)]


def dot(px, x, y, rgb, r=1.5):
    h = len(px)
    w = len(px[0]) // 4
    for yy in range(int(y - r - 1), int(y + r + 2)):
        for xx in range(int(x - r - 1), int(x + r + 2)):
            if 0 <= xx < w and 0 <= yy < h:
                d = math.hypot(xx - x, yy - y)
                a = max(0.0, min(1.0, r + 0.5 - d))
                if a > 0:
                    i = xx * 4
                    old = px[yy][i + 3] / 255
                    na = max(old, a)
                    px[yy][i:i + 3] = bytes(rgb)
                    px[yy][i + 3] = int(na * 255)


def stroke(px, points, rgb, r=1.6):
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        n = int(max(abs(x1 - x0), abs(y1 - y0)) * 2) + 1
        for k in range(n + 1):
            t = k / n
            dot(px, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, rgb, r)


def signature(name, seed):
    w, h = 360, 120
    px = canvas(w, h)
    pts = []
    for i in range(240):
        t = i / 239
        x = 20 + t * 310
        y = 62 + 28 * math.sin(t * (9 + seed) + seed) * math.exp(-t * 1.2) + 10 * math.sin(t * 31 + seed)
        pts.append((x, y))
    stroke(px, pts, (20, 30, 110))
    stroke(px, [(40, 95), (180, 88), (330, 92)], (20, 30, 110), 1.2)
    write_png(os.path.join(OUT, name), w, h, px)


def stamp():
    w = h = 220
    px = canvas(w, h)
    blue = (30, 60, 170)
    for r0 in (100, 92, 60):
        pts = [(110 + r0 * math.cos(a / 180 * math.pi), 110 + r0 * math.sin(a / 180 * math.pi)) for a in range(0, 361, 2)]
        stroke(px, pts, blue, 2.2 if r0 != 92 else 1.4)
    # a star in the middle
    star = []
    for k in range(6):
        a = -math.pi / 2 + k * math.pi * 4 / 5
        star.append((110 + 40 * math.cos(a), 110 + 40 * math.sin(a)))
    stroke(px, star, blue, 1.8)
    # ticks on the ring, standing for the lettering
    for a in range(0, 360, 12):
        rad = a / 180 * math.pi
        stroke(px, [(110 + 68 * math.cos(rad), 110 + 68 * math.sin(rad)),
                    (110 + 86 * math.cos(rad), 110 + 86 * math.sin(rad))], blue, 1.6)
    write_png(os.path.join(OUT, 'stamp.png'), w, h, px)


def logo():
    w, h = 420, 120
    px = canvas(w, h)
    green = (20, 110, 60)
    # a steering wheel and a road
    pts = [(60 + 48 * math.cos(a / 180 * math.pi), 60 + 48 * math.sin(a / 180 * math.pi)) for a in range(0, 361, 2)]
    stroke(px, pts, green, 5)
    for a in (90, 210, 330):
        rad = a / 180 * math.pi
        stroke(px, [(60, 60), (60 + 46 * math.cos(rad), 60 + 46 * math.sin(rad))], green, 4)
    stroke(px, [(130, 100), (250, 20)], (60, 60, 60), 4)
    stroke(px, [(400, 100), (280, 20)], (60, 60, 60), 4)
    for k in range(4):
        y = 95 - k * 22
        x = 265
        stroke(px, [(x, y), (x, y - 10)], (230, 170, 0), 3)
    write_png(os.path.join(OUT, 'logo.png'), w, h, px)


def frame(px, rgb=(150, 150, 150)):
    h = len(px)
    w = len(px[0]) // 4
    for y in range(h):
        for x in range(w):
            if x < 2 or y < 2 or x >= w - 2 or y >= h - 2:
                px[y][x * 4:x * 4 + 4] = bytes(rgb) + b'\xff'


def stored_images():
    """The five pictures at the settings page's stored sizes, each filling its whole box."""
    out = os.path.join(OUT, 'stored')
    os.makedirs(out, exist_ok=True)
    green, blue = (20, 110, 60), (30, 60, 170)
    px = canvas(300, 300)
    pts = [(150 + 110 * math.cos(a / 180 * math.pi), 150 + 110 * math.sin(a / 180 * math.pi)) for a in range(0, 361, 2)]
    stroke(px, pts, green, 8)
    for a in (90, 210, 330):
        rad = a / 180 * math.pi
        stroke(px, [(150, 150), (150 + 105 * math.cos(rad), 150 + 105 * math.sin(rad))], green, 6)
    frame(px)
    write_png(os.path.join(out, 'logo.png'), 300, 300, px)
    for name, seed in (('director_signature.png', 0.3), ('manager_signature.png', 1.7), ('secretary_signature.png', 2.9)):
        px = canvas(200, 80)
        pts = []
        for i in range(160):
            t = i / 159
            pts.append((12 + t * 176, 40 + 18 * math.sin(t * (9 + seed) + seed) * math.exp(-t * 1.2) + 6 * math.sin(t * 31 + seed)))
        stroke(px, pts, (20, 30, 110))
        frame(px)
        write_png(os.path.join(out, name), 200, 80, px)
    px = canvas(150, 150)
    for r0 in (70, 64, 40):
        pts = [(75 + r0 * math.cos(a / 180 * math.pi), 75 + r0 * math.sin(a / 180 * math.pi)) for a in range(0, 361, 2)]
        stroke(px, pts, blue, 1.8)
    frame(px)
    write_png(os.path.join(out, 'stamp.png'), 150, 150, px)


if __name__ == '__main__':
    os.makedirs(OUT, exist_ok=True)
    logo()
    signature('director_signature.png', 0.3)
    signature('manager_signature.png', 1.7)
    signature('secretary_signature.png', 2.9)
    stamp()
    stored_images()
