#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <vector>

#include <sqlite3.h>

#include "platform/FileGate.h"
#include "platform/SqliteGateVfs.h"
#include "platform/db.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vt::db::Connection;

// Kind and bytes at a name (no link followed): proof that nothing changed.
std::string Snapshot(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "absent";
    if (S_ISLNK(st.st_mode)) return "link->" + fs::read_symlink(path).string();
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISDIR(st.st_mode)) return "folder";
    return "file:" + vt::test::ReadFile(path);
}

// A database the program makes, then a file somebody put where SQLite keeps
// its journal: SQLite would roll it in (a hot journal), delete it (beside an
// empty database), truncate it, or wait on it (a FIFO). Through the
// program's VFS the write fails with the journal's name, and the file stays.
TEST(SqliteGateVfs, AJournalTheProgramDidNotMakeIsNeitherUsedNorRemoved) {
    vt::test::TempDir dir;
    const std::string sentinel = dir / "sentinel";
    vt::test::WriteFile(sentinel, "the examiner's sentinel");
    const std::map<std::string, std::function<void(const std::string&)>> plants = {
        {"foreign", [](const std::string& p) { vt::test::WriteFile(p, std::string(600, 'n')); }},
        {"hot-looking", [](const std::string& p) {
             std::string j = "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
             j.resize(4096, '\x01');
             vt::test::WriteFile(p, j);
         }},
        {"link", [&](const std::string& p) { fs::create_symlink(sentinel, p); }},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const std::string& p) { fs::create_directory(p); }},
    };
    for (const bool empty : {false, true})
        for (const auto& [kind, plant] : plants) {
            SCOPED_TRACE(kind + (empty ? " beside an empty database" : ""));
            const std::string db = dir / (kind + (empty ? "-empty" : "") + ".db");
            if (!empty) {
                Connection c;
                c.OpenReadWrite(db);
                c.Exec("CREATE TABLE t(a); INSERT INTO t VALUES (1)");
            } else {
                std::string error;
                const int fd = vt::gate::CreateFile(db, error);
                ASSERT_GE(fd, 0) << error;
                ::close(fd);
            }
            plant(db + "-journal");
            const std::string before = Snapshot(db + "-journal"), sentinelBefore = Snapshot(sentinel);
            try {
                Connection c;
                c.OpenReadWrite(db, false);
                c.Exec("CREATE TABLE IF NOT EXISTS u(b); INSERT INTO u VALUES (2)");
                ADD_FAILURE() << "SQLite wrote beside a journal the program did not make";
            } catch (const vt::db::Error& e) {
                EXPECT_NE(std::string(e.what()).find(db + "-journal"), std::string::npos) << e.what();
            }
            EXPECT_EQ(Snapshot(db + "-journal"), before);
            EXPECT_EQ(Snapshot(sentinel), sentinelBefore);
        }
}

// A database path that is a link, a FIFO, a recorded source or a hard link
// of one is not opened for writing.
TEST(SqliteGateVfs, ADatabaseOpenForWritingIsNoLinkFifoOrSource) {
    vt::test::TempDir dir;
    const std::string evidence = dir / "main.db";
    {
        Connection c;
        c.OpenReadWrite(evidence);
        c.Exec("CREATE TABLE t(a)");
    }
    const std::string sum = vt::test::ReadFile(evidence);
    vt::gate::AddSource(evidence);
    fs::create_symlink(evidence, dir / "link.db");
    fs::create_hard_link(evidence, dir / "hard.db");
    ASSERT_EQ(::mkfifo((dir / "fifo.db").c_str(), 0600), 0);
    for (const std::string& path : {evidence, dir / "link.db", dir / "hard.db", dir / "fifo.db", evidence + "-wal"}) {
        Connection c;
        EXPECT_THROW(
            {
                c.OpenReadWrite(path, true);
                c.Exec("CREATE TABLE x(b)");
            },
            vt::db::Error)
            << path;
    }
    // Read as evidence it opens as always.
    Connection ro;
    ro.OpenEvidence(evidence);
    EXPECT_TRUE(ro.TableExists("t"));
    vt::gate::ForgetSources();
    EXPECT_EQ(vt::test::ReadFile(evidence), sum);
}

