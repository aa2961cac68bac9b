#!/usr/bin/env python3
"""Reads exported .xlsx files with openpyxl and .csv files with the csv
module and compares every cell with the database they were written from
(read with python's sqlite3).

usage: compare_export.py DB SPEC.json
SPEC.json: [{"file": PATH, "table": NAME, "fields": [...], "captions": [...],
             "rowids": [...] (optional)}]
Prints one line per file ("PATH rows=N") and exits 1 on the first mismatch.
"""
import csv
import json
import math
import re
import sqlite3
import sys

ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def unescape(text):
    # The workbook format's escape of characters XML cannot carry.
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)


def case_rows(db, spec):
    table = spec["table"]
    have = db.execute("select name from sqlite_master where type='table' and lower(name)=lower(?)",
                      (table,)).fetchone()
    if not have:
        return []
    cols = {r[1].lower() for r in db.execute('pragma table_info("%s")' % table.replace('"', '""'))}
    sel = ", ".join('"%s"' % f.replace('"', '""') if f.lower() in cols else "NULL" for f in spec["fields"])
    if "rowids" in spec:
        out = []
        for rid in spec["rowids"]:
            r = db.execute('select %s from "%s" where rowid=?' % (sel, table), (rid,)).fetchone()
            if r:
                out.append(r)
        return out
    return db.execute('select %s from "%s" order by rowid' % (sel, table)).fetchall()


def fail(msg):
    print("MISMATCH " + msg)
    sys.exit(1)


def expect_xlsx(value):
    """What a workbook cell holds for a stored value: (type, value)."""
    if value is None or value == "" or value == b"":
        return None
    if isinstance(value, bytes):
        return value.hex().upper()
    if isinstance(value, int):
        return value if abs(value) < 2 ** 53 else str(value)
    if isinstance(value, float):
        if math.isfinite(value) and float("%.16G" % value) == value:
            return value
        return repr(value)
    return value


def read_xlsx(path, ncols):
    import openpyxl
    wb = openpyxl.load_workbook(path, read_only=True)
    names = wb.sheetnames
    long_parts = {}
    for name in names:
        if not name.startswith("Long values"):
            continue
        rows = wb[name].iter_rows(values_only=True)
        if next(rows) != ("Sheet", "Row", "Column", "Part", "Text"):
            fail(path + ": Long values header")
        for sheet, row, column, part, text in rows:
            long_parts.setdefault((sheet, int(row), column), []).append((int(part), unescape(text)))
    header, data = None, []
    for name in names:
        if name.startswith("Long values"):
            continue
        rows = list(wb[name].iter_rows(values_only=True))
        sheet_header = [unescape(c) for c in rows[0]]
        if header is None:
            header = sheet_header
        elif sheet_header != header:
            fail("%s: sheet %s repeats another header" % (path, name))
        for i, row in enumerate(rows[1:], start=2):
            row = list(row) + [None] * (ncols - len(row))
            for j, cell in enumerate(row):
                if isinstance(cell, str):
                    cell = unescape(cell)
                    parts = long_parts.pop((name, i, header[j]), None)
                    if parts:
                        parts.sort()
                        if [p for p, _ in parts] != list(range(2, len(parts) + 2)):
                            fail("%s: parts of %s!%d" % (path, name, i))
                        cell += "".join(t for _, t in parts)
                row[j] = cell
            data.append(row)
    if long_parts:
        fail(path + ": long-value parts without a cell")
    return header or [], data


def read_csv(path):
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.startswith(b"\xef\xbb\xbf"):
        fail(path + ": no byte-order mark")
    with open(path, newline="", encoding="utf-8-sig") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def expect_csv(value):
    if value is None:
        return ""
    if isinstance(value, bytes):
        return value.hex().upper()
    if isinstance(value, float):
        return value  # compared as a number
    return str(value)


def main():
    db = sqlite3.connect(sys.argv[1])
    db.text_factory = lambda b: b.decode("utf-8", "replace")
    with open(sys.argv[2]) as f:
        specs = json.load(f)
    for spec in specs:
        path = spec["file"]
        want = case_rows(db, spec)
        n = len(spec["fields"])
        if path.endswith(".xlsx"):
            header, got = read_xlsx(path, n)
        else:
            header, got = read_csv(path)
        if header != spec["captions"]:
            fail("%s: header %r, expected %r" % (path, header, spec["captions"]))
        if len(got) != len(want):
            fail("%s: %d rows, the case has %d" % (path, len(got), len(want)))
        for i, (g, w) in enumerate(zip(got, want)):
            if len(g) != n:
                fail("%s row %d: %d cells" % (path, i + 1, len(g)))
            for j in range(n):
                if path.endswith(".xlsx"):
                    e, c = expect_xlsx(w[j]), g[j]
                    same = (type(e) is type(c) and e == c) or (
                        isinstance(e, int) and isinstance(c, float) and c == e) or (
                        isinstance(e, float) and isinstance(c, int) and c == e)
                else:
                    e, c = expect_csv(w[j]), g[j]
                    same = float(c) == e if isinstance(e, float) else c == e
                if not same:
                    fail("%s row %d column %s: %r, the case has %r" % (path, i + 1, spec["captions"][j], c, w[j]))
        print("%s rows=%d" % (path, len(got)))


main()
