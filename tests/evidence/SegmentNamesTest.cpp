// The names a segmented source takes as its own: exactly the names its
// reader would open as a segment of the set (EWF in either case, split
// images by number), nothing else in the folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "evidence/Evfdev.h"
#include "evidence/SegmentNames.h"

namespace vt {
namespace {

TEST(SegmentNames, EwfExtensionsRoundTrip) {
    for (int32_t n : {1, 9, 10, 99, 100, 101, 125, 126, 675 + 100, 676 + 100, EvfDev::kMaxSegments}) {
        const std::string ext = EvfDev::SegmentExtension(n);
        EXPECT_EQ(EvfDev::SegmentNumberOf(ext), n) << ext;
    }
    for (const char* ext : {"E00", "E1", "E100", "DAA", "EA1", "AB1", "DZZ", "", "[ZZ", "ZZZZ"})
        EXPECT_EQ(EvfDev::SegmentNumberOf(ext), 0) << ext;
    EXPECT_EQ(EvfDev::SegmentNumberOf("e05"), 5);
    EXPECT_EQ(EvfDev::SegmentFileNameOf("a/s.e01", 100), "a/s.eaa");
}

TEST(SegmentNames, NamesOfTheSet) {
    struct Case {
        SegmentSetKind kind;
        const char* source;
        const char* name;
        bool taken;
    } cases[] = {
        {SegmentSetKind::Ewf, "s.E01", "s.E05", true},      {SegmentSetKind::Ewf, "s.E02", "s.E01", true},
        {SegmentSetKind::Ewf, "s.E01", "s.e05", true},      {SegmentSetKind::Ewf, "s.E01", "s.EZZ", true},
        {SegmentSetKind::Ewf, "s.E01", "s.E05.htm", false}, {SegmentSetKind::Ewf, "s.E01", "t.E05", false},
        {SegmentSetKind::Ewf, "s.E01", "s_files", false},   {SegmentSetKind::Ewf, "s.E01", "s.oxsdb", false},
        {SegmentSetKind::Ewf, "s.E01", "s.001", false},     {SegmentSetKind::Ewf, "ev.bin", "ev.E02", true},
        {SegmentSetKind::Split, "i.001", "i.002", true},    {SegmentSetKind::Split, "i.001", "i.7", true},
        {SegmentSetKind::Split, "i.001", "i.E02", false},   {SegmentSetKind::Split, "i.001", "j.002", false},
        {SegmentSetKind::Ewf, "s.E01", "s.htm", true},  // HTM: segment 2634 of a set
        {SegmentSetKind::None, "m.db", "m.db2", false},
        // A folder that does not tell case holds one file for both names.
        {SegmentSetKind::Ewf, "ev.E01", "EV.E03", true},    {SegmentSetKind::Split, "Img.001", "IMG.002", true},
        // A name that is all extension: the reader puts the segment's
        // extension after an empty stem.
        {SegmentSetKind::Ewf, ".ev", ".E02", true},         {SegmentSetKind::Ewf, ".ev", ".ev.E02", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSegmentOfSet(c.kind, c.source, c.name), c.taken) << c.source << " / " << c.name;
    EXPECT_EQ(SegmentSetOf("/nowhere/s.E01"), SegmentSetKind::Ewf);
    EXPECT_EQ(SegmentSetOf("/nowhere/s.001"), SegmentSetKind::Split);
    EXPECT_EQ(SegmentSetOf("/nowhere/main.db"), SegmentSetKind::None);
}

// A file of any name is a set's when it starts as the EWF reader takes a
// set's first segment: with "EVF", whatever follows.
TEST(SegmentNames, AnyNameStartingAsTheReaderTakesASet) {
    const std::string dir = ::testing::TempDir();
    const struct {
        const char* name;
        const char* head;
        SegmentSetKind kind;
    } cases[] = {{"sig_full.bin", "EVF\x09\x0d\x0a\xff", SegmentSetKind::Ewf},
                 {"sig_short.bin", "EVFxxxxx", SegmentSetKind::Ewf},
                 {"sig_none.bin", "EVxFxxxx", SegmentSetKind::None},
                 {"sig_cut.bin", "EV", SegmentSetKind::None}};
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.name;
        { std::ofstream(path, std::ios::binary) << c.head; }
        EXPECT_EQ(SegmentSetOf(path), c.kind) << c.name;
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace vt
