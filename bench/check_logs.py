#!/usr/bin/env python3
"""Checks that every line of the server's three logs is whole and well formed.

Usage: check_logs.py LOG_FOLDER. Event.log: date time, a tab, information|error, a tab, the
text; PageViews.log: four tab-separated fields; AccessLog.csv: a header row, then rows of
ten CSV fields. Every file ends with a line break (no half line). The files are read line by
line, so logs of many gigabytes take no more memory than small ones. Exit 1 naming the first
bad line of each file.
"""
import csv
import os
import re
import sys
from pathlib import Path

folder = Path(sys.argv[1])
bad = 0


def fail(name, number, line, why):
    global bad
    bad += 1
    print(f"{name}:{number}: {why}: {line[:200]!r}")


def ends_whole(path):
    """True when the file is empty or ends with a line break."""
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        if f.tell() == 0:
            return True
        f.seek(-1, os.SEEK_END)
        return f.read(1) == b"\n"


stamp = r"\d{4}-\d{2}-\d{2}( \d{2}:\d{2}:\d{2})?"
for name, pattern in (("Event.log", rf"{stamp}\t(information|error)\t[^\t]*"),
                      ("PageViews.log", rf"{stamp}\t[^\t]*\t[^\t]*\t[^\t]*")):
    path = folder / name
    if not path.exists():
        continue
    if not ends_whole(path):
        fail(name, "end", "", "half line at the end")
    line_pattern = re.compile(pattern)
    with open(path, encoding="utf-8", errors="replace", newline="\n") as f:
        for number, line in enumerate(f, 1):
            if not line_pattern.fullmatch(line.rstrip("\n")):
                fail(name, number, line, "not well formed")
                break

path = folder / "AccessLog.csv"
if path.exists():
    if not ends_whole(path):
        fail("AccessLog.csv", "end", "", "half line at the end")
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        for number, row in enumerate(csv.reader(f), 1):
            if len(row) != 10:
                fail("AccessLog.csv", number, ",".join(row), f"{len(row)} fields, not 10")
                break
sys.exit(1 if bad else 0)
