// The program's files in the home folder, planted over: a foreign file, a
// link to a sentinel, a dangling link, a folder and a FIFO at the name of
// the log, the settings and the template store stay as they were, nothing
// waits on the FIFO, and without a home folder nothing is written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/FileGate.h"
#include "platform/HomeFiles.h"
#include "platform/Log.h"
#include "platform/db.h"
#include "platform/qtcore/Settings.h"
#include "recovery/TemplateCatalogue.h"
#include "support/IsolatedHome.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

enum class Plant { Foreign, Link, Dangling, Folder, Fifo };
const Plant kPlants[] = {Plant::Foreign, Plant::Link, Plant::Dangling, Plant::Folder, Plant::Fifo};
const char* Name(Plant p) {
    switch (p) {
        case Plant::Foreign: return "foreign file";
        case Plant::Link: return "link to a sentinel";
        case Plant::Dangling: return "dangling link";
        case Plant::Folder: return "folder";
        case Plant::Fifo: return "FIFO";
    }
    return "";
}

// Plants at path; what() describes the name's state for comparison.
struct Planted {
    std::string path, sentinel, target;
    std::string State() const {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return "nothing";
        if (S_ISLNK(st.st_mode)) return "link " + fs::read_symlink(path).string();
        if (S_ISFIFO(st.st_mode)) return "fifo";
        if (S_ISDIR(st.st_mode)) return "folder " + ReadFile(path + "/notes.txt");
        return "file " + ReadFile(path);
    }
};

Planted PlantAt(const fs::path& home, const std::string& path, Plant p) {
    Planted out{path, (home / "sentinel").string(), (home / "nowhere/made").string()};
    fs::create_directories(fs::path(path).parent_path());
    fs::create_directories(home / "nowhere");
    WriteFile(out.sentinel, "sentinel");
    switch (p) {
        case Plant::Foreign: WriteFile(path, "the examiner's own file\n"); break;
        case Plant::Link: fs::create_symlink(out.sentinel, path); break;
        case Plant::Dangling: fs::create_symlink(out.target, path); break;
        case Plant::Folder:
            fs::create_directory(path);
            WriteFile(path + "/notes.txt", "notes");
            break;
        case Plant::Fifo: EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    }
    return out;
}

void ExpectUnchanged(const Planted& p, const std::string& before, const std::string& what) {
    EXPECT_EQ(p.State(), before) << what;
    EXPECT_EQ(ReadFile(p.sentinel), "sentinel") << what;
    EXPECT_FALSE(fs::exists(p.target)) << what;
}

TEST(HomeFiles, PlantsAtEveryNameStayAsTheyWere) {
    struct Use {
        const char* Name;
        std::function<std::string(const test::IsolatedHome&)> Path;
        std::function<void()> Run;
    };
    const Use uses[] = {
        {"log", [](const test::IsolatedHome& h) { return h.LogFile(); },
         [] {
             std::string why;
             EXPECT_FALSE(Log::Open(Log::DefaultPath(), 512000, 2, &why));
             EXPECT_NE(why.find("left as it is"), std::string::npos) << why;
             Log::Send("a line");
             Log::Close();
         }},
        {"settings", [](const test::IsolatedHome& h) { return h.SettingsFile(); },
         [] {
             Settings s;
             s.OpenKey(true);
             EXPECT_FALSE(s.WriteString("LastReportFolder", "/cases"));
         }},
        {"template store", [](const test::IsolatedHome& h) { return (h.Path() / "data/Orlenby/Vantrelle/Templates.db").string(); },
         [] {
             db::Connection store;
             EXPECT_THROW(OpenTemplateStore(store), db::Error);
         }},
    };
    for (const Use& use : uses)
        for (Plant plant : kPlants) {
            test::IsolatedHome home;
            const Planted p = PlantAt(home.Path(), use.Path(home), plant);
            const std::string before = p.State();
            use.Run();
            ExpectUnchanged(p, before, std::string(use.Name) + ", " + Name(plant));
        }
}

