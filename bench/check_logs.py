#!/usr/bin/env python3
"""Checks that every line of the server's three logs is whole and well formed.

Usage: check_logs.py LOG_FOLDER. Event.log: date time, a tab, information|error, a tab, the
text; PageViews.log: four tab-separated fields; AccessLog.csv: a header row, then rows of
ten CSV fields. Every file ends with a line break (no half line). Exit 1 naming the first
bad line of each file.
"""
import csv
import io
import re
import sys
from pathlib import Path

folder = Path(sys.argv[1])
bad = 0


def fail(name, number, line, why):
    global bad
    bad += 1
    print(f"{name}:{number}: {why}: {line[:200]!r}")


stamp = r"\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?"
for name, pattern in (("Event.log", rf"^{stamp}\t(information|error)\t[^\t]*$"),
                      ("PageViews.log", rf"^{stamp}\t[^\t]*\t[^\t]*\t[^\t]*$")):
    path = folder / name
    if not path.exists():
        continue
    data = path.read_bytes()
    if data and not data.endswith(b"\n"):
        fail(name, data.count(b"\n") + 1, data.rsplit(b"\n", 1)[-1].decode("utf-8", "replace"),
             "half line at the end")
    for number, line in enumerate(data.decode("utf-8", "replace").splitlines(), 1):
        if not re.match(pattern, line):
            fail(name, number, line, "not well formed")
            break

path = folder / "AccessLog.csv"
if path.exists():
    data = path.read_bytes()
    if data and not data.endswith(b"\n"):
        fail("AccessLog.csv", 0, data[-200:].decode("utf-8", "replace"), "half line at the end")
    rows = csv.reader(io.StringIO(data.decode("utf-8", "replace"), newline=""))
    for number, row in enumerate(rows, 1):
        if len(row) != 10:
            fail("AccessLog.csv", number, ",".join(row), f"{len(row)} fields, not 10")
            break
sys.exit(1 if bad else 0)
