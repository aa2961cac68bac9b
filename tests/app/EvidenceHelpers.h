// Small helpers the app tests share: a source held in memory (MemDev), the
// MD5 of a file, row counts, and generated Skype main.db files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db.h"
#include "support/MemDev.h"
#include "support/TestSupport.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"

namespace vt::test {

inline std::string Md5Of(const std::string& path) {
    const std::string bytes = ReadFile(path);
    MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    uint8_t d[16];
    MD5Final(d, &c);
    return DigestToHex(d);
}

// "select count(*) from " + from (a table, or a table with its where clause).
inline int64_t Count(db::Connection& c, const std::string& from) {
    return std::get<int64_t>(c.Scalar("select count(*) from " + from));
}

// The same on a database file, through a connection of its own (so it sees
// only what was committed).
inline int64_t CountIn(const std::string& path, const std::string& from) {
    db::Connection c;
    c.OpenReadWrite(path, false);
    return Count(c, from);
}

// A generated Skype main.db at path (make_skype_maindb.py with args after
// "--out path").
inline void MakeMainDb(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", SourceDir() + "/tools/fixtures/make_skype_maindb.py", "--out", path};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(Run(argv).ExitCode, 0) << path;
}

// A generated main.db (made at made, args as for MakeMainDb) copied to
// source together with a write-ahead log that holds one message committed
// only to the log: author 'wal.author', body 'only in the log'.
inline void MakeMainDbWithWriteAheadLog(const std::string& made, const std::string& source,
                                        const std::vector<std::string>& args) {
    MakeMainDb(made, args);
    db::Connection w;
    w.OpenReadWrite(made, false);
    w.Exec("pragma journal_mode=wal; pragma wal_autocheckpoint=0");
    w.Exec("insert into Messages (convo_id, author, timestamp, type, body_xml) "
           "values (1, 'wal.author', 1400000000, 61, 'only in the log')");
    // Copied while the writer is open: the log still holds the record.
    std::filesystem::copy_file(made, source);
    std::filesystem::copy_file(made + "-wal", source + "-wal");
}

}  // namespace vt::test
