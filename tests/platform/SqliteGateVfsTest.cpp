#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/FileGate.h"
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

}  // namespace
