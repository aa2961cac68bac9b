#!/usr/bin/env python3
"""Reads exported .xlsx files with openpyxl and .csv files with a parser
that tells an empty quoted text from an empty field, and compares every
cell with the database they were written from (read with python's sqlite3).
In a workbook NULL and an empty text are both an empty cell; in a CSV file
NULL is nothing between the commas and an empty text is "".

usage: compare_export.py DB SPEC.json
SPEC.json: [{"file": PATH, "table": NAME, "fields": [...], "captions": [...],
             "rowids": [...] (optional)}]
  or, for a file checked against the texts a grid shows:
           [{"file": PATH, "captions": [...], "shown": [[TEXT or null, ...], ...]}]
  (each cell's text equals the grid's; null: a cell the grid shows as a
  picture, not compared)
Prints one line per file ("PATH rows=N") and exits 1 on the first mismatch.
"""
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
    """What a workbook cell holds for a stored value. The workbook library
    writes no cell for an empty text, so NULL, an empty text and an empty
    blob are all an empty cell (None)."""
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


def parse_csv(text, path):
    """Rows of the CSV text; a quoted field is its text ("" doubled inside),
    an empty unquoted field is None, so an empty text and NULL stay apart
    (python's csv module reads both as '')."""
    rows, row, i, n = [], [], 0, len(text)
    while i < n:
        if text[i] == '"':
            j, value = i + 1, []
            while True:
                k = text.find('"', j)
                if k < 0:
                    fail(path + ": a quote is not closed")
                value.append(text[j:k])
                if not text.startswith('""', k):
                    break
                value.append('"')
                j = k + 2
            field, i = "".join(value), k + 1
        else:
            j = i
            while j < n and text[j] != "," and not text.startswith("\r\n", j):
                j += 1
            field, i = text[i:j] or None, j
        row.append(field)
        if text.startswith(",", i):
            i += 1
            if i == n:
                fail(path + ": the file ends inside a line")
        elif text.startswith("\r\n", i):
            rows.append(row)
            row = []
            i += 2
        elif i < n:
            fail("%s: %r after a field" % (path, text[i]))
    if row:
        fail(path + ": the last line has no line end")
    return rows


def read_csv(path):
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.startswith(b"\xef\xbb\xbf"):
        fail(path + ": no byte-order mark")
    rows = parse_csv(raw[3:].decode("utf-8"), path)
    return rows[0], rows[1:]


def expect_csv(value):
    """What a CSV field holds for a stored value: None (nothing between the
    commas) only for NULL; an empty text is the quoted empty text."""
    if value is None:
        return None
    if isinstance(value, bytes):
        return value.hex().upper()
    if isinstance(value, float):
        return value  # compared as a number
    return str(value)


def cell_text(cell):
    """A cell read back as the grid writes its value's text."""
    if cell is None:
        return ""
    if isinstance(cell, float):
        if cell == int(cell) and abs(cell) < 1e15:
            return "%.0f" % cell
        return repr(cell)
    return str(cell)


def compare_shown(spec):
    path, want = spec["file"], spec["shown"]
    n = len(spec["captions"])
    header, got = read_xlsx(path, n) if path.endswith(".xlsx") else read_csv(path)
    if header != spec["captions"]:
        fail("%s: header %r, the grid shows %r" % (path, header, spec["captions"]))
    if len(got) != len(want):
        fail("%s: %d rows, the grid shows %d" % (path, len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want)):
        for j in range(n):
            if w[j] is not None and cell_text(g[j]) != w[j]:
                fail("%s row %d column %s: %r, the grid shows %r" % (path, i + 1, spec["captions"][j], g[j], w[j]))
    print("%s rows=%d" % (path, len(got)))


def main():
    db = sqlite3.connect(sys.argv[1])
    db.text_factory = lambda b: b.decode("utf-8", "replace")
    with open(sys.argv[2]) as f:
        specs = json.load(f)
    for spec in specs:
        if "shown" in spec:
            compare_shown(spec)
            continue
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
                    same = c is not None and float(c) == e if isinstance(e, float) else c == e
                if not same:
                    fail("%s row %d column %s: %r, the case has %r" % (path, i + 1, spec["captions"][j], c, w[j]))
        print("%s rows=%d" % (path, len(got)))


main()
