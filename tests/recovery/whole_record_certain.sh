#!/bin/bash
# A certain source needs the whole record. Each case a small database of
# tools/fixtures/whole_record_shapes.py, recovered with `vprobe recover`:
#   copytail records whose local part equals a committed live row's while
#            their overflow pages hold a later, uncommitted tail are no
#            copies of that row (the committed state of a hot journal);
#   ownpage  records of a table dropped with its schema row zeroed, left on
#            the pages another table's b-tree took: they fit one other table,
#            and the page's own table, which refused them, is named with it;
#   zeroed   records whose fields lie in zeroed bytes (a text of NULs, a text
#            that begins with NUL, an integer SQLite would have written with
#            no bytes, a text ending in zeroed bytes) are no rows, nor are
#            partial rows whose only values are zeros (0.0, 0);
#   misaligned  records of a table whose key is no rowid alias, read out of
#            step (a key in more bytes than SQLite writes it with) are no rows;
#   partialcopy  on a table whose key is no rowid alias, a partial row
#            (a freed cell rebuilt) equal to a live row in every value is
#            that row's copy ("DB-Copy of live row", naming the bytes it lost
#            as not compared), never a deleted version
#   recordblob  a partial row's BLOB made of another record's bytes (a record
#            header and fields a table takes, filling it) is no certain field:
#            NULL, the row refused where every live row fills that column
#   real     records that fit three tables which all declare `val` REAL read
#            an integral value as REAL, as SQLite reads it, copies included;
#   untyped  in a column with no declared type an integer is no copy of a
#            live row holding the equal real (5 and 5.0 are other bytes);
#   notnull  no row holds a NULL SQLite could not have stored (a NULL key of
#            a NOT NULL column);
#   interior a leaf cell left on a page now interior whose last byte an
#            interior cell the stale cell pointers name took is no whole
#            record: no certain row of it holds a value no row held;
#   textheader  text in a leaf's gap of a 64 KiB page whose bytes read as
#            a block header and a freed record behind it gives no row;
#   shrunk   a freed record whose first serial type its block header took,
#            the block's end taken by a later cell, gives no row split where
#            it only seems to fill what is left (no key 'ke', value 'y0...');
#   stacked  the same in UTF-16 with the block's end taken by two later
#            cells of an odd size each: no row of a key no row held ('~kv0');
#   runpast  a freed record of a text key (UTF-16be) that ran on past
#            its block under a later cell is no row split to fill the block
#            with its first serial type guessed;
#   spilledheader  a whole cell in a leaf's gap over whose last fields a
#            spilled cell was written later and freed (its key and record
#            header's length under its block header) keeps only the fields
#            before that header: its BLOB is no row's;
#   binaryheader  on a 64 KiB page binary bytes that read as a block
#            header, a freed record behind it and another header where it
#            ends give no row;
#   cutcell  a deleted cell standing whole in the bytes an older freed
#            record lost to it is written, with a certain source;
#   gapheaders  a deleted message in a leaf's gap whose timestamp two later
#            block headers (one end, one next block) prove taken is cut there
#            ("-Partial", timestamp and value NULL); one whose timestamp merely
#            reads as a single header is written whole (the cut made with
#            freed cells not rebuilt too);
#   interiorheader  a leaf cell left on a page now interior whose last
#            bytes hold the header of a block freed later (its block ends
#            where the page's cells begin) is not written with those bytes;
#            one whose bytes name no such block is written whole;
#   refusedbytes  a deleted cell standing whole inside the bytes of a record
#            refused for a NULL (its timestamp lost where every live row has
#            one) is written: a refused row claims no bytes;
#   grownupdate  a message freed beside a deleted one of its size and updated
#            two bytes longer: SQLite takes the new version from the end of
#            the joined block, its payload length and rowid over the last two
#            bytes of the old version's REMOTE_ID; no row holds that REMOTE_ID
#            read with them (cut there: NULL, or no row);
#   churntail  random inserts, deletes and longer updates on 512-byte pages:
#            message 69's BLOB, whose last bytes hold a later version's key,
#            is cut there (NULL) and the rest of the row kept;
#   churnreal  the same writes, another seed: message 44's REAL, whose last
#            three bytes the header of a block freed later took (its freed
#            record ends a fragment byte before a cell), is no certain
#            value: NULL (the row then refused, every live row having a
#            VAL) or named in doubt ("field uncertain: VAL");
#   refused  rows refused for a NULL where every live row holds a value
#            (deleted long messages whose tail is unknown) are counted once
#            each on vprobe's line and told in the log; a NULL a deleted
#            record holds there is a value: every such row is written.
set -u
command -v python3 >/dev/null || exit 77
: "${VPROBE:?}" "${VT_SOURCE_DIR:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
shapes="copytail ownpage zeroed misaligned partialcopy recordblob real untyped notnull interior textheader shrunk stacked runpast spilledheader
  binaryheader cutcell gapheaders refusedbytes interiorheader grownupdate churntail churnreal refused"
