#!/usr/bin/env python3
"""Every command of the program, traced: the names it touches are where an
examiner's files may lie, and none of them may be removed, replaced or
written into.

  foreign_files_traced.py WORK [--only NAME[,NAME...]] [--jobs N] [--keep]

For each command (table SCENARIOS: every command and option of both
programs' usage texts, each source kind, the program's switches and a case
opened from the command line; the test fails naming any one no scenario
runs) a clean folder is made from a template (sources in ev/, outputs in
out/, its own home with its XDG folders and TMPDIR, the folder itself as
the current folder) and the command runs once under `strace -f`; every path
inside the run's folder that it created, opened for writing, renamed,
removed, made, linked or only looked at is recorded, and a change anywhere
outside the run's folder is a failure. A second clean run tells names with
random parts (mkdtemp's six letters, process ids) from fixed ones; those
become patterns.

Then, at every recorded name that is not a declared input or output of the
command and did not exist before it ran, each of these is planted once:
  file      a file of distinct random content at the name
  link      a symbolic link at the name to a sentinel file outside the folders
            (dirlink: to a folder outside, where the program makes a folder)
  dir       a folder holding a file, at a name where a file is written
  fifo      a FIFO (a program that opens it for reading waits for ever)
  hardlink  a second name of the evidence, where a file is written or removed
  pictures  a report's pictures folder of the program's (its list, a picture), at
            the names an output's companions take: each report's, timeline's and
            exported file's pictures folder name, by its whole name and by its
            name without the extension, touched or not (and each output's
            private folder pattern among the patterns below)
The plants share runs: the kinds rotate over the names, so one run holds a
file at one name, a link at the next, a FIFO at the one after, and every
(name, kind) pair is planted in one of a few runs (a name and a name inside
it never share a run). A run refused with a reason that names some of its
plants may have stopped before the others: it runs once more without the
plants named. For pattern names (a folder like
CASE.import-XXXXXX), those of every command for each command, all in one run:
  marked    a folder of the same pattern (ABCDEF) carrying the program's mark
            (of a process that is gone) and an examiner's notes.txt, which
            must stay (the mark and the program's own names may go)
  unmarked  the same folder without the mark (at GHIJKL)
  dirlink   a symbolic link to a folder outside (at MNOPQR)
Commands of one road (the runs of the job, `/a`, that differ only in
their source; the commands that open a made case; those that make one; the
report and the timeline) form a family: links, folders, FIFOs and hard links
at the names they share are planted for the first of them only, the foreign
file for each. The command runs again; every planted file, link, FIFO, folder
content and sentinel must be as it was, the command must succeed or fail
with a reason on standard error (exit 1..127; never a signal, a sanitizer
report or a hang) and the sources must keep their MD5.

Each command also runs once with HOME and the XDG folders unset, from the
evidence folder: it may write nothing there nor anywhere outside its folder.
Two scenarios leave a hot journal that names a file of the evidence folder
as its super-journal (SQLite would open and delete it when rolling back).

Failures print one line each, naming the command, the name, what was
planted and what happened. Exit 0 when none, 1 otherwise.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys

MARK_FILE = ".vantrelle-working"
MARK_TEXT = "Vantrelle working file\n"
DEAD_PID = "4194303"
PICTURES_LIST = ".vantrelle-pictures"
PICTURES_MARK = "Vantrelle report pictures\n"  # above any pid a process of this machine has now
TIMEOUT = 240
PLANT_TIMEOUT = 120  # a run with plants that has not ended by then waits on one
RERUNS = 1  # runs again over the plants a refusal did not name (each costs a run)
WORK_DIRS = ("ev", "out", "tmp", "home")
# What a run may write outside its folder: the terminal and the process's own files.
OUTSIDE_ALLOWED = re.compile(r"^/dev/(null|tty|pts/\d+|shm/.*)$|^/proc/|^/sys/")
# Names that only the system's libraries look up (fonts, Qt's logging rules,
# the sandbox probe): nothing of the program reads or writes them.
LIBRARY_LOOKUPS = re.compile(
    r"(^|/)(\.cache/fontconfig|\.fontconfig|\.fonts|\.fonts\.conf|\.fonts\.conf\.d|fontconfig|fonts|QtProject|flatpak-info)(/|$)")
# The file a hostile journal names as its super-journal (SQLite would open and delete it).
SUPER_TARGET = "ev/notes.txt"

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.environ.get("VT_SOURCE_DIR") or os.path.dirname(os.path.dirname(HERE))
GEN = os.path.join(SRC, "tools", "fixtures")
VPROBE = os.environ.get("VPROBE", "")
BUILD = os.environ.get("VT_BUILD_DIR", "")
EXE = os.path.join(BUILD, "vantrelle") if BUILD else ""


# ---------------------------------------------------------------- scenarios
class Scenario:
    """name; fixtures copied into ev/; setup(d) run untraced before; cmd(d)
    the traced argv; family: scenarios of one program road that differ only
    in their source (a link or folder at a name an earlier one of the family
    had is not planted again; the foreign file is); outputs: names (relative
    to the run folder) the
    command declares as its outputs (a name ending in "/" covers the folder
    and what it holds after the clean run)."""

    def __init__(self, name, fixtures, cmd, outputs, setup=None, family=None, window=False):
        self.name, self.fixtures, self.cmd, self.outputs, self.setup = name, fixtures, cmd, outputs, setup
        self.family = family
        self.window = window  # the program with its window (offscreen), closed right after start-up


def vprobe(*args):
    return lambda d: [VPROBE] + [a.replace("@", d) for a in args]


def program(*args):
    return lambda d: [EXE] + [a.replace("@", d) for a in args]


def mkcase(d):
    run([VPROBE, "mkcase", d + "/out/case.oxsdb"], d)


def report_case(d):
    run([sys.executable, GEN + "/make_report_case.py", d + "/out/case.oxsdb"], d)


CASE = ["out/case.oxsdb"]
SCENARIOS = [
    Scenario("/a main.db with hot journal", ["hot"],
             program("/a", "@/ev/main.db", "@/out/case.oxsdb", "@/out/r.htm"), CASE + ["out/r.htm"], family="/a"),
    Scenario("/a main.db", ["plain"], program("/a", "@/ev/main.db", "@/out/case.oxsdb", "@/out/r.htm"),
             CASE + ["out/r.htm"], family="/a"),
    Scenario("/a .dbb folder", ["dbb"], program("/a", "@/ev/dbb", "@/out/case.oxsdb", "@/out/r.htm"),
             CASE + ["out/r.htm"], family="/a"),
    Scenario("/A main.db", ["plain"], program("/A", "@/ev/main.db", "@/out/case.oxsdb", "@/out/r.htm"),
             CASE + ["out/r.htm"], family="/a", window=True),
    Scenario("/a with a super-journal named", ["super"],
             program("/a", "@/ev/main.db", "@/out/case.oxsdb", "@/out/r.htm"), CASE + ["out/r.htm"], family="/a"),
    Scenario("/S1", [], program("/S1"), [], window=True, family="window"),
    Scenario("/L", [], program("/L"), [], window=True, family="window"),
    Scenario("open a case", [], program("@/out/case.oxsdb"), CASE, report_case, window=True, family="window"),
    Scenario("mkcase", [], vprobe("mkcase", "@/out/case.oxsdb"), CASE, family="new case"),
    Scenario("import", ["hot"], vprobe("import", "@/ev/main.db", "--case", "@/out/case.oxsdb"), CASE, mkcase,
             family="open case"),
    Scenario("import with a super-journal named", ["super"],
             vprobe("import", "@/ev/main.db", "--case", "@/out/case.oxsdb"), CASE, mkcase, family="open case"),
    Scenario("open-maindb", ["hot"], vprobe("open-maindb", "@/ev/main.db", "--case", "@/out/case.oxsdb"),
             CASE, mkcase, family="open case"),
    Scenario("open-maindb --journal previous", ["hot"],
             vprobe("open-maindb", "@/ev/main.db", "--case", "@/out/case.oxsdb", "--journal", "previous"),
             CASE, mkcase, family="open case"),
    Scenario("ibackup", ["ibackup"], vprobe("ibackup", "@/ev/backup", "--case", "@/out/case.oxsdb"), CASE, mkcase,
             family="open case"),
    Scenario("recover", ["hot"], vprobe("recover", "@/ev/main.db", "--out", "@/out/rec"), ["out/rec"]),
    Scenario("recover --journal previous", ["hot"],
             vprobe("recover", "@/ev/main.db", "--out", "@/out/rec", "--journal", "previous", "--no-partial",
                    "--workers", "2"), ["out/rec"]),
    Scenario("schema", ["hot"], vprobe("schema", "@/ev/main.db"), []),
    Scenario("schema --work", ["hot"], vprobe("schema", "@/ev/main.db", "--work", "@/out/work.db"),
             ["out/work.db"]),
    Scenario("template-import", ["plain"],
             vprobe("template-import", "@/ev/main.db", "--templates", "@/out/templates.db", "--app", "Skype",
                    "--file", "main.db", "--catalogue", "@/out/case.oxsdb", "--no-carve", "--hide"),
             ["out/templates.db", "out/case.oxsdb"], mkcase),
    Scenario("report", [], vprobe("report", "@/out/case.oxsdb", "@/out/r.htm"), ["out/r.htm"], report_case,
             family="report"),
    Scenario("report --just-tagged", [], vprobe("report", "@/out/case.oxsdb", "@/out/r.htm", "--just-tagged"),
             ["out/r.htm"], report_case, family="report"),
    Scenario("timeline", [], vprobe("timeline", "@/out/case.oxsdb", "@/out/t.htm"), ["out/t.htm"], report_case,
             family="report"),
    Scenario("timeline --just-tagged", [], vprobe("timeline", "@/out/case.oxsdb", "@/out/t.htm", "--just-tagged"),
             ["out/t.htm"], report_case, family="report"),
    Scenario("export --csv", [], vprobe("export", "@/out/case.oxsdb", "@/out/x", "--csv"), ["out/x/"],
             report_case),
    Scenario("export --xlsx", [], vprobe("export", "@/out/case.oxsdb", "@/out/x", "--xlsx"), ["out/x/"],
             report_case),
    Scenario("carve", ["plain"], vprobe("carve", "image:@/ev/main.db", "--case", "@/out/case.oxsdb"), CASE),
    Scenario("carve --step --journal-pages", ["hot"],
             vprobe("carve", "image:@/ev/main.db-journal", "--case", "@/out/case.oxsdb", "--step", "512",
                    "--journal-pages", "4096"), CASE),
    Scenario("carve split:", ["split"], vprobe("carve", "split:@/ev/img.001", "--case", "@/out/case.oxsdb"), CASE),
    Scenario("carve ewf:", ["ewf"], vprobe("carve", "ewf:@/ev/img.E01", "--case", "@/out/case.oxsdb"), CASE),
    Scenario("dbb-import", ["dbb"], vprobe("dbb-import", "@/ev/dbb", "--case", "@/out/case.oxsdb"), CASE,
             family="new case"),
    Scenario("dbb-import --window", ["dbb"],
             vprobe("dbb-import", "@/ev/dbb", "--case", "@/out/case.oxsdb", "--window", "1"), CASE,
             family="new case"),
    Scenario("dbb-carve", ["dbbimage"], vprobe("dbb-carve", "image:@/ev/dbb.img", "--case", "@/out/case.oxsdb"),
             CASE, family="new case"),
    Scenario("chatsync", ["chatsync"], vprobe("chatsync", "@/ev/chatsync", "--case", "@/out/case.oxsdb"),
             CASE, mkcase, family="open case"),
    Scenario("tag", [], vprobe("tag", "@/out/case.oxsdb", "Messages", "all"), CASE, report_case,
             family="open case"),
    Scenario("tag --untag", [], vprobe("tag", "@/out/case.oxsdb", "Messages", "all", "--untag"), CASE,
             report_case, family="open case"),
    Scenario("colours", [], vprobe("colours", "@/out/case.oxsdb"), CASE, report_case, family="open case"),
    # Commands that only read: nothing of theirs may be written anywhere.
    Scenario("pages", ["hot"], vprobe("pages", "@/ev/main.db", "--mode", "2", "--journal", "previous", "--labels"),
             []),
    Scenario("pages --wal", ["wal"], vprobe("pages", "@/ev/main.db", "--mode", "0", "--wal", "latest"), []),
    Scenario("pager-info", ["hot"], vprobe("pager-info", "@/ev/main.db"), []),
    Scenario("cat", ["ewf"], vprobe("cat", "ewf:@/ev/img.E01"), []),
    Scenario("read", ["split"], vprobe("read", "split:@/ev/img.001", "0", "4096"), []),
    Scenario("size", ["plain"], vprobe("size", "image:@/ev/main.db"), []),
    Scenario("info", ["ewf"], vprobe("info", "ewf:@/ev/img.E01"), []),
    Scenario("verify", ["ewf"], vprobe("verify", "ewf:@/ev/img.E01"), []),
    Scenario("md5", ["plain"], vprobe("md5", "@/ev/main.db"), []),
    Scenario("adler32", ["plain"], vprobe("adler32", "@/ev/main.db"), []),
    Scenario("devices", ["sysfs"], vprobe("devices", "--sysfs", "@/ev/sys", "--dev", "@/ev/dev"), []),
    Scenario("version", [], vprobe("version"), []),
    Scenario("sqlquote", [], vprobe("sqlquote", "it's"), []),
    Scenario("date", [], vprobe("date", "unix10", "1400000000"), []),
]


# ---------------------------------------------------------------- running
def env_for(d):
    e = dict(os.environ)
    home = d + "/home"
    e.update(HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/data",
             XDG_DOCUMENTS_DIR=home + "/Documents", XDG_RUNTIME_DIR=home, TMPDIR=d + "/tmp", TZ="UTC",
             QT_QPA_PLATFORM="offscreen")
    e.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "VT_TEST_CLOSE_AFTER_START"):
        e.pop(k, None)
    return e


def env_without_home(d):
    e = env_for(d)
    for k in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR",
              "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        e.pop(k, None)
    return e


def run(argv, d, trace=None, window=False, homeless=False, cwd=None, timeout=TIMEOUT):
    """Runs argv in d (or cwd); returns (exit code, standard error)."""
    if trace:
        os.makedirs(trace, exist_ok=True)
        argv = ["strace", "-f", "--seccomp-bpf", "-ff", "-qq", "-y", "-s", "4096", "-e", "trace=%file,ftruncate",
                "-o", trace + "/t", "--"] + argv
    e = env_without_home(d) if homeless else env_for(d)
    if EXE and EXE in argv:
        # The program as a user starts it from a shell: no display.
        e.pop("QT_QPA_PLATFORM", None)
    if window:
        e.update(QT_QPA_PLATFORM="offscreen", VT_TEST_CLOSE_AFTER_START="1")
    # A group of its own: a run that does not end is ended with all it started (strace's tracees too).
    p = subprocess.Popen(argv, cwd=cwd or d, env=e, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = p.communicate(timeout=timeout)
        return p.returncode, err.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return "hang", "(no end after %d s)" % timeout


def make_fixtures(fx):
    os.makedirs(fx, exist_ok=True)
    sh = lambda *a: subprocess.run(a, check=True, stdout=subprocess.DEVNULL)
    os.makedirs(fx + "/plain")
    sh(sys.executable, GEN + "/make_skype_maindb.py", "--out", fx + "/plain/main.db", "--messages", "60",
       "--delete-messages", "5")
    os.makedirs(fx + "/hot")
    sh(sys.executable, GEN + "/make_skype_maindb.py", "--out", fx + "/hot/main.db", "--messages", "60",
       "--delete-messages", "5", "--hot-journal")
    os.makedirs(fx + "/dbb")
    sh(sys.executable, GEN + "/gen_dbb.py", "--spec", SRC + "/tests/acquisition/data/dbb_folder.json",
       "--out", fx + "/dbb/dbb")
    # A raw image holding the same records back to back, for the carver.
    os.makedirs(fx + "/dbbimage")
    with open(fx + "/dbbimage/dbb.img", "wb") as img:
        img.write(b"\0" * 4096)
        for n in sorted(os.listdir(fx + "/dbb/dbb")):
            with open(fx + "/dbb/dbb/" + n, "rb") as f:
                img.write(f.read())
        img.write(b"\0" * 4096)
    os.makedirs(fx + "/chatsync")
    # The example's whole files only: a clean run reads every file whole.
    desc = json.loads(subprocess.run([sys.executable, GEN + "/make_chatsync.py", "--example"], check=True,
                                     stdout=subprocess.PIPE).stdout)
    desc["files"] = [f for f in desc["files"] if f["path"] in ("g1/a.dat", "g2/.hidden.dat", "top.dat")]
    with open(fx + "/desc.json", "w") as f:
        json.dump(desc, f)
    sh(sys.executable, GEN + "/make_chatsync.py", fx + "/desc.json", fx + "/chatsync/chatsync")
    # The hot journal again, with a super-journal named at its end in each run's folder (see fresh()).
    shutil.copytree(fx + "/hot", fx + "/super")
    os.makedirs(fx + "/ibackup")
    sh(sys.executable, GEN + "/make_iphone_backup.py", fx + "/ibackup/backup", "--messages", "20")
    # A split image and an EWF set of several segments, both of the plain database.
    os.makedirs(fx + "/split")
    with open(fx + "/plain/main.db", "rb") as f:
        data = f.read()
    third = (len(data) // 3 + 511) // 512 * 512
    for i in range(3):
        with open(fx + "/split/img.%03d" % (i + 1), "wb") as f:
            f.write(data[i * third:(i + 1) * third])
    os.makedirs(fx + "/ewf")
    sh(sys.executable, GEN + "/make_ewf_set.py", fx + "/ewf/img", "3", "8")
    os.remove(fx + "/ewf/img.raw")
    # A database whose last commits are in its write-ahead log.
    os.makedirs(fx + "/wal")
    subprocess.run([sys.executable, "-c", WAL_CHILD, fx + "/wal/main.db"], check=True)
    os.makedirs(fx + "/sysfs/sys/block")
    os.makedirs(fx + "/sysfs/dev")


WAL_CHILD = r"""
import os, sqlite3, sys
con = sqlite3.connect(sys.argv[1], isolation_level=None)
con.execute("PRAGMA journal_mode=WAL")
con.execute("PRAGMA wal_autocheckpoint=0")
con.execute("CREATE TABLE Messages (id INTEGER PRIMARY KEY, author TEXT, timestamp INTEGER, body_xml TEXT)")
for i in range(40):
    con.execute("INSERT INTO Messages VALUES (?, 'a', ?, ?)", (i, 1400000000 + i, "body %d" % i))