// What the process's descriptors lead to (their /proc links).
std::vector<std::string> OpenFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path to = fs::read_symlink(e.path(), ec);
        if (!ec) out.push_back(to.string());
    }
    return out;
}

// SQLite's temporary files (a temporary table here; sorts and statement
// journals alike) are unnamed files in the program's private folder: never
// made, named or removed in TMPDIR, whether the runtime folder was given or
// the VFS makes its own because TMPDIR is the evidence's folder.
TEST(SqliteGateVfs, TemporaryFilesAreUnnamedInAPrivateFolder) {
    vt::test::TempDir dir;
    fs::create_directory(dir / "tmp");
    fs::create_directory(dir / "ev");
    vt::test::WriteFile(dir / "ev/main.db", "evidence");
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    std::string error;
    const std::string runtime = vt::gate::MakePrivateFolder(dir.Path().string(), "runtime-", error);
    ASSERT_FALSE(runtime.empty()) << error;
    struct Case {
        const char* name;
        std::string tmpdir, given;
    };
    for (const Case& c : {Case{"the runtime folder given", dir / "tmp", runtime},
                          Case{"TMPDIR is the evidence's folder", dir / "ev", ""}}) {
        SCOPED_TRACE(c.name);
        ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
        if (c.given.empty()) vt::gate::AddSource(dir / "ev/main.db");
        vt::db::SetTemporaryFolder(c.given);
        {
            Connection conn;
            conn.OpenReadWrite(dir / (std::string(c.given.empty() ? "b" : "a") + ".db"));
            // A cache of a few pages: the temporary table spills to its file.
            conn.Exec("PRAGMA temp_store=FILE; CREATE TEMP TABLE t(x); PRAGMA temp.cache_size=2;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
                      "INSERT INTO t SELECT randomblob(20000) FROM n");
            bool inPrivate = false;
            for (const std::string& to : OpenFiles()) {
                EXPECT_EQ(to.find("etilqs"), std::string::npos) << to;
                EXPECT_NE(to.rfind(c.tmpdir + "/", 0), 0u) << to;
                if (!c.given.empty() && to.rfind(c.given + "/", 0) == 0) inPrivate = true;
                if (c.given.empty() && to.find("/vantrelle-temp-") != std::string::npos) inPrivate = true;
            }
            EXPECT_TRUE(inPrivate) << "no temporary file in a private folder of the program's";
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(c.tmpdir)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, c.given.empty() ? std::vector<std::string>{"main.db"} : std::vector<std::string>{});
        vt::gate::ForgetSources();
    }
    vt::db::SetTemporaryFolder("");
    if (oldTmp) ::setenv("TMPDIR", keptTmp.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_EQ(vt::test::ReadFile(dir / "ev/main.db"), "evidence");
    EXPECT_TRUE(vt::gate::RemovePrivateFolder(runtime, error)) << error;
}

}  // namespace

namespace {

// Reads of one file (by its identity) through the unix VFS's system calls.
struct CountedFile {
    dev_t Device = 0;
    ino_t Inode = 0;
    int Reads = 0;
};
CountedFile gCounted;
sqlite3_syscall_ptr gRealPread = nullptr, gRealPread64 = nullptr, gRealRead = nullptr;

void CountIfCounted(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_dev == gCounted.Device && st.st_ino == gCounted.Inode) ++gCounted.Reads;
}
ssize_t CountingPread(int fd, void* buf, size_t n, off_t at) {
    CountIfCounted(fd);
    return reinterpret_cast<ssize_t (*)(int, void*, size_t, off_t)>(gRealPread)(fd, buf, n, at);
}
ssize_t CountingPread64(int fd, void* buf, size_t n, off64_t at) {
    CountIfCounted(fd);
    return reinterpret_cast<ssize_t (*)(int, void*, size_t, off64_t)>(gRealPread64)(fd, buf, n, at);
}
ssize_t CountingRead(int fd, void* buf, size_t n) {
    CountIfCounted(fd);
    return reinterpret_cast<ssize_t (*)(int, void*, size_t)>(gRealRead)(fd, buf, n);
}

}  // namespace