// The program's own folders below the home folder are never entered through
// a link, and nothing is written in the folder of a file the run reads: the
// store, the signature file and the settings are refused with the reason,
// and the log stops once evidence is opened from its folder.
TEST(HomeFiles, NoLinkedOwnFolderAndNothingBesideTheEvidence) {
    struct Case {
        const char* Name;
        const char* Link;    // made a link to the "linked" folder
        const char* Reason;  // in the refusal
    };
    const Case cases[] = {
        {"config folder", "config/Orlenby", "entered only as folders"},
        {"data folder", "data/Orlenby", "entered only as folders"},
        {"inner data folder", "data/Orlenby/Vantrelle", "entered only as folders"},
    };
    for (const Case& c : cases) {
        test::IsolatedHome home;
        const fs::path linked = home.Path() / "linked";
        fs::create_directories(linked);
        fs::create_directories((home.Path() / c.Link).parent_path());
        fs::create_directory_symlink(linked, home.Path() / c.Link);
        std::string why = home::WriteRefusal(home.SettingsFile());
        if (std::string(c.Link).rfind("data", 0) == 0) why = home::WriteRefusal(home.SignatureFile());
        EXPECT_NE(why.find(c.Reason), std::string::npos) << c.Name << ": " << why;
        Settings s;
        s.OpenKey(true);
        s.WriteString("LastReportFolder", "/cases");
        db::Connection store;
        try {
            OpenTemplateStore(store);
        } catch (const db::Error&) {
        }
        int fd = home::CreateNew(home.SignatureFile(), why);
        if (fd >= 0) ::close(fd);
        EXPECT_TRUE(fs::is_empty(linked)) << c.Name;
    }

    test::IsolatedHome home;
    fs::create_directories(home.Path() / "Documents");
    ASSERT_TRUE(Log::Open(Log::DefaultPath()));
    Log::Send("before the evidence");
    const std::string evidence = (home.Path() / "Documents/main.db").string();
    WriteFile(evidence, "evidence");
    gate::AddSource(evidence);
    Log::Send("after the evidence");
    Log::Close();
    const std::string log = ReadFile(home.LogFile());
    EXPECT_NE(log.find("before the evidence"), std::string::npos) << log;
    EXPECT_EQ(log.find("after the evidence"), std::string::npos) << log;
    std::string why;
    EXPECT_FALSE(Log::Open(Log::DefaultPath(), 512000, 2, &why));
    EXPECT_NE(why.find("which this run reads"), std::string::npos) << why;
    Settings s;
    EXPECT_TRUE(s.OpenKey(true));  // its folder holds no evidence
    EXPECT_NE(home::WriteRefusal((home.Path() / "Documents/notes.db").string()).find("main.db"), std::string::npos);
    gate::ForgetSources();
}

// What the program wrote itself it goes on writing: the log and the
// settings start with their own first line.
TEST(HomeFiles, TheProgramsOwnFilesAreWrittenAgain) {
    test::IsolatedHome home;
    ASSERT_TRUE(Log::Open(Log::DefaultPath()));
    Log::Send("first run");
    Log::Close();
    ASSERT_TRUE(Log::Open(Log::DefaultPath()));
    Log::Send("second run");
    Log::Close();
    const std::string log = ReadFile(home.LogFile());
    EXPECT_EQ(log.rfind(std::string(Log::kFirstLine) + "\n", 0), 0u) << log;
    EXPECT_NE(log.find("first run"), std::string::npos);
    EXPECT_NE(log.find("second run"), std::string::npos);

    Settings s;
    ASSERT_TRUE(s.OpenKey(true));
    ASSERT_TRUE(s.WriteString("LastReportFolder", "/cases"));
    ASSERT_TRUE(s.WriteString("LastReportFolder", "/cases/b"));
    Settings r;
    ASSERT_TRUE(r.OpenKey(false));
    EXPECT_EQ(r.ReadString("LastReportFolder"), "/cases/b");
    EXPECT_FALSE(fs::exists(home.SettingsFile() + ".lock"));
}

// No HOME and no XDG folders: no folder, no log, no settings, no store, and
// nothing in the current folder.
TEST(HomeFiles, WithoutAHomeFolderNothingIsWritten) {
    test::TempDir cwd;
    test::IsolatedHome home;
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) unsetenv(v);
    const fs::path was = fs::current_path();
    fs::current_path(cwd.Path());
    std::string why;
    EXPECT_EQ(home::Folder(home::Base::Data, &why), "");
    EXPECT_NE(why.find("no home folder"), std::string::npos) << why;
    EXPECT_EQ(Log::DefaultPath(), "");
    Settings s;
    EXPECT_FALSE(s.OpenKey(true));
    db::Connection store;
    EXPECT_THROW(OpenTemplateStore(store), db::Error);
    // A relative variable would mean the current folder: it is not taken.
    setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(TemplateStorePath(), "");
    unsetenv("XDG_DATA_HOME");
    fs::current_path(was);
    EXPECT_TRUE(fs::is_empty(cwd.Path()));
}

}  // namespace
}  // namespace vt
