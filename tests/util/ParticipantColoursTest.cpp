/*
 * Tests a participant colour table. Entry numbers map to a 96-colour palette that repeats without
 * end, Assign hands out entries in call order even past kTableSize, and name lookup ignores case,
 * including non-ASCII letters, but not blanks. Contrast, font and paint helpers choose a readable
 * text colour for a cell. Colours are packed with red in the low byte, which is why Bgr is used.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/ParticipantColours.h"

using vt::ParticipantColours;
using vt::TColor;

namespace {

// Packs blue into bits 16-23, green into 8-15 and red into 0-7, so Bgr(0x66, 0x66, 0x00) is
// 0x666600.
constexpr TColor Bgr(int blue, int green, int red) { return (blue << 16) | (green << 8) | red; }

}  // namespace

TEST(ParticipantColours, TableEntriesFollowThePaletteWithoutEnd) {
    struct Case {
        int64_t entry;
        TColor colour;
    } cases[] = {
        {0, Bgr(0x66, 0x66, 0x00)},    {96, Bgr(0x66, 0x66, 0x00)},  {192, Bgr(0x66, 0x66, 0x00)},
        {5, Bgr(0x66, 0x66, 0xFF)},    {6, Bgr(0x66, 0x99, 0x00)},   {23, Bgr(0x66, 0xFF, 0xFF)},
        {24, Bgr(0x99, 0x66, 0x00)},   {95, 0xFFFFFF},               {9999, Bgr(0x66, 0xCC, 0x99)},
        // Beyond the 10000 entries the table was built with, names still get
        // the next palette colour.
        {10000, ParticipantColours::PaletteColour(16)}, {10000 + 79, 0xFFFFFF},
    };
    // Entries 0, 96 and 192 share one colour, so the palette repeats every 96 entries. Entry 10000
    // is 104*96+16, giving PaletteColour(16). Entry 10079 leaves 95, the same white as entry 95.
    for (const Case& c : cases) EXPECT_EQ(ParticipantColours::EntryColour(c.entry), c.colour) << c.entry;

    // Every palette colour is distinct and has no top byte.
    for (int a = 0; a < 96; ++a) {
        // Masking off the low 24 bits leaves only the top byte, which must be zero.
        EXPECT_EQ(ParticipantColours::PaletteColour(a) & ~0xFFFFFF, 0);
        for (int b = a + 1; b < 96; ++b)
            EXPECT_NE(ParticipantColours::PaletteColour(a), ParticipantColours::PaletteColour(b)) << a << " " << b;
    }
}

TEST(ParticipantColours, AssignGivesEntriesInOrderAndGrowsPastTheBuiltTable) {
    // Each Assign returns the colour of the next entry number, counting from 0 in call order.
    ParticipantColours t;
    for (int i = 0; i < ParticipantColours::kTableSize; ++i)
        ASSERT_EQ(t.Assign("name" + std::to_string(i)), ParticipantColours::EntryColour(i));
    // The 10001st name gets an entry too (the table grows) and can be found.
    EXPECT_EQ(t.Assign("one more"), ParticipantColours::EntryColour(10000));
    // Count includes the name assigned past the built table.
    EXPECT_EQ(t.Count(), 10001);
    // Lookup ignores case, so "ONE MORE" finds "one more".
    EXPECT_EQ(t.ColourForName("ONE MORE"), ParticipantColours::EntryColour(10000));
    EXPECT_EQ(t.ColourForName("name9999"), ParticipantColours::EntryColour(9999));
}

TEST(ParticipantColours, LookupIgnoresCaseNotBlanksAndKeepsTheFirstEntry) {
    ParticipantColours empty;
    // An empty table gives kUnknownName for every name, including the empty one.
    EXPECT_EQ(empty.ColourForName("alice"), ParticipantColours::kUnknownName);
    EXPECT_EQ(empty.ColourForName(""), ParticipantColours::kUnknownName);

    ParticipantColours t;
    const TColor alice = t.Assign("alice");
    const TColor bob = t.Assign("Bob");
    const TColor again = t.Assign("ALICE");  // the same name again takes a new entry
    const TColor elan = t.Assign("\xC3\xA9lan");          // élan
    const TColor greek = t.Assign("\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82");  // οδός
    const TColor cyr = t.Assign("\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD");      // иван
    const TColor viet = t.Assign("Nguy\xE1\xBB\x85n");    // Nguyễn
    const TColor bad = t.Assign(std::string("x\xC3", 2)); // a cut UTF-8 sequence
    // Assigning a name again takes a new entry with its own colour, but lookups below still return
    // the first entry's colour.
    ASSERT_NE(alice, again);

    struct Case {
        std::string name;
        TColor colour;
    } cases[] = {
        {"ALICE", alice},
        {"alice", alice},
        {"bob", bob},
        {"BOB", bob},
        {"alice ", ParticipantColours::kUnknownName},
        {" alice", ParticipantColours::kUnknownName},
        {"\xC3\x89LAN", elan},                                   // ÉLAN
        {"\xCE\x9F\xCE\x94\xCE\x8C\xCE\xA3", greek},             // ΟΔΌΣ
        {"\xD0\x98\xD0\x92\xD0\x90\xD0\x9D", cyr},               // ИВАН
        {"NGUY\xE1\xBB\x84N", viet},                             // NGUYỄN
        {std::string("X\xC3", 2), bad},
        {"carol", ParticipantColours::kUnknownName},
    };
    // Case is ignored for the accented, Greek, Cyrillic and Vietnamese letters, but a leading or
    // trailing blank makes the name unknown. The cut sequence is found with its ASCII letter
    // folded and its lone lead byte matched as it stands.
    for (const Case& c : cases) EXPECT_EQ(t.ColourForName(c.name), c.colour) << c.name;
}

TEST(ParticipantColours, ContrastRatioIsSymmetricAndSpansOneToTwentyOne) {
    // 21 is the ratio of white to black, the top of the 1-to-21 range the test name states.
    EXPECT_NEAR(vt::ContrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-4);
    EXPECT_NEAR(vt::ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-4);
    for (TColor c : {0x000000, 0xFFFFFF, 0x123456, 0x00FFFF, Bgr(0x66, 0x66, 0x00)}) {
        EXPECT_DOUBLE_EQ(vt::ContrastRatio(c, c), 1.0) << c;
        EXPECT_DOUBLE_EQ(vt::ContrastRatio(c, 0x808080), vt::ContrastRatio(0x808080, c)) << c;
        EXPECT_GE(vt::ContrastRatio(c, 0x3399CC), 1.0);
    }
    // Green weighs most, blue least.
    EXPECT_GT(vt::ContrastRatio(0x00FF00, 0), vt::ContrastRatio(0x0000FF, 0));
    // Colours are BGR, so 0x0000FF is red and 0xFF0000 is blue. Against black, green scores above
    // red and red above blue.
    EXPECT_GT(vt::ContrastRatio(0x0000FF, 0), vt::ContrastRatio(0xFF0000, 0));
}

TEST(ParticipantColours, FontAndPaintOfStoredColours) {
    struct Case {
        TColor cell;
        TColor font;
    } fonts[] = {
        {ParticipantColours::PaletteColour(0), 0xFFFFFF},   // blue 66, green 66, red 00
        {ParticipantColours::PaletteColour(23), 0x000000},  // blue 66, green FF, red FF
        {0xFFFF00, 0x000000},
        {0x000000, 0xFFFFFF},
        {0x00FFFF, 0x000000},
    };
    // BestFontColour picks white for dark cells such as palette entry 0 and black for light ones
    // such as entry 23 or yellow.
    for (const Case& c : fonts) EXPECT_EQ(vt::BestFontColour(c.cell), c.font) << std::hex << c.cell;

    struct Paint {
        bool hasValue;
        int64_t stored;
        bool painted;
        TColor brush;
        TColor font;
    } paints[] = {
        {false, 0, false, 0, 0},                 // Null
        {true, 0, false, 0, 0},                  // no colour
        {true, 0xFFFFFF, true, 0x00FFFF, 0x000000},  // white shows as yellow, black font
        {true, ParticipantColours::PaletteColour(0), true, ParticipantColours::PaletteColour(0), 0xFFFFFF},
        {true, 0xFFFF00, true, 0xFFFF00, 0x000000},
    };
    for (const Paint& p : paints) {
        // A Null value or a stored 0 is not painted. A stored white is painted as yellow
        // (0x00FFFF) with a black font, and other colours are their own brush with the best font.
        const vt::CellPaint got = vt::PaintForStoredColour(p.hasValue, p.stored);
        EXPECT_EQ(got.Painted, p.painted) << p.stored;
        // Brush and font are checked only when the cell is painted.
        if (!p.painted) continue;
        EXPECT_EQ(got.Brush, p.brush) << p.stored;
        EXPECT_EQ(got.Font, p.font) << p.stored;
    }
}
