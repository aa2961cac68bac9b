#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "platform/FileGate.h"
#include "platform/WorkingFiles.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// What lies at a name: its kind, target and bytes, to prove nothing changed.
std::string Snapshot(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "absent";
    if (S_ISLNK(st.st_mode)) return "link->" + fs::read_symlink(path).string();
    if (S_ISDIR(st.st_mode)) {
        std::string names = "folder:";
        for (const auto& e : fs::directory_iterator(path)) names += e.path().filename().string() + ",";
        return names;
    }
    if (S_ISFIFO(st.st_mode)) return "fifo";
    return "file:" + std::to_string(st.st_ino) + ":" + test::ReadFile(path);
}

// A folder planted with everything an examiner (or an attacker) may leave
// at a name the program is about to use, and the files they must keep.
struct Plants {
    test::TempDir dir;
    std::string sentinel = dir / "sentinel", evidence = dir / "main.db";
    std::map<std::string, std::string> at;  // plant kind -> path

    Plants() {
        test::WriteFile(sentinel, "the examiner's sentinel\n");
        test::WriteFile(evidence, "SQLite format 3\nevidence bytes\n");
        at["foreign"] = dir / "foreign";
        test::WriteFile(at["foreign"], "notes\n");
        at["link"] = dir / "link";
        fs::create_symlink(sentinel, at["link"]);
        at["dangling"] = dir / "dangling";
        fs::create_symlink(dir / "nowhere", at["dangling"]);
        at["folder"] = dir / "folder";
        fs::create_directory(at["folder"]);
        at["fifo"] = dir / "fifo";
        EXPECT_EQ(::mkfifo(at["fifo"].c_str(), 0600), 0);
        at["hardlink"] = dir / "hardlink";
        fs::create_hard_link(evidence, at["hardlink"]);
        gate::AddSource(evidence);
    }
    ~Plants() { gate::ForgetSources(); }

    std::map<std::string, std::string> State() const {
        std::map<std::string, std::string> s;
        for (const auto& [kind, path] : at) s[path] = Snapshot(path);
        s[sentinel] = Snapshot(sentinel);
        s[evidence] = Snapshot(evidence);
        s[dir / "nowhere"] = Snapshot(dir / "nowhere");
        return s;
    }
};

// Every way the gate changes a file, tried on every plant: each is refused
// with the path in its reason, nothing planted changes and nothing waits on
// the FIFO.
TEST(FileGate, NothingPlantedIsChangedOrWaitedOn) {
    Plants p;
    const auto before = p.State();
    std::string error;
    const std::string own = p.dir / "own";
    const int ownFd = gate::CreateFile(own, error);
    ASSERT_GE(ownFd, 0) << error;
    ::close(ownFd);

    using Try = std::function<bool(const std::string&)>;
    const std::map<std::string, Try> tries = {
        {"create", [&](const std::string& at) { const int fd = gate::CreateFile(at, error); if (fd >= 0) ::close(fd); return fd >= 0; }},
        {"create whole", [&](const std::string& at) { const int fd = gate::CreateWhole(at, "x", error); if (fd >= 0) ::close(fd); return fd >= 0; }},
        {"open for writing", [&](const std::string& at) { const int fd = gate::OpenOwn(at, O_WRONLY | O_TRUNC, error, nullptr, true); if (fd >= 0) ::close(fd); return fd >= 0; }},
        {"open with the mark as proof", [&](const std::string& at) { const int fd = gate::OpenOwn(at, O_RDWR, error, gate::ProvenMarked); if (fd >= 0) ::close(fd); return fd >= 0; }},
        {"make folder", [&](const std::string& at) { return gate::MakeFolder(at, error); }},
        {"rename over", [&](const std::string& at) { return gate::Rename(own, at, error, gate::ProvenMarked); }},
        {"remove", [&](const std::string& at) { return gate::Remove(at, error); }},
        {"remove stale", [&](const std::string& at) { return gate::RemoveStale(at, error); }},
        {"adopt", [&](const std::string& at) { return gate::Adopt(at, error); }},
    };
    for (const auto& [what, attempt] : tries)
        for (const auto& [kind, path] : p.at) {
            if (what == "adopt" && (kind == "foreign" || kind == "folder")) continue;  // a caller's proof makes them its own
            error.clear();
            EXPECT_FALSE(attempt(path)) << what << " at the " << kind;
            EXPECT_NE(error.find(path), std::string::npos) << what << " at the " << kind << ": " << error;
        }
    EXPECT_EQ(p.State(), before);
    EXPECT_TRUE(fs::exists(own));
}

