#include "acquisition/MainDbImportCopy.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "sqlitefile/Journalfile.h"
#include "util/FileIdentity.h"

namespace vt {

std::string WriteAheadLogBeside(const std::string& path) {
    const std::string wal = path + "-wal";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(wal, ec) || std::filesystem::file_size(wal, ec) == 0 || ec) return "";
    return wal;
}

bool HotJournalBeside(const std::string& path) {
    const std::string journal = path + "-journal";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(journal, ec)) return false;
    std::ifstream in(journal, std::ios::binary);
    unsigned char head[sizeof Journal::kMagic] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    return in.gcount() == sizeof head && std::equal(std::begin(head), std::end(head), std::begin(Journal::kMagic));
}

void OpenImportCopy(db::Connection& conn, const ImportCopy& copy) {
    conn.OpenReadWrite(copy.Path, false);
    // The first read applies the log, or rolls the journal back.
    db::Statement check = conn.Prepare("PRAGMA schema_version");
    check.Step();
    std::error_code ec;
    if (copy.Journal && std::filesystem::exists(copy.Path + "-journal", ec) && HotJournalBeside(copy.Path))
        throw std::runtime_error("SQLite left the journal in place");
}

void RemoveImportCopy(const std::string& copy) {
    std::error_code ec;
    for (const char* end : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(copy + end, ec);
}

ImportCopy CopyForImport(const std::string& source, const std::string& casePath) {
    namespace fs = std::filesystem;
    ImportCopy c;
    const std::string wal = WriteAheadLogBeside(source);
    c.Journal = wal.empty();
    if (c.Journal && !HotJournalBeside(source)) return c;
    c.Beside = c.Journal ? source + "-journal" : wal;
    fs::path folder = fs::path(casePath).parent_path();
    if (folder.empty()) folder = ".";
    const std::string copy =
        (folder / (fs::path(source).filename().string() + (c.Journal ? ".journal-import" : ".wal-import"))).string();
    // The copy never replaces a file the program reads or the case.
    std::vector<std::string> kept = FilesOfSource(source);
    for (const std::string& f : FilesOfSource(casePath)) kept.push_back(f);
    for (const char* end : {"", "-wal", "-shm", "-journal"})
        if (const std::string over = WritesOver(copy + end, kept); !over.empty()) {
            c.Error = "the working copy " + copy + end + " would replace " + over;
            return c;
        }
    RemoveImportCopy(copy);
    std::error_code ec;
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::copy_file(c.Beside, copy + (c.Journal ? "-journal" : "-wal"), fs::copy_options::overwrite_existing, ec);
    if (ec) {
        c.Error = "no copy of " + source + " and " + c.Beside + " in " + folder.string() + ": " + ec.message();
        RemoveImportCopy(copy);
        return c;
    }
    c.Path = copy;
    return c;
}

}  // namespace vt
