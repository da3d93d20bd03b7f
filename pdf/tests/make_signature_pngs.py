#!/usr/bin/python3
"""Writes the signature-picture fixtures into the folder given as the only argument.

Plain pictures come from Pillow; files whose structure matters (interlacing, 16-bit colour,
colour chunks, animation, chunk counts) are written chunk by chunk here.
"""
import io
import struct
import sys
import zlib
from pathlib import Path

from PIL import Image, ImageCms

out = Path(sys.argv[1])
out.mkdir(parents=True, exist_ok=True)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def ihdr(width, height, depth, color, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, interlace))


def scanlines(rows):
    return b"".join(b"\0" + row for row in rows)


def adam7(rows, width, height, bpp):
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    data = b""
    for x0, y0, dx, dy in passes:
        for y in range(y0, height, dy):
            picked = b"".join(rows[y][x * bpp:(x + 1) * bpp] for x in range(x0, width, dx))
            if picked:
                data += b"\0" + picked
    return data


def png(width, height, depth, color, rows, before=(), after=(), interlace=0, bpp=None, idat_parts=1):
    raw = adam7(rows, width, height, bpp) if interlace else scanlines(rows)
    compressed = zlib.compress(raw, 9)
    size = max(1, -(-len(compressed) // idat_parts))
    parts = [compressed[i:i + size] for i in range(0, len(compressed), size)] or [b""]
    while len(parts) < idat_parts:
        parts.append(b"")
    return (b"\x89PNG\r\n\x1a\n" + ihdr(width, height, depth, color, interlace) + b"".join(before) +
            b"".join(chunk(b"IDAT", p) for p in parts) + b"".join(after) + chunk(b"IEND", b""))


def save(name, data):
    (out / name).write_bytes(data)


def pil(name, image, **options):
    buffer = io.BytesIO()
    image.save(buffer, "PNG", **options)
    save(name, buffer.getvalue())


# Pillow's encoder: the colour types a user's file may have.
rgb = Image.new("RGB", (16, 12))
for y in range(12):
    for x in range(16):
        rgb.putpixel((x, y), (x * 16, y * 20, 200 if y < 6 else 40))
pil("rgb.png", rgb)
rgba = Image.new("RGBA", (16, 12), (10, 20, 30, 255))
rgba.putpixel((0, 0), (255, 0, 0, 0))
rgba.putpixel((1, 0), (255, 0, 0, 128))
rgba.putpixel((2, 0), (200, 100, 50, 254))
pil("rgba.png", rgba)
palette = Image.new("P", (10, 10), 0)
palette.putpalette([255, 0, 0, 0, 0, 255] + [0] * 762)
for x in range(5):
    palette.putpixel((x, 3), 1)
pil("palette-trns.png", palette, transparency=0)
grey = Image.linear_gradient("L").resize((16, 16))
pil("grey.png", grey)
pil("grey-alpha.png", Image.merge("LA", (grey, Image.new("L", (16, 16), 100))))
pil("grey-16.png", Image.new("I;16", (9, 9), 0x8080))
pil("srgb-iccp.png", rgb, icc_profile=ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
pil("lab-iccp.png", rgb, icc_profile=ImageCms.ImageCmsProfile(ImageCms.createProfile("LAB")).tobytes())

# Written here: 16-bit RGBA, interlaced, colour chunks.
rows16 = [b"".join(struct.pack(">HHHH", 0xFFFF, 0x8000 + y, 0x00FF, 0xFFFF if x else 0x8080) for x in range(8))
          for y in range(8)]
save("rgba-16.png", png(8, 8, 16, 6, rows16))
rows = [b"".join(bytes((x * 20, y * 20, 100)) for x in range(11)) for y in range(9)]
save("plain-11x9.png", png(11, 9, 8, 2, rows))
save("interlaced-11x9.png", png(11, 9, 8, 2, rows, interlace=1, bpp=3))
mid = [bytes((128, 128, 128)) * 8 for _ in range(8)]
save("gamma-linear.png", png(8, 8, 8, 2, mid, before=[chunk(b"gAMA", struct.pack(">I", 100000))]))
srgb_chrm = struct.pack(">8I", 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000)
save("gamma-22-chrm.png", png(8, 8, 8, 2, mid, before=[chunk(b"gAMA", struct.pack(">I", 45455)),
                                                         chunk(b"cHRM", srgb_chrm)]))
save("srgb-chunk.png", png(8, 8, 8, 2, mid, before=[chunk(b"sRGB", b"\0"), chunk(b"gAMA", struct.pack(">I", 100000))]))

# Animation chunks, correct in every other way.
actl = chunk(b"acTL", struct.pack(">II", 1, 0))
fctl = chunk(b"fcTL", struct.pack(">IIIIIHHBB", 0, 8, 8, 0, 0, 1, 10, 0, 0))
save("animated.png", png(8, 8, 8, 2, mid, before=[actl, fctl]))

# Chunk counts: IHDR, IDAT parts, IEND.
save("chunks-4096.png", png(8, 8, 8, 2, mid, idat_parts=4094))
save("chunks-4097.png", png(8, 8, 8, 2, mid, idat_parts=4095))

# Size and aspect boundaries under the default limits.
for width, height in [(8, 160), (8, 161), (2048, 2048), (2048, 2049), (7, 100), (4097, 100)]:
    row = bytes(width)
    save(f"size-{width}x{height}.png", png(width, height, 8, 0, [row] * height))