TEST(FileGate, SourcesTheirSideFilesAndTheirFoldersAreRefused) {
    test::TempDir dir;
    const std::string folder = dir / "backup", inside = dir / "backup/sub";
    fs::create_directories(inside);
    test::WriteFile(dir / "main.db", "db");
    const std::string link = dir / "via-link";
    fs::create_symlink(dir / "main.db", link);
    gate::AddSource(link);  // read through a link: the target is the source
    gate::AddSource(folder);
    std::string error;
    for (const std::string& refused :
         {dir / "main.db", dir / "main.db-journal", dir / "main.db-wal", dir / "main.db-shm", link + "-journal",
          folder + "/report.html", inside + "/Manifest.plist", inside + "/new"}) {
        EXPECT_NE(gate::SourceRefusal(refused), "") << refused;
        EXPECT_LT(gate::CreateFile(refused, error), 0) << refused;
        EXPECT_EQ(errno, EACCES) << refused << ": " << error;
        EXPECT_NE(error.find(refused), std::string::npos) << error;
        EXPECT_NE(error.find("reads"), std::string::npos) << error;
    }
    EXPECT_EQ(gate::SourceRefusal(dir / "main.db.html"), "");
    EXPECT_EQ(gate::SourceRefusal(dir / "case.oxsdb"), "");
    EXPECT_FALSE(gate::MakeFolder(inside + "/pictures", error));
    EXPECT_EQ(gate::MakePrivateFolder(folder, "part-", error), "");
    EXPECT_EQ(test::ReadFile(dir / "main.db"), "db");
    gate::ForgetSources();
    EXPECT_EQ(gate::SourceRefusal(dir / "main.db-journal"), "");
}

// A source recorded again unchanged is recorded once (its set not judged
// again); one replaced since is recorded again, and a hard link of the file
// now at its name is refused as a hard link of the first was.
TEST(FileGate, ASourceRecordedAgainIsLookedAtAsItIsNow) {
    test::TempDir dir;
    const std::string src = dir / "user.dbb";
    test::WriteFile(src, "first");
    int judged = 0;
    const auto rule = [&judged]() -> gate::SetRule {
        ++judged;
        return nullptr;
    };
    gate::AddSourceOnce(src, rule);
    const unsigned version = gate::SourcesVersion();
    gate::AddSourceOnce(src, rule);
    gate::AddSourceOnce(dir / "./user.dbb", rule);  // another spelling is another record
    EXPECT_EQ(judged, 2);
    EXPECT_EQ(gate::SourcesVersion(), version + 1);
    // Replaced at its name (a new file): recorded again.
    test::WriteFile(dir / "new.dbb", "second");
    fs::rename(dir / "new.dbb", src);
    gate::AddSourceOnce(src, rule);
    EXPECT_EQ(judged, 3);
    fs::create_hard_link(src, dir / "elsewhere.htm");
    EXPECT_NE(gate::SourceRefusal(dir / "elsewhere.htm"), "");
    gate::ForgetSources();
}

// An output folder that keeps off the evidence's folders: the folder of a
// source file and a source folder, at any depth, there already or not made
// yet, reached by a link or by "..", are refused; a folder beside them is not.
TEST(FileGate, AFolderAtOrBelowTheEvidencesFolderIsRefusedMadeOrFound) {
    test::TempDir dir;
    fs::create_directories(dir / "ev/kept/deeper");
    fs::create_directories(dir / "backup/sub");
    fs::create_directories(dir / "out");
    test::WriteFile(dir / "ev/main.db", "db");
    fs::create_directory_symlink(dir / "ev", dir / "ev-link");
    fs::create_symlink(dir / "ev/main.db", dir / "out/main.db");  // a link to the evidence in another folder
    gate::AddSource(dir / "out/main.db");
    gate::AddSource(dir / "backup");
    for (const std::string& refused :
         {dir / "ev", dir / "ev/kept", dir / "ev/kept/deeper", dir / "ev/new", dir / "ev/new/deeper",
          dir / "ev-link/kept", dir / "out/elsewhere/../../ev/kept", dir / "out", dir / "out/new", dir / "backup",
          dir / "backup/sub", dir / "backup/new"})
        EXPECT_NE(gate::SourceTreeRefusal(refused), "") << refused;
    for (const std::string& allowed : {dir / "rec", dir / "rec/new", std::string(dir.Path()), dir / "ev-other"})
        EXPECT_EQ(gate::SourceTreeRefusal(allowed), "") << allowed;
    gate::ForgetSources();
    EXPECT_EQ(gate::SourceTreeRefusal(dir / "ev/kept"), "");
}

