#!/usr/bin/env python3
"""Prints the run log's table of the characters it escapes: every code point of the
Unicode general categories Cc, Cf, Zl and Zp, as ranges, from the Unicode database of
the Python that runs it (its version is printed too). Paste the output over the table in
src/core/run_log.cpp when moving to a newer Unicode version."""
import unicodedata

ESCAPED = {"Cc", "Cf", "Zl", "Zp"}

ranges = []
start = None
for code in range(0x110000):
    escaped = unicodedata.category(chr(code)) in ESCAPED
    if escaped and start is None:
        start = code
    if not escaped and start is not None:
        ranges.append((start, code - 1))
        start = None

print("// Unicode %s: general categories Cc, Cf, Zl and Zp (scripts/escaped-characters.py)."
      % unicodedata.unidata_version)
print("constexpr CodeRange escapedCharacters[] = {")
line = "   "
for first, last in ranges:
    item = " {0x%X, 0x%X}," % (first, last)
    if len(line) + len(item) > 100:
        print(line)
        line = "   "
    line += item
print(line)
print("};")
