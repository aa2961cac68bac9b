/*
 * Tests the rules for the program's working files and folders. CreateMarked makes a file only
 * where no name exists at all, and writes the mark and the process id into it. CarriesMark accepts
 * only a regular file that begins with the mark line. MakeMarkedFolder makes a fresh 0700 folder
 * under a prefix. RemoveMarkedFolder empties and removes a folder only when it is a real marked
 * folder holding nothing but names its predicate accepts; otherwise it leaves everything in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/WorkingFiles.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Both helpers use plain streams rather than the working functions, so they can plant files the
// program did not make.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A missing file reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WorkingFiles, AMarkedFileIsMadeOnlyWhereNothingIs) {
    test::TempDir dir;
    const std::string made = dir / "made";
    std::string error;
    const int fd = working::CreateMarked(made, error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    // The marked file holds exactly the mark, a newline, the process id and a newline.
    EXPECT_EQ(ReadText(made), std::string(working::kMark) + "\n" + std::to_string(::getpid()) + "\n");
    EXPECT_TRUE(working::CarriesMark(made));

    // Whatever lies at the name stays as it is: a file, a folder, a link
    // (even one that leads nowhere, which O_CREAT alone would follow).
    const std::string file = dir / "file", folder = dir / "folder", link = dir / "link", target = dir / "target";
    WriteText(file, "the examiner's notes\n");
    fs::create_directory(folder);
    fs::create_symlink(target, link);
    // The program's own marked file is refused too, so a second CreateMarked never reuses a name;
    // each refusal sets errno to EEXIST and puts the path in error.
    for (const std::string& taken : {made, file, folder, link}) {
        EXPECT_LT(working::CreateMarked(taken, error), 0) << taken;
        EXPECT_EQ(errno, EEXIST) << taken;
        EXPECT_NE(error.find(taken), std::string::npos);
    }
    EXPECT_EQ(ReadText(file), "the examiner's notes\n");
    // The target still being absent shows the dangling link was not followed to create a file.
    EXPECT_FALSE(fs::exists(target));
}

TEST(WorkingFiles, OnlyARegularFileStartingWithTheMarkCarriesIt) {
    test::TempDir dir;
    std::string error;
    const std::string marked = dir / "marked";
    ::close(working::CreateMarked(marked, error));
    const std::string plain = dir / "plain", almost = dir / "almost", link = dir / "link", fifo = dir / "fifo";
    WriteText(plain, "notes\n");
    // The mark without its end of line fails, so CarriesMark needs the whole mark line.
    WriteText(almost, std::string(working::kMark));  // no end of line
    fs::create_symlink(marked, link);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(working::CarriesMark(marked));
    // A folder and a name with nothing at it are refused as well.
    for (const std::string& p : {plain, almost, link, fifo, dir.Path().string(), dir / "absent"})
        EXPECT_FALSE(working::CarriesMark(p)) << p;
}

TEST(WorkingFiles, AMarkedFolderIsPrivateAndRemovedOnlyWhenMarked) {
    test::TempDir dir;
    std::string error;
    const std::string folder = working::MakeMarkedFolder(dir.Path().string(), "case.oxsdb.import-", error);
    ASSERT_FALSE(folder.empty()) << error;
    EXPECT_EQ(fs::path(folder).parent_path(), dir.Path());
    EXPECT_EQ(fs::path(folder).filename().string().rfind("case.oxsdb.import-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the permission bits are compared: owner read, write and search, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(working::IsMarkedFolder(folder));
    // The same prefix twice gives two different folders.
    const std::string second = working::MakeMarkedFolder(dir.Path().string(), "case.oxsdb.import-", error);
    EXPECT_NE(second, folder);

    // A link to the folder is not the folder; a folder of the examiner's is
    // never emptied.
    const std::string link = dir / "link";
    fs::create_directory_symlink(folder, link);
    EXPECT_FALSE(working::IsMarkedFolder(link));
    // The predicate lists the names the program writes into the folder; any other name blocks
    // removal.
    const working::NamesWritten copyNames = [](const std::string& n) { return n == "copy" || n == "copy-journal"; };
    EXPECT_FALSE(working::RemoveMarkedFolder(link, copyNames, error));
    const std::string theirs = dir / "theirs";
    fs::create_directory(theirs);
    WriteText(theirs + "/notes", "x");
    // An unmarked folder is refused with an error naming why, and its contents are untouched.
    EXPECT_FALSE(working::RemoveMarkedFolder(theirs, copyNames, error));
    EXPECT_NE(error.find("not a working folder of this program"), std::string::npos);
    EXPECT_TRUE(fs::exists(theirs + "/notes"));

    // A link inside the folder goes, its target stays.
    WriteText(folder + "/copy", "data");
    // copy-journal is an accepted name, but here it is a link, so removal must unlink it without
    // touching the target.
    fs::create_symlink(theirs + "/notes", folder + "/copy-journal");
    // A name the program does not write there keeps the whole folder.
    WriteText(folder + "/notes.txt", "the examiner's");
    // A single unaccepted name refuses the whole removal: copy stays and the folder is still
    // marked.
    EXPECT_FALSE(working::RemoveMarkedFolder(folder, copyNames, error));
    EXPECT_NE(error.find("holds notes.txt, which the program did not write there"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(folder + "/copy"));
    EXPECT_TRUE(working::IsMarkedFolder(folder));
    fs::remove(folder + "/notes.txt");
    EXPECT_TRUE(working::RemoveMarkedFolder(folder, copyNames, error)) << error;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(theirs + "/notes"));
    // The link outside the removed folder is left in place, now leading nowhere.
    EXPECT_TRUE(fs::is_symlink(link));

    // A folder inside is not descended into: the folder stays, still marked.
    fs::create_directory(second + "/sub");
    // A subfolder refuses removal rather than being descended into.
    EXPECT_FALSE(working::RemoveMarkedFolder(second, copyNames, error));
    EXPECT_TRUE(working::IsMarkedFolder(second));
}

}  // namespace
}  // namespace vt
