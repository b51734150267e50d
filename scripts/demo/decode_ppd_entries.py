#!/usr/bin/env python3
"""Reassembles the chunked server data that TavroCFFilter sends as "PPD:" lines.

Each entry is deflated 4-byte text cut into Base64 pieces named <entry><hex piece>,
ended by an empty piece (a few entries carry narrow text). Prints every entry's
name, size and first lines; an entry sent again replaces the earlier one.
"""
import base64
import re
import sys
import zlib

PIECE = re.compile(r'(\w+?)([0-9a-f]{4})=("[^"]*"|\S*)')
NARROW = {"ZUInvalidPrinterAddress", "ZUPopupJnData", "ZULocalJPPresets"}

pieces = {}
for line in sys.stdin:
    if line.startswith("PPD: "):
        for entry, number, value in PIECE.findall(line[5:]):
            if number == "0000":
                pieces.pop(entry, None)
            pieces.setdefault(entry, []).append(value.strip('"'))

for entry, parts in pieces.items():
    # A piece may have lost its last padding character to the line limit.
    data = b"".join(base64.b64decode(p + "=" * (-len(p) % 4)) for p in parts if p)
    raw = zlib.decompress(data) if data else b""
    text = raw.decode("utf-8" if entry in NARROW else "utf-32-le", errors="replace")
    lines = text.splitlines()
    print(f"{entry}: {len(text)} characters in {len(parts)} pieces")
    for shown in lines[:3]:
        print("    " + (shown if len(shown) <= 100 else shown[:97] + "..."))
    if len(lines) > 3:
        print(f"    ... {len(lines) - 3} more lines")