os._exit(0)  # the log stays beside the database
"""


def super_journal_record(name, page_size):
    """The bytes SQLite appends to a journal of a transaction over several
    databases: the lock-byte page number, the super-journal's name, its
    length, its checksum and the journal magic."""
    b = name.encode()
    cksum = sum((x if x < 128 else x - 256) for x in b) & 0xFFFFFFFF
    pgno = 0x40000000 // page_size + 1
    return (pgno.to_bytes(4, "big") + b + len(b).to_bytes(4, "big") + cksum.to_bytes(4, "big") +
            bytes.fromhex("d9d505f920a163d7"))


def make_template(s, fx, d):
    for w in WORK_DIRS + ("outside",):
        os.makedirs(d + "/" + w)
    os.chmod(d + "/home", 0o700)  # a runtime folder Qt takes as it is
    for f in s.fixtures:
        for n in os.listdir(fx + "/" + f):
            src = fx + "/" + f + "/" + n
            if os.path.isdir(src):
                shutil.copytree(src, d + "/ev/" + n, symlinks=True)
            else:
                shutil.copy2(src, d + "/ev/" + n)
    if "super" in s.fixtures:
        open(d + "/ev/.super", "w").close()
    if s.setup:
        s.setup(d)


def fresh(template, d):
    shutil.copytree(template, d, symlinks=True)
    journal = d + "/ev/main.db-journal"
    if os.path.exists(d + "/ev/.super"):
        # The hostile journal names a file of this folder's evidence as its super-journal.
        os.remove(d + "/ev/.super")
        with open(d + "/" + SUPER_TARGET, "wb") as f:
            f.write(content("super-journal target"))
        with open(d + "/ev/main.db", "rb") as f:
            head = f.read(100)
        ps = int.from_bytes(head[16:18], "big")
        ps = 65536 if ps == 1 else ps
        with open(journal, "ab") as f:
            f.write(super_journal_record(d + "/" + SUPER_TARGET, ps))


# ---------------------------------------------------------------- the trace
LINE = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
DIRFD = re.compile(r"^(AT_FDCWD|-?\d+)<([^>]*)>")
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")


def unescape(s):
    return s.encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode(
        "utf-8", "replace")


def parse_trace(trace, d):
    """{relative path: set of what was done}, the traced pids, and the paths
    outside the run's folder that it changed (written, made, renamed, removed)."""
    seen, pids, outside = {}, set(), set()
    for fn in os.listdir(trace):
        pids.add(fn.rsplit(".", 1)[-1])
        with open(trace + "/" + fn, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = LINE.match(line)
                if not m:
                    continue
                call, args, ret = m.group(1), m.group(2), m.group(3)
                ok = ret not in ("?",) and not ret.startswith("-")
                for path, what in names_of(call, args, d):
                    path = os.path.normpath(path)
                    rel = os.path.relpath(path, d)
                    if rel.startswith("../") or rel == "..":
                        if ok and what != "looked" and not OUTSIDE_ALLOWED.match(path):
                            outside.add("%s %s" % (path, what))
                        continue
                    top = rel.split("/")[0]
                    if rel in WORK_DIRS + ("outside", ".") or top == "outside":
                        continue  # the run's own folders; the sentinels are checked by content
                    if top not in WORK_DIRS:
                        rel = "./" + rel  # a name in the current folder
                    seen.setdefault(rel, set()).add(what if ok or what == "looked" else what + "-failed")
    return seen, pids, outside


def names_of(call, args, d):
    strings = [unescape(s) for s in STRING.findall(args)]
    m = DIRFD.match(args)
    base = m.group(2) if m else d

    def at(s, b=None):
        return s if s.startswith("/") else os.path.join(b or base, s)

    if call in ("execve", "execveat") or not strings:
        return []
    if call in ("open", "openat", "openat2", "creat"):
        flags = args.split('",', 1)[1] if '",' in args else ""
        w = call == "creat" or any(f in flags for f in WRITE_FLAGS)
        return [(at(strings[0]), "written" if w else "looked")]
    if call in ("unlink", "unlinkat", "rmdir"):
        return [(at(strings[0]), "removed")]
    if call in ("mkdir", "mkdirat", "mknod", "mknodat"):
        return [(at(strings[0]), "made")]
    if call in ("rename", "renameat", "renameat2", "link", "linkat"):
        if len(strings) < 2:
            return []
        # renameat(olddirfd, "a", newdirfd, "b"): the second dirfd sits after the first string.
        rest = args.split('"', 2)[2] if args.count('"') >= 2 else ""
        m2 = re.search(r",\s*(AT_FDCWD|-?\d+)<([^>]*)>", rest)
        b2 = m2.group(2) if m2 else base
        first = "renamed-from" if call.startswith("rename") else "looked"
        return [(at(strings[0]), first), (at(strings[1], b2), "renamed-onto" if call.startswith("rename") else "made")]
    if call in ("symlink", "symlinkat"):
        m2 = re.search(r",\s*(AT_FDCWD|-?\d+)<([^>]*)>", args)
        return [(at(strings[1], m2.group(2) if m2 else d), "made")]
    if call in ("truncate", "chmod", "fchmodat", "chown", "lchown", "fchownat", "utimensat", "utime", "utimes",
                "setxattr", "lsetxattr", "removexattr", "lremovexattr"):
        return [(at(strings[0]), "written")] if strings[0] else []
    if strings[0] == "":  # fstatat(fd, "", AT_EMPTY_PATH): the file of an open descriptor
        return []
    return [(at(strings[0]), "looked")]


RANDOM = re.compile(r"^(.*[-.])([A-Za-z0-9]{6})$")


def pattern_of(rel, pids, other):
    """The name with its random parts as patterns, or None when it is fixed
    (it appears in the other clean run too)."""
    if rel in other:
        return None
    parts = rel.split("/")
    for i, p in enumerate(parts):
        q = p
        for pid in pids:
            q = re.sub(r"(?<![0-9])%s(?![0-9])" % re.escape(pid), "<pid>", q)
        if q == p:
            m = RANDOM.match(p)
            if m and not any(o.split("/")[i:i + 1] == [p] for o in other):
                q = m.group(1) + "XXXXXX"
        if q != p:
            parts[i] = q
            return "/".join(parts[:i + 1])
    return "?" + rel  # neither fixed nor a known pattern


def declared(rel, outputs, after):
    """A declared output: named in outputs, or (for a folder named with a
    trailing "/") the folder and what it holds after the clean run."""
    for o in outputs:
        if rel == o.rstrip("/") or (o.endswith("/") and rel.startswith(o) and rel in after):
            return True
    return False


# ---------------------------------------------------------------- planting
def content(tag):
    return ("an examiner's file at %s\n" % tag).encode() + hashlib.sha256(tag.encode()).hexdigest().encode() + b"\n"


def plant(d, rel, kind, evidence):
    """Plants at d/rel (evidence: a file of the sources, for a hard link);
    returns {path: state} to compare afterwards."""
    p = d + "/" + rel
    os.makedirs(os.path.dirname(p), exist_ok=True)
    keep = {}
    tag = "%s (%s)" % (rel, kind)
    if kind == "file":
        with open(p, "wb") as f:
            f.write(content(tag))
    elif kind in ("link", "dirlink"):
        n = len(os.listdir(d + "/outside"))
        target = d + "/outside/sentinel-%d" % n
        if kind == "link":
            with open(target, "wb") as f:
                f.write(content("sentinel " + tag))
        else:
            os.makedirs(target)
            with open(target + "/kept.txt", "wb") as f:
                f.write(content("sentinel " + tag))
        os.symlink(target, p)
        keep.update(state_of(target))
    elif kind == "fifo":
        os.mkfifo(p)
    elif kind == "hardlink":
        # A second name of the evidence (or, with none, of a file outside:
        # one for each plant, so a later plant never rewrites an earlier one's).
        target = evidence
        if target is None:
            target = d + "/outside/hardlink-target-%d" % len(os.listdir(d + "/outside"))
            with open(target, "wb") as f:
                f.write(content("hard link target " + tag))
        os.link(target, p)
        keep.update(state_of(target))
    elif kind == "dir":
        os.makedirs(p)
        with open(p + "/notes.txt", "wb") as f:
            f.write(content(tag))
    elif kind == "pictures":
        os.makedirs(p)
        picture = content(tag)
        with open(p + "/1.jpg", "wb") as f:
            f.write(picture)
        with open(p + "/" + PICTURES_LIST, "w") as f:
            f.write(PICTURES_MARK + "writes 1.jpg\n%s 1.jpg\n" % hashlib.md5(picture).hexdigest().upper())
    elif kind in ("marked", "unmarked"):
        os.makedirs(p)
        if kind == "marked":
            with open(p + "/" + MARK_FILE, "w") as f:
                f.write(MARK_TEXT + DEAD_PID + "\n")
        with open(p + "/notes.txt", "wb") as f:
            f.write(content(tag))
        if kind == "marked":  # the mark and the program's own names may go; the examiner's file stays
            keep.update(state_of(p + "/notes.txt"))
            return keep
    keep.update(state_of(p))
    return keep


def state_of(p):
    out = {}
    st = os.lstat(p) if os.path.lexists(p) else None
    if st is not None and stat.S_ISFIFO(st.st_mode):
        out[p] = ("fifo",)
    elif os.path.islink(p):
        out[p] = ("link", os.readlink(p))
    elif os.path.isdir(p):
        out[p] = ("dir",)
        for n in sorted(os.listdir(p)):
            out.update(state_of(p + "/" + n))
    elif os.path.exists(p):
        with open(p, "rb") as f:
            out[p] = ("file", hashlib.md5(f.read()).hexdigest())
    else:
        out[p] = ("absent",)
    return out


def sources_state(d):
    out = {}
    for root, dirs, files in os.walk(d + "/ev"):
        for n in files:
            p = os.path.join(root, n)
            if stat.S_ISREG(os.lstat(p).st_mode):
                with open(p, "rb") as f:
                    out[p] = hashlib.md5(f.read()).hexdigest()
    return out


def verdict(rc, err):
    """None when the run ended as it may: success, or a refusal with a reason."""
    if "AddressSanitizer" in err or "runtime error:" in err or "LeakSanitizer" in err:
        return "sanitizer report: " + first_line(err, "Sanitizer", "runtime error:")
    if rc == "hang":
        return "no end (it waits)"
    if rc < 0 or rc >= 128:
        return "ended by signal/exit %s" % rc
    if rc != 0 and not err.strip():
        return "exit %d without a reason on standard error" % rc
    return None


def first_line(err, *keys):
    for line in err.splitlines():
        if any(k in line for k in keys):
            return line.strip()[:200]
    return err.strip().splitlines()[0][:200] if err.strip() else ""


def what_became(path, was, now):
    if now[0] == "absent":
        return "removed"
    if was[0] != now[0]:
        return "replaced by a %s" % now[0]
    if was[0] == "link":
        return "link now points to %s" % now[1]
    return "written into (content changed)"


# ---------------------------------------------------------------- without a home
def homeless_run(s, template, root):
    """The command with HOME and the XDG folders unset, run from the evidence
    folder: it makes nothing in the current folder and writes nothing outside
    its own folder (no log, settings or store anywhere), and ends as it may."""
    d = root + "/homeless"
    fresh(template, d)
    before = set(walk(d))
    ev = sources_state(d)
    rc, err = run(s.cmd(d), d, trace=d + ".trace", window=s.window, homeless=True, cwd=d + "/ev")
    seen, _, outside = parse_trace(d + ".trace", d)
    problems = ["writes outside its folder: " + o for o in sorted(outside)]
    problems += ["made %s in the current folder (the evidence folder)" % r for r in sorted(set(walk(d)) - before)
                 if r.startswith("ev/")]
    problems += ["wrote %s (%s)" % (r, ",".join(sorted(w))) for r, w in sorted(seen.items())
                 if (r.startswith("ev/") or r.startswith("./")) and w & {"written", "made", "renamed-onto", "removed"}]
    if sources_state(d) != ev:
        problems.append("the evidence changed (MD5)")
    v = verdict(rc, err)
    if v:
        problems.append(v)
    if not os.environ.get("VT_TRACE_KEEP") and not problems:
        shutil.rmtree(d, ignore_errors=True)
    return ["%s, without HOME: %s; exit %s" % (s.name, p, rc) for p in problems]


# ---------------------------------------------------------------- every command
def untraced_commands():
    """Commands, options and source kinds of both programs' usage texts that
    no scenario runs."""
    p = subprocess.run([VPROBE], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    usage = [l.strip()[len("vprobe "):] for l in p.stderr.decode().splitlines() if l.startswith("  vprobe ")]
    argvs = [s.cmd("D") for s in SCENARIOS]
    missing = []
    for line in usage:
        cmd = line.split()[0]
        mine = [a for a in argvs if a[0] == VPROBE and len(a) > 1 and a[1] == cmd]
        if not mine:
            missing.append("vprobe " + cmd)
            continue
        for opt in re.findall(r"--[a-z][a-z0-9-]*", line):
            if not any(opt in a for a in mine):
                missing.append("vprobe %s %s" % (cmd, opt))
    # Source kinds (a disk needs a block device, which a test folder cannot hold).
    for kind in ("image:", "split:", "ewf:"):
        if not any(x.startswith(kind) for a in argvs for x in a):
            missing.append("source kind " + kind)
    prog = [a[1] for a in argvs if a[0] == EXE and len(a) > 1]
    for sw in program_switches():
        if not any(x == sw or (sw == "/S" and re.match(r"^/S\d$", x)) for x in prog):
            missing.append("vantrelle " + sw)
    if not any(x.startswith("D/") for x in prog):
        missing.append("vantrelle CASE (a case opened from the command line)")
    return missing


def program_switches():
    """The program's switches: those of its usage text (the job's, printed
    when "/A" comes without its three names) and the further switches the
    README documents beside them, in its paragraph beginning "Further
    switches" (a window of chat-message slots, written `/S<n>` for "/S" and
    a digit; the log switch)."""
    p = subprocess.run([EXE, "/A"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env_for("/nonexistent"),
                       timeout=TIMEOUT)
    usage = p.stderr.decode("utf-8", "replace")
    switches = re.findall(r"/[A-Za-z]", usage.split("vantrelle", 1)[-1])
    with open(os.path.join(SRC, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    further = re.search(r"^Further switches\b(.*?)(?:\n\s*\n|\Z)", readme, re.S | re.M)
    switches += re.findall(r"`(/[A-Za-z])(?:<n>)?`", further.group(1)) if further else []
    if not switches or not further:
        raise SystemExit("the program's switches were not found in its usage text and the README:\n" + usage)
    return sorted(set(switches))


# ---------------------------------------------------------------- main
def baseline(s, template, root):
    out = []
    for i in (1, 2):
        d = "%s/base%d" % (root, i)
        fresh(template, d)
        before = set(walk(d))
        rc, err = run(s.cmd(d), d, trace=d + ".trace", window=s.window)
        seen, pids, outside = parse_trace(d + ".trace", d)
        out.append((d, rc, err, seen, pids, before, outside))
    return out


def walk(d):
    for w in WORK_DIRS:
        for root, dirs, files in os.walk(d + "/" + w):
            for n in dirs + files:
                yield os.path.relpath(os.path.join(root, n), d)


def names_touched(s, base):
    """What the clean runs of a scenario touched beside its inputs and
    outputs: its fixed names, its patterns ({pattern: a folder?}), notes."""
    (d1, _, _, seen, pids, before, _), (_, _, _, seen2, _, _, _) = base
    after = set(walk(d1))
    touched = {r: seen[r] for r in seen if r not in before and not declared(r, s.outputs, after)
               and not (seen[r] <= {"looked"} and LIBRARY_LOOKUPS.search(r))}
    fixed, patterns, notes = {}, {}, []
    for rel in sorted(touched):
        pat = pattern_of(rel, pids, seen2)
        if pat is None:
            fixed[rel] = "made" in seen[rel] or any(o.startswith(rel + "/") for o in seen), seen[rel]
        elif pat.startswith("?"):
            notes.append("%s: %s changes from run to run and fits no known pattern" % (s.name, pat[1:]))
        else:
            # A folder when the run made it or anything inside it.
            inside = rel.count("/") > pat.count("/")
            patterns[pat] = patterns.get(pat, False) or inside or "made" in seen[rel]
    # The companions of its outputs, touched or not: another output's, or
    # an earlier version's, may lie there.
    names, parts = companions(s, after)
    for rel in names:
        is_dir, ops = fixed.get(rel, (False, set()))
        fixed[rel] = is_dir, ops | {"companion"}
    for pat in parts:
        patterns[pat] = True
    return fixed, patterns, notes, touched


def companions(s, after):
    """The names the companions of a scenario's reports, timelines and
    exports take: each page's pictures folder by its whole name and by its
    name without the extension (as an earlier version named it), and each
    output's private folder pattern."""
    files = []
    for o in s.outputs:
        if o.endswith("/"):
            files += [r for r in after if r.startswith(o) and "/" not in r[len(o):] and not r[len(o):].startswith(".")]
        elif o.endswith(".htm"):
            files.append(o)
    names, parts = set(), set()
    for f in files:
        folder, name = os.path.split(f)
        names |= {folder + "/" + name + "_files", folder + "/" + os.path.splitext(name)[0] + "_files"}
        parts.add(folder + "/." + name + ".part-XXXXXX")
    return names, parts


KINDS = ("file", "link", "dir", "fifo", "hardlink")


def kinds_at(is_dir, ops):
    """What is planted at a fixed name: a foreign file and a link (to a
    folder where the program makes one) everywhere; a folder where a file is
    written; a FIFO where a file may be opened; a second name of the
    evidence where a file is written or removed; at an output's companion
    name, a report's pictures folder of the program's too (another
    report's, as an earlier version wrote it)."""
    if "companion" in ops and not ops - {"companion"}:
        return ["file", "dirlink", "dir", "fifo", "pictures"]
    if is_dir:
        return ["file", "dirlink"] + (["pictures"] if "companion" in ops else [])
    kinds = ["file", "link"] + (["pictures"] if "companion" in ops else [])
    if ops & {"written", "renamed-onto"}:
        kinds.append("dir")
    kinds.append("fifo")  # opened by anybody, it waits for a writer
    if ops & {"written", "renamed-onto", "removed", "made"}:
        kinds.append("hardlink")
    return kinds


def related(a, b):
    """One name inside the other (or the same): they cannot be planted together."""
    return a == b or a.startswith(b + "/") or b.startswith(a + "/")


def plan(s, fixed, patterns, family_done):
    """The plants for a scenario: runs, each a list of (name, kind). Every
    fixed name gets each of its kinds once, in as few runs as its kinds
    need: the kinds rotate over the names (the first run holds a file at
    one name, a link at the next, a FIFO at the one after...), and a name
    and a name inside it never share a run. A name with a random part never
    meets the program's own, so the plants at all of them share one run (the
    patterns every command made are planted for each command: one that
    clears leftovers meets them all)."""
    names = sorted(fixed)
    wanted = []
    for i, rel in enumerate(names):
        kinds = kinds_at(*fixed[rel])
        k = i % len(kinds)
        wanted += [(rel, kind) for kind in kinds[k:] + kinds[:k]]
    if s.family:
        done = family_done.setdefault(s.family, set())
        wanted = [(n, k) for n, k in wanted if k == "file" or (n, k) not in done]
        done.update(wanted)
    runs = []
    for rel, kind in wanted:
        for r in runs:
            if not any(related(rel, n) for n, _ in r):
                r.append((rel, kind))
                break
        else:
            runs.append([(rel, kind)])
    # Each kind at a name of its own (random parts ABCDEF, GHIJKL, MNOPQR), so all share one run.
    at_random = []
    for pat in sorted(patterns):
        kinds = ("marked", "unmarked", "dirlink") if patterns[pat] else ("file", "link")
        for kind, fill, pid in zip(kinds, ("ABCDEF", "GHIJKL", "MNOPQR"), (DEAD_PID, "4194302", "4194301")):
            at_random.append((pat.replace("XXXXXX", fill).replace("<pid>", pid), kind))
    return runs + ([at_random] if at_random else [])


def one_run(s, template, root, i, plants):
    """Plants, runs the command, and returns its problems as
    [(names, kind, what happened)] with the exit codes, first error lines and
    the number of runs. A run refused (with its reason) may not have reached
    every plant: the plants its reason names were reached and are taken out,
    and the command runs again over the others, until it ends well, names
    none of them, has none left or has run RERUNS times more."""
    problems, codes, errs, runs = [], [], [], 0
    while plants:
        rc, err, found = plant_and_run(s, template, "%s/p%03d-%d" % (root, i, runs), plants)
        runs += 1
        problems += found
        codes.append(str(rc))
        if rc != 0:
            errs.append(first_line(err, ""))
        if rc == 0 or verdict(rc, err) or found or runs > RERUNS:
            break
        named = [p for p in plants if "/p%03d-%d/%s" % (i, runs - 1, os.path.normpath(p[0])) in err]
        plants = [p for p in plants if p not in named] if named else []
    return s.name, "/".join(codes), "; ".join(errs), problems, runs


def plant_and_run(s, template, d, plants):
    fresh(template, d)
    evidence = min(sources_state(d), default=None)
    keeps = [(rel, kind, plant(d, rel, kind, evidence)) for rel, kind in plants]
    ev = sources_state(d)
    rc, err = run(s.cmd(d), d, window=s.window, timeout=PLANT_TIMEOUT)
    problems = []
    for rel, kind, keep in keeps:
        for p, was in keep.items():
            now = state_of(p).get(p, ("absent",))
            if now != was:
                problems.append((rel, kind, "%s %s" % (os.path.relpath(p, d), what_became(p, was, now))))
    everything = ", ".join("%s (%s)" % (r, k) for r, k, _ in keeps)
    if sources_state(d) != ev:
        problems.append((everything, "all", "the evidence changed (MD5)"))
    v = verdict(rc, err)
    if v:
        problems.append((everything, "all", v))
    if not os.environ.get("VT_TRACE_KEEP"):
        shutil.rmtree(d, ignore_errors=True)
    if os.environ.get("VT_TRACE_SHOW_REFUSALS") and rc != 0:
        print("REFUSED %s %s: %s" % (s.name, everything, err.strip()[:400]), flush=True)
    return rc, err, problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("work")
    ap.add_argument("--only", default="")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--list", action="store_true", help="print what each clean run touched")
    a = ap.parse_args()
    only = set(filter(None, a.only.split(",")))
    scenarios = [s for s in SCENARIOS if not only or s.name in only]
    fx = a.work + "/fixtures"
    make_fixtures(fx)
    pool = concurrent.futures.ThreadPoolExecutor(a.jobs)
    failures, notes, jobs, family_done, by_name, homeless = [], [], [], {}, {}, []

    def prepare(k, s):
        root = "%s/s%02d" % (a.work, k)
        template = root + "/template"
        os.makedirs(root)
        make_template(s, fx, template)
        return s, root, template, baseline(s, template, root)

    prepared, every_pattern = [], {}
    for s, root, template, base in pool.map(lambda ks: prepare(*ks), enumerate(scenarios)):
        d1, rc, err, seen, pids, before, outside = base[0]
        v = verdict(rc, err)
        if v or rc != 0:
            failures.append("%s: the clean run failed: exit %s: %s" % (s.name, rc, first_line(err, "")))
            continue
        for o in sorted(outside):
            failures.append("%s: the clean run writes outside its folder: %s" % (s.name, o))
        out = s.outputs[0].rstrip("/") if s.outputs and not s.window else None
        if out and not seen.get(out, set()) & {"written", "renamed-onto", "made"}:
            failures.append("%s: the trace shows no write of %s (strace's output not understood?)" % (s.name, out))
            continue
        fixed, patterns, n, touched = names_touched(s, base)
        notes += n
        for pat, is_dir in patterns.items():
            every_pattern[pat] = every_pattern.get(pat, False) or is_dir
        prepared.append((s, root, template, fixed, touched))
    for s, root, template, fixed, touched in prepared:
        runs = plan(s, fixed, every_pattern, family_done)
        print("%s: %d names touched beside its inputs and outputs, %d plants in %d runs" %
              (s.name, len(touched), sum(map(len, runs)), len(runs)), flush=True)
        if a.list:
            for r in sorted(touched):
                print("    %-60s %s" % (r, ",".join(sorted(touched[r]))))
            for i, plants in enumerate(runs):
                print("    run %d: %s" % (i, ", ".join("%s (%s)" % p for p in plants)))
        for i, plants in enumerate(runs):
            jobs.append(pool.submit(one_run, s, template, root, i, plants))
        homeless.append(pool.submit(homeless_run, s, template, root))
    if not only:
        failures += ["not traced: %s (add a scenario to SCENARIOS)" % m for m in untraced_commands()]
    for h in homeless:
        failures += h.result()
    refused, runs = {}, 0
    for j in jobs:
        name, rc, err, problems, n = j.result()
        runs += n
        if not rc.endswith("/0") and rc != "0":
            refused[name] = refused.get(name, 0) + 1
        for rel, kind, what in problems:
            planted = "planted: " + rel if kind == "all" else "%s (%s planted)" % (rel, kind)
            failures.append("%s: %s: %s; exit %s%s" % (name, planted, what, rc, (": " + err) if err else ""))
            by_name.setdefault(what, set()).add(name if kind == "all" else "%s (%s)" % (name, kind))
    for n in notes:
        print("note: " + n)
    for f in sorted(set(failures)):
        print("FAIL: " + f)
    if by_name:
        print("\nBy name (what happened: command (what was planted)):")
        for what, who in sorted(by_name.items()):
            print("  %s: %s" % (what, ", ".join(sorted(who))))
    if refused:
        print("plants refused before the command ended well: " + ", ".join("%s %d" % i for i in sorted(refused.items())))
    print("%d scenarios, %d runs with plants (%d after refusals naming a plant), %d runs without a home, %d failures" %
          (len(prepared), runs, runs - len(jobs), len(homeless), len(set(failures))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