for shape in $shapes; do
  python3 "$VT_SOURCE_DIR/tools/fixtures/whole_record_shapes.py" "$shape" "$work/$shape" ||
    { echo "$shape: generator failed"; status=1; continue; }
  mkdir -p "$work/out-$shape"
  journal=current
  [ "$shape" = copytail ] && journal=previous  # the committed state
  "$VPROBE" recover "$work/$shape/main.db" --out "$work/out-$shape" --journal $journal >"$work/$shape/line" 2>"$work/$shape/err" ||
    { echo "$shape: vprobe failed"; cat "$work/$shape/err"; status=1; }
done

# The gap's headers cut records whether freed cells are rebuilt or not.
mkdir -p "$work/out-gapheaders-np"
"$VPROBE" recover "$work/gapheaders/main.db" --out "$work/out-gapheaders-np" --no-partial >/dev/null 2>&1 ||
  { echo "gapheaders --no-partial: vprobe failed"; status=1; }

python3 - "$work" <<'PY' || status=1
import re, sqlite3, sys
w = sys.argv[1]
COPY = "'DB-Copy of live row'"
NOT_LIVE = "oxIsLive IS NOT 'True'"
ODD_ROWS = set("row %d" % i for i in range(1, 201, 2))
# The pages of c's b-tree (a's records on the free-list's pages fit b alone: certain).
src = sqlite3.connect("file:%s/ownpage/main.db?mode=ro" % w, uri=True)
C_PAGES = ", ".join(str(n) for (n,) in src.execute("SELECT pageno FROM dbstat WHERE name = 'c'"))
src.close()
# (shape, query of the rows looked at, which of them break the rule, what they are, rows needed)
CASES = [
    ("copytail", "SELECT c.body IS l.body AND c.author IS l.author AND c.score IS l.score FROM m c JOIN m l "
     "ON l.id = c.id AND l.oxIsLive = 'True' WHERE c.oxSource = %s" % COPY,
     lambda r: not r[0], "copies of live rows that differ from the live row", 1),
    ("ownpage", "SELECT oxSource FROM b WHERE %s AND name LIKE 'alpha row %%' AND oxPage IN (%s)" % (NOT_LIVE, C_PAGES),
     lambda r: "table uncertain" not in r[0] or "c" not in r[0].lower().rstrip(")").split(": ")[-1].split(", "),
     "records on c's pages written to b without naming c", 1),
    ("zeroed", "SELECT id, name, n, oxSource FROM t WHERE %s" % NOT_LIVE,
     lambda r: r[0] in (901, 902, 903, 904) or (r[1] or "").startswith("\0") or "\0\0\0\0" in (r[1] or ""),
     "rows read out of zeroed bytes", 0),
    ("misaligned", "SELECT id, a, b, oxSource FROM p WHERE %s" % NOT_LIVE,
     lambda r: r[0] is not None and not 1000 <= r[0] < 1300, "rows whose key no row held", 0),
    ("partialcopy", "SELECT w.oxSource FROM p w JOIN p l ON l.oxIsLive = 'True' AND l.id = w.id AND l.a IS w.a "
     "AND l.b IS w.b AND l.c IS w.c AND l.e IS w.e WHERE w.%s" % NOT_LIVE,
     lambda r: not r[0].startswith("DB-Copy of live row"),
     "rows equal to a live row in every value shown as deleted versions", 1),
    ("recordblob", "SELECT id, name, hex(data), oxSource FROM t WHERE %s AND oxSource LIKE '%%Partial%%' "
     "AND data IS NOT NULL" % NOT_LIVE,
     lambda r: True, "partial rows with a BLOB made of another record's bytes", 0),
    ("real", "SELECT typeof(val), oxSource FROM r1 WHERE %s AND val IS NOT NULL" % NOT_LIVE,
     lambda r: r[0] != "real", "values of a REAL column kept as integers", 1),
    ("real", "SELECT typeof(val), oxSource FROM r1 WHERE %s AND oxSource = %s" % (NOT_LIVE, COPY),
     lambda r: r[0] != "real", "copies of live rows holding an integer where the live row holds a real", 0),
    ("untyped", "SELECT id, oxSource FROM n WHERE %s AND id %% 20 = 0 AND typeof(v) = 'integer'" % NOT_LIVE,
     lambda r: r[1] == "DB-Copy of live row", "deleted integers labelled copies of live reals", 1),
    ("zeroed", "SELECT author, body, ts, val, oxSource FROM z WHERE %s" % NOT_LIVE,
     lambda r: all(v is None or v == 0 for v in r[:4]), "rows that know nothing but zeros", 0),
    ("refused", "SELECT DISTINCT a FROM q WHERE %s AND b IS NULL" % NOT_LIVE,
     lambda r: r[0] not in ODD_ROWS, "deleted rows whose NULL is their own that no row held", 100),
    ("notnull", "SELECT key, value, oxSource FROM DbMeta WHERE %s" % NOT_LIVE,
     lambda r: r[0] is None or (isinstance(r[0], str) and r[0].startswith("\0")),
     "rows SQLite could not have stored", 0),
    ("interior", "SELECT id, a, v, w, x, oxSource FROM t WHERE %s AND oxSource NOT LIKE '%%Partial%%'" % NOT_LIVE,
     lambda r: tuple(r[1:5]) not in (("old %d" % r[0], 5.0, "dflt", -1), ("new %d" % r[0], 7.0, None, 3)),
     "rows with a certain source no row held", 1),
    ("textheader", "SELECT id, a, b, oxSource FROM t WHERE %s" % NOT_LIVE,
     lambda r: r[1] is not None and r[1].startswith("e/abc"), "rows read from text taken for a block header", 0),
    ("shrunk", "SELECT key, value, oxSource FROM k WHERE %s" % NOT_LIVE,
     lambda r: r[0] is not None and not re.fullmatch(r"key000\d\d|[a-z]", r[0]),
     "rows whose key no row held", 1),
    ("stacked", "SELECT k, v, note, oxSource FROM kv WHERE %s" % NOT_LIVE,
     lambda r: r[0] is not None and not re.fullmatch(r"~kv000\d\d\d\.keyy?y?|[a-h]{1,2}", r[0]),
     "rows whose key no row held", 0),
    ("runpast", "SELECT key, value, oxSource FROM k WHERE %s" % NOT_LIVE,
     lambda r: r[0] is not None and not re.fullmatch(r"key000\d\d|n{106}", r[0]), "rows whose key no row held", 0),
    ("spilledheader", "SELECT id, name, data IS NOT NULL, oxSource FROM t WHERE %s AND id = 18" % NOT_LIVE,
     lambda r: r[2] or r[1] != "\u00fcn\u00efcode \u00fcn\u00efcode beta w",
     "rows holding bytes a later cell wrote", 1),
    ("binaryheader", "SELECT key, value, oxSource FROM k WHERE %s" % NOT_LIVE,
     lambda r: r[0] is not None and not re.fullmatch(r"key000\d\d", r[0]), "rows read from binary bytes", 0),
    ("cutcell", "SELECT id, name, note, hex(data), oxSource FROM t WHERE %s AND id = 21" % NOT_LIVE,
     lambda r: tuple(r[1:5]) != ("n21", "y", "0405", "DB-Recovered (Not Live)"), "wrong versions of the later cell", 1),
    ("gapheaders", "SELECT id, ts, val, oxSource FROM m WHERE %s AND id IN (901, 902)" % NOT_LIVE,
     lambda r: tuple(r[1:]) != {901: (None, None, "DB-Partial (Not Live)"),
                                902: (59122963200, 21.0, "DB-Recovered (Not Live)")}[r[0]],
     "messages read over a later block header, or cut where none is proven", 2),
    ("gapheaders-np", "SELECT id, ts, val, oxSource FROM m WHERE %s AND id = 901" % NOT_LIVE,
     lambda r: tuple(r[1:]) != (None, None, "DB-Partial (Not Live)"), "messages read over a later block header", 1),
    ("interiorheader", "SELECT id, hex(data), oxSource FROM t WHERE %s AND id IN (777, 778)" % NOT_LIVE,
     lambda r: (r[0] == 777 and r[1] is not None) or (r[0] == 778 and r[2] != "DB-Recovered (Not Live)"),
     "stale records read over a later block header, or cut where none is", 1),
    ("grownupdate", "SELECT id, remote_id, oxSource FROM Messages WHERE %s" % NOT_LIVE,
     lambda r: r[1] is not None and r[1] not in [0x5A000000 + i * 0x10101 for i in range(1, 21)],
     "rows whose REMOTE_ID ends in a later cell's key", 0),
    ("churntail", "SELECT author, hex(data), oxSource FROM Messages WHERE %s AND body = 'body body 69'" % NOT_LIVE,
     lambda r: (r[1] or "").startswith("2D45"), "BLOBs read from a later version's key (its length, rowid 69)", 1),
    ("churnreal", "SELECT val, oxSource FROM Messages WHERE %s AND body = 'body body 44'" % NOT_LIVE,
     lambda r: r[0] is not None and r[0] != 124.62531566436775 and "field uncertain: VAL" not in r[1],
     "REALs read over a later block header with no doubt named", 0),
    ("refusedbytes", "SELECT id, name, hex(data), ts, val, oxSource FROM r WHERE %s" % NOT_LIVE,
     lambda r: tuple(r) != (912, "inner", "0102", 7, 8.0, "DB-Recovered (Not Live)"),
     "rows other than the cell inside the refused record", 1),
]
bad_total = 0
for shape, sql, breaks, what, needed in CASES:
    c = sqlite3.connect("file:%s/out-%s/main.db.temp?mode=ro" % (w, shape), uri=True)
    c.text_factory = lambda b: b.decode("utf-8", "replace")
    rows = c.execute(sql).fetchall()
    bad = [r for r in rows if breaks(r)]
    print("%s: %d rows looked at, %d %s" % (shape, len(rows), len(bad), what))
    for r in bad[:3]:
        print("  %r" % (r,))
    bad_total += len(bad) + (1 if len(rows) < needed else 0)
# Refused rows: counted on vprobe's line, told in the log with the same
# count, m's alone (q's NULLs are their own), each of the 40 long messages
# deleted at most once.
line = open("%s/refused/line" % w).read()
err = open("%s/refused/err" % w).read()
m = re.search(r" refused=(\d+)", line)
told = re.search(r"(\d+) recovered rows were not written: .*\(([^)]*)\)", err)
n = int(m.group(1)) if m else -1
print("refused: vprobe says refused=%d, the log %s" % (n, told.group(0) if told else "says nothing"))
if n <= 0 or n > 40 or not told or int(told.group(1)) != n or told.group(2).lower() != "m %d" % n:
    bad_total += 1
sys.exit(1 if bad_total else 0)
PY
exit $status
