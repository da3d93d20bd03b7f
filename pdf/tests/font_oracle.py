#!/usr/bin/python3
"""fontTools' reading of a TrueType file, for comparison with Tesk's reader.

glyphs FILE: one line per glyph: id advance lsb [xMin yMin xMax yMax | -] components...
checksums FILE: one line per table: tag, the directory's checksum and fontTools' own sum.
"""
import sys

from fontTools.ttLib import TTFont
from fontTools.ttLib.sfnt import calcChecksum


def glyphs(path):
    font = TTFont(path, recalcBBoxes=False, lazy=False)
    glyf, hmtx = font["glyf"], font["hmtx"]
    for index, name in enumerate(font.getGlyphOrder()):
        glyph = glyf[name]
        advance, lsb = hmtx[name]
        box = "-"
        if glyph.numberOfContours != 0:
            box = f"{glyph.xMin} {glyph.yMin} {glyph.xMax} {glyph.yMax}"
        components = ""
        if glyph.isComposite():
            components = " " + " ".join(str(font.getGlyphID(c.glyphName)) for c in glyph.components)
        print(f"{index} {advance} {lsb} {box}{components}")


def checksums(path):
    font = TTFont(path)
    reader = font.reader
    for tag in reader.keys():
        entry = reader.tables[tag]
        data = reader[tag]
        if tag == "head":
            data = data[:8] + b"\0\0\0\0" + data[12:]
        print(tag, entry.checkSum, calcChecksum(data))


{"glyphs": glyphs, "checksums": checksums}[sys.argv[1]](sys.argv[2])
