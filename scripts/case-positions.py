#!/usr/bin/env python3
"""Rewrites the line/column of every entry of the case table in tests/handoff_integration.cpp
to where its function's name stands (run after moving cases around)."""
import pathlib
import re

path = pathlib.Path(__file__).resolve().parent.parent / "tests" / "handoff_integration.cpp"
text = path.read_text()
positions = {}
for number, line in enumerate(text.split("\n"), start=1):
    m = re.match(r"^void ([a-z_0-9]+)\(\) \{", line)
    if m:
        positions[m.group(1)] = (number, m.start(1) + 1)


def fix(m):
    line, col = positions[m.group(2)]
    return f"{m.group(1)}{m.group(2)},{m.group(3)}{line}, {col})"


text = re.sub(r"(VESK_(?:IGNORED_)?CASE\()([a-z_0-9]+),((?:[^()]|\([^()]*\))*?)\d+, \d+\)", fix, text, flags=re.S)
path.write_text(text)
