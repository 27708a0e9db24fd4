#!/usr/bin/env bash
# Renders the shield (logo_kr.svg) into the page's logo, ui/logo_kr.png (512x512),
# and the program's own icon at each size windows and trays draw it,
# config/window-icon-<size>.rgba (raw 8-bit RGBA rows top to bottom, not
# premultiplied: size * size * 4 bytes), each from the vector source so that the
# small ones stay sharp. The outputs are committed, so building needs no
# renderer; run this only after changing the SVG.
# Needs rsvg-convert (Debian librsvg2-bin) and /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")/.."

rsvg-convert -w 512 -h 512 -f png ui/logo_kr.svg -o ui/logo_kr.png
png_to_rgba='
import struct, sys, zlib

# Decodes the 8-bit RGBA, non-interlaced PNG that rsvg-convert writes.
data = sys.stdin.buffer.read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat = 8, b""
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        assert (depth, colour, interlace) == (8, 6, 0), "expected 8-bit RGBA, non-interlaced"
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw, stride, out, prev = zlib.decompress(idat), width * 4, bytearray(), bytearray(width * 4)
for y in range(height):
    kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = row[i - 4] if i >= 4 else 0
        b = prev[i]
        c = prev[i - 4] if i >= 4 else 0
        if kind == 1:
            row[i] = (row[i] + a) & 255
        elif kind == 2:
            row[i] = (row[i] + b) & 255
        elif kind == 3:
            row[i] = (row[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    out += row
    prev = row
sys.stdout.buffer.write(out)
'
for size in 16 22 24 32 48 64; do
    rsvg-convert -w "$size" -h "$size" -f png ui/logo_kr.svg |
        /usr/bin/python3 -c "$png_to_rgba" >"config/window-icon-$size.rgba"
done