TEST(FileGate, OnlyWhatThisRunMadeOrAdoptedIsMovedReplacedOrRemoved) {
    test::TempDir dir;
    std::string error;
    const std::string made = dir / "made", target = dir / "target", examiner = dir / "examiner";
    int fd = gate::CreateFile(made, error, O_WRONLY);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    test::WriteFile(examiner, "kept");
    // A file the program did not make is neither moved nor replaced.
    EXPECT_FALSE(gate::Rename(examiner, target, error));
    EXPECT_FALSE(gate::Rename(made, examiner, error));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(test::ReadFile(examiner), "kept");
    // A declared output the caller proves the program's is replaced.
    const std::string marked = dir / "marked";
    ::close(working::CreateMarked(marked, error));
    EXPECT_TRUE(gate::Rename(made, target, error)) << error;
    fd = gate::CreateFile(made, error);
    ::close(fd);
    EXPECT_TRUE(gate::Rename(made, target, error)) << error;  // over a file this run made
    EXPECT_FALSE(fs::exists(made));
    // Adopted: a file proven the program's elsewhere may go.
    EXPECT_FALSE(gate::Remove(examiner, error));
    EXPECT_TRUE(gate::Adopt(examiner, error)) << error;
    fd = gate::OpenOwn(examiner, O_WRONLY | O_APPEND, error);
    ASSERT_GE(fd, 0) << error;
    ASSERT_EQ(::write(fd, "+", 1), 1);
    ::close(fd);
    EXPECT_EQ(test::ReadFile(examiner), "kept+");
    EXPECT_TRUE(gate::Remove(examiner, error)) << error;
    EXPECT_TRUE(gate::Remove(target, error)) << error;
    EXPECT_TRUE(gate::Remove(dir / "absent", error));
    // A new file at a name this run once removed is not its own by the name.
    test::WriteFile(target, "somebody else's");
    EXPECT_FALSE(gate::Remove(target, error));
    EXPECT_TRUE(gate::MakeFolders(dir / "a/b/c", error)) << error;
    EXPECT_TRUE(gate::MakeFolders(dir / "a/b/c", error)) << error;
    EXPECT_FALSE(gate::MakeFolders(target + "/x", error));
    EXPECT_TRUE(gate::Remove(dir / "a/b/c", error)) << error;
}

TEST(FileGate, AStaleWorkingFileGoesOnlyWhenItsMakerHasEnded) {
    test::TempDir dir;
    std::string error;
    const std::string stale = dir / "stale.lock", live = dir / "live.lock", plain = dir / "plain.lock";
    // A marked file whose maker has ended (a pid no process has).
    test::WriteFile(stale, std::string(working::kMark) + "\n" + std::to_string(INT32_MAX - 3) + "\n");
    test::WriteFile(live, std::string(working::kMark) + "\n" + std::to_string(::getppid()) + "\n");
    test::WriteFile(plain, "an examiner's lock file\n");
    EXPECT_TRUE(gate::RemoveStale(stale, error)) << error;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(gate::RemoveStale(live, error));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_FALSE(gate::RemoveStale(plain, error));
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(fs::exists(live) && fs::exists(plain));
}

TEST(FileGate, AWorkingFolderOfALiveStrangerIsLeftAlone) {
    test::TempDir dir;
    std::string error;
    const std::string ours = working::MakeMarkedFolder(dir.Path().string(), "case.import-", error);
    ASSERT_FALSE(ours.empty()) << error;
    test::WriteFile(ours + "/main.db", "copy");
    // Another live process's working folder, marked like ours.
    const std::string theirs = dir / "case.import-THEIRS";
    fs::create_directory(theirs);
    test::WriteFile(theirs + "/" + working::kMarkFileName,
                    std::string(working::kMark) + "\n" + std::to_string(::getppid()) + "\n");
    test::WriteFile(theirs + "/main.db", "their copy");
    const auto copy = [](const std::string& name) { return name == "main.db"; };
    EXPECT_FALSE(gate::RemoveWorkingFolder(theirs, copy, error));
    EXPECT_EQ(test::ReadFile(theirs + "/main.db"), "their copy");
    EXPECT_TRUE(gate::RemoveWorkingFolder(ours, copy, error)) << error;
    EXPECT_FALSE(fs::exists(ours));
}