// SQLite's rollback of a hot journal in a private folder (a copy of evidence
// whose rollback is checked) reads the journal by blocks, not a read of the
// system for each page number, page and checksum; the database it leaves is
// the one before the transaction.
TEST(SqliteGateVfs, ARollbackInAPrivateFolderReadsTheJournalByBlocks) {
    vt::test::TempDir dir;
    const std::string source = dir / "source.db";
    Connection writer;
    writer.OpenReadWrite(source);
    writer.Exec("PRAGMA page_size = 1024; CREATE TABLE t(a INTEGER PRIMARY KEY, b)");
    writer.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO t SELECT i, printf('%.500c', 'x') FROM n");
    // A transaction that spills its pages into the file, caught before its end.
    writer.Exec("PRAGMA synchronous = OFF; PRAGMA cache_size = 2; BEGIN; UPDATE t SET b = printf('%.500c', 'y')");
    std::string error;
    const std::string folder = vt::gate::MakePrivateFolder(dir.Path().string(), "copy-", error);
    ASSERT_FALSE(folder.empty()) << error;
    const std::string copy = folder + "/copy.db";
    for (const char* end : {"", "-journal"}) {
        const int fd = vt::gate::CreateFile(copy + end, error);
        ASSERT_GE(fd, 0) << error;
        const std::string bytes = vt::test::ReadFile(source + end);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    writer.Exec("ROLLBACK");
    writer.Close();
    const int64_t journalSize = static_cast<int64_t>(fs::file_size(copy + "-journal"));
    ASSERT_GT(journalSize, 1000 * 1032);
    struct stat st {};
    ASSERT_EQ(::stat((copy + "-journal").c_str(), &st), 0);
    gCounted = {st.st_dev, st.st_ino, 0};
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    ASSERT_NE(unix, nullptr);
    gRealPread = unix->xGetSystemCall(unix, "pread");
    gRealPread64 = unix->xGetSystemCall(unix, "pread64");
    gRealRead = unix->xGetSystemCall(unix, "read");
    if (gRealPread) unix->xSetSystemCall(unix, "pread", reinterpret_cast<sqlite3_syscall_ptr>(CountingPread));
    if (gRealPread64) unix->xSetSystemCall(unix, "pread64", reinterpret_cast<sqlite3_syscall_ptr>(CountingPread64));
    if (gRealRead) unix->xSetSystemCall(unix, "read", reinterpret_cast<sqlite3_syscall_ptr>(CountingRead));
    int64_t rows = 0;
    std::string text;
    {
        Connection c;
        c.OpenReadWrite(copy, false, Connection::Reach::PrivateFolder);
        const vt::db::Value n = c.Scalar("SELECT count(*) FROM t WHERE b = printf('%.500c', 'x')");
        if (const int64_t* v = std::get_if<int64_t>(&n)) rows = *v;
        const vt::db::Value check = c.Scalar("PRAGMA integrity_check");
        if (const std::string* v = std::get_if<std::string>(&check)) text = *v;
    }
    if (gRealPread) unix->xSetSystemCall(unix, "pread", gRealPread);
    if (gRealPread64) unix->xSetSystemCall(unix, "pread64", gRealPread64);
    if (gRealRead) unix->xSetSystemCall(unix, "read", gRealRead);
    EXPECT_EQ(rows, 2000);
    EXPECT_EQ(text, "ok");
    EXPECT_FALSE(fs::exists(copy + "-journal"));
    // About 2 MB of journal: a read per 120 KiB block and a few more.
    EXPECT_GT(gCounted.Reads, 0);
    EXPECT_LT(gCounted.Reads, journalSize / (100 << 10) + 10) << journalSize << " bytes";
    EXPECT_TRUE(vt::gate::RemovePrivateFolder(folder, error)) << error;
}
