#!/usr/bin/env python3
# Writes codepage_tables.inc: for each DOS code page, its bytes 0x80..0xFF
# as Unicode and its DOS upper-case map. Run once, by hand, on a host with
# glibc's iconv; the output is kept in the tree, so every build and every
# host (Windows too) reads the same tables.
#   python3 platform/mkcodepage.py > platform/codepage_tables.inc
#   python3 platform/mkcodepage.py compose > platform/codepage_compose.inc
#
# Unicode: glibc's iconv, byte by byte (CPnnn to UTF-32LE); 0 where iconv
# has no character for the byte. Bytes 0x00..0x7F are ASCII in every one of
# these code pages (checked here); 864 is left out since its low half is not.
#
# Upper case: 437 is MS-DOS's own file-name upper-case table for it (the
# country table of the US, code page 437): the accented letters without a
# capital of their own, and e-acute too, become the plain ASCII capital,
# and the Greek and mathematical signs at 0xE0..0xFF stay as they are.
# The others follow the rule those country tables keep: a small letter
# becomes its capital when the code page has it, else the capital of its
# base letter with the accents taken off (a-grave to A), else it stays;
# Greek letters count as letters only in the Greek code pages (737, 869),
# elsewhere they stand for mathematical signs.
#
# Compose: Python's unicodedata, the canonical decompositions of every
# character of these code pages, followed down (iota-dialytika-tonos is
# iota-dialytika and a tonos, iota-dialytika is iota and a dialytika): a
# letter and one combining mark, and the one character they make. A name
# written decomposed (as macOS writes names) is put back together by them.
import subprocess
import sys
import unicodedata

PAGES = [437, 737, 775, 850, 852, 855, 857, 858, 860, 861, 862, 863, 865, 866, 869, 1125]
GREEK = {737, 869}

# MS-DOS, country 001, code page 437: upper case of 0x80..0xA5; the rest of
# 0x80..0xFF maps to itself.
DOS437 = [
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,
]


def uni(cp, b):
    r = subprocess.run(["iconv", "-f", "CP%d" % cp, "-t", "UTF-32LE"], input=bytes([b]),
                       capture_output=True)
    if r.returncode or len(r.stdout) != 4:
        return 0
    return int.from_bytes(r.stdout, "little")


def base(ch):
    while True:
        d = unicodedata.decomposition(ch)
        if not d or d.startswith("<"):
            return ch
        ch = chr(int(d.split()[0], 16))


def upper(cp, table):
    where = {chr(u): b for b, u in enumerate(table) if u}
    for b in range(0x41, 0x5B):
        where[chr(b)] = b
    out = []
    for b in range(0x80, 0x100):
        u = table[b]
        ch = chr(u) if u else ""
        up = b
        if ch and unicodedata.category(ch) == "Ll" and (
                cp in GREEK or not unicodedata.name(ch, "").startswith("GREEK")):
            for c in (ch.upper(), base(ch).upper()):
                if len(c) == 1 and c in where:
                    up = where[c]
                    break
        out.append(up)
    return out


def compose():
    pairs = {}
    todo = [u for cp in PAGES for u in (uni(cp, b) for b in range(0x80, 0x100)) if u]
    while todo:
        u = todo.pop()
        d = unicodedata.decomposition(chr(u))
        if not d or d.startswith("<") or len(d.split()) != 2:
            continue
        base, mark = (int(x, 16) for x in d.split())
        assert 0x300 <= mark <= 0x36F and base <= 0xFFFF, hex(u)
        pairs[(base, mark)] = u
        todo.append(base)
    w = sys.stdout.write
    w("// Made by platform/mkcodepage.py compose (which says where it comes from);\n")
    w("// do not edit. A letter, a combining mark after it, and the one character\n")
    w("// they make, ordered by letter and mark.\n")
    for (base, mark), u in sorted(pairs.items()):
        w("{0x%04X, 0x%04X, 0x%04X},\n" % (base, mark, u))


def main():
    if sys.argv[1:] == ["compose"]:
        return compose()
    w = sys.stdout.write
    w("// Made by platform/mkcodepage.py (which says where each table comes from);\n")
    w("// do not edit. Per code page: bytes 0x80..0xFF as Unicode (0: none), then\n")
    w("// the DOS upper case of bytes 0x80..0xFF.\n")
    for cp in PAGES:
        t = [uni(cp, b) for b in range(256)]
        assert all(t[b] == b for b in range(0x80)), cp
        high = [u for u in t[0x80:] if u]
        assert len(high) == len(set(high)) and max(high) <= 0xFFFF, cp
        up = upper(cp, t)
        if cp == 437:
            dos = DOS437 + list(range(0xA6, 0x100))
            diff = [b + 0x80 for b in range(128) if dos[b] != up[b]]
            assert diff == [0x82], diff  # the table keeps e-acute to E
            up = dos
        w("{%d,\n {" % cp)
        w(",".join("0x%04X" % u for u in t[0x80:]))
        w("},\n {")
        w(",".join("0x%02X" % u for u in up))
        w("}},\n")


main()