// A killed run's working folder or file goes only when it neither is nor
// holds what a run reads: the copy in it, a hard link of a source, the
// folder as a source, or a source folder around it keep everything.
TEST(FileGate, AStaleWorkingFolderHoldingASourceIsLeftWhole) {
    const std::map<std::string, std::function<std::string(const std::string& folder)>> sources = {
        {"the copy in it", [](const std::string& f) { return f + "/main.db"; }},
        {"a hard link of the copy",
         [](const std::string& f) {
             const std::string other = fs::path(f).parent_path() / "elsewhere.db";
             fs::create_hard_link(f + "/main.db", other);
             return other;
         }},
        {"the folder itself", [](const std::string& f) { return f; }},
        {"the folder around it", [](const std::string& f) { return fs::path(f).parent_path().string(); }},
    };
    const auto copy = [](const std::string& name) { return name == "main.db"; };
    for (const auto& [what, source] : sources) {
        SCOPED_TRACE(what);
        test::TempDir dir;
        const std::string folder = dir / "case.import-LEFTXX";
        fs::create_directory(folder);
        const std::string deadMark = std::string(working::kMark) + "\n" + std::to_string(INT32_MAX - 3) + "\n";
        test::WriteFile(folder + "/" + working::kMarkFileName, deadMark + working::kWritesLine + "main.db\n");
        test::WriteFile(folder + "/main.db", "the copy");
        const std::string lock = dir / "case.lock";
        test::WriteFile(lock, deadMark);
        gate::AddSource(source(folder));
        std::string error;
        EXPECT_FALSE(gate::RemoveWorkingFolder(folder, copy, error));
        EXPECT_NE(error.find("which this run reads"), std::string::npos) << error;
        EXPECT_EQ(test::ReadFile(folder + "/main.db"), "the copy");
        EXPECT_TRUE(fs::exists(folder + "/" + working::kMarkFileName));
        if (what == "the folder around it") {
            EXPECT_FALSE(gate::RemoveStale(lock, error));
            EXPECT_TRUE(fs::exists(lock));
        }
        gate::ForgetSources();
        EXPECT_TRUE(gate::RemoveWorkingFolder(folder, copy, error)) << error;
        EXPECT_TRUE(gate::RemoveStale(lock, error)) << error;
    }
}

// A folder the program wrote elsewhere goes only when its proof holds and
// it holds nothing but what the caller names: never through a link, and
// never half (a stranger's file keeps every file and the record).
TEST(FileGate, AProvenFolderGoesWholeOrNotAtAll) {
    test::TempDir dir;
    std::string error;
    const std::string folder = dir / "report_files", record = "list.txt";
    const auto fill = [&](const std::string& f) {
        fs::create_directory(f);
        test::WriteFile(f + "/" + record, "the program's\n");
        test::WriteFile(f + "/a.png", "a");
    };
    const gate::Proof proven = [&](const std::string& p) { return test::ReadFile(p + "/" + record) == "the program's\n"; };
    const std::vector<std::string> names = {"a.png", "b.png", "../outside"};
    fill(folder);
    test::WriteFile(dir / "outside", "kept");
    fs::create_directory_symlink(folder, dir / "link_files");
    const std::string before = Snapshot(folder);
    const gate::Proof never = [](const std::string&) { return false; };
    EXPECT_FALSE(gate::RemoveProvenFolder(folder, never, names, record, error));
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(gate::RemoveProvenFolder(dir / "link_files", proven, names, record, error));
    EXPECT_EQ(errno, ELOOP);
    test::WriteFile(folder + "/notes.txt", "the examiner's");
    EXPECT_FALSE(gate::RemoveProvenFolder(folder, proven, names, record, error));
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;
    fs::remove(folder + "/notes.txt");
    EXPECT_EQ(Snapshot(folder), before);
    EXPECT_TRUE(gate::RemoveProvenFolder(folder, proven, names, record, error)) << error;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(test::ReadFile(dir / "outside"), "kept");
    EXPECT_TRUE(gate::RemoveProvenFolder(folder, proven, names, record, error));  // nothing there
    // One this run made needs no proof.
    ASSERT_TRUE(gate::MakeFolder(folder, error)) << error;
    test::WriteFile(folder + "/a.png", "a");
    EXPECT_TRUE(gate::RemoveProvenFolder(folder, nullptr, names, record, error)) << error;
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace vt
