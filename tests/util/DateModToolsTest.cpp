// DateMod's texts against GNU date and python's datetime.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "util/Datemod.h"
#include "util/Zavivevu.h"

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits captured tool output into one string per line. std::getline drops each trailing newline,
// so output ending in "\n" gives no empty last entry, and the line count can equal the number of
// inputs checked below.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The default layout drops a midnight time.
std::string WithoutMidnight(std::string s) {
    const std::string midnight = " 00:00:00";
    // The strict '>' leaves a string that is only " 00:00:00" unchanged. Otherwise "1970-01-02
    // 00:00:00" becomes "1970-01-02", which is the shape DateMod gives for a midnight.
    if (s.size() > midnight.size() && s.compare(s.size() - midnight.size(), midnight.size(), midnight) == 0)
        s.resize(s.size() - midnight.size());
    return s;
}

// Compares DateMod's Unix-seconds text with GNU date over 10000 random positive 32-bit values plus
// fixed edge values. The fixed seed makes every run use the same values.
TEST(DateModTools, RandomUnixTimesEqualGnuDate) {
    VT_SKIP_IF(!vt::test::HaveTool("date"), "date not installed");
    vt::test::TempDir dir;
    std::mt19937 rng(20140513);
    std::uniform_int_distribution<int64_t> pick(1, 2147483647);
    std::vector<int64_t> secs;
    for (int i = 0; i < 10000; ++i) secs.push_back(pick(rng));
    // 86400 and 951782400 fall exactly on midnights (the second is 29/02/2000 in the DMY test), so
    // the midnight-dropping path is exercised. 2147483647 is the top of the random range.
    secs.insert(secs.end(), {1, 86400, 951782400, 2147483647});
    std::string input;
    // GNU date -f reads one date per line, and a leading '@' makes it take the number as seconds
    // since the epoch.
    for (int64_t s : secs) input += "@" + std::to_string(s) + "\n";
    vt::test::WriteFile(dir / "times", input);

    // -u prints UTC, so the expected text does not depend on the machine's time zone.
    const auto r = vt::test::Run({"date", "-u", "-f", dir / "times", "+%Y-%m-%d %H:%M:%S"});
    ASSERT_EQ(r.ExitCode, 0);
    const auto want = Lines(r.Out);
    ASSERT_EQ(want.size(), secs.size());
    vt::DateMod dm;
    dm.Locale = vt::DateTimeLocale::Fixed();
    int bad = 0;
    // Stops after 10 mismatches, so one systematic error does not produce up to 20000 failure
    // messages.
    for (std::size_t i = 0; i < secs.size() && bad < 10; ++i) {
        const std::string expected = WithoutMidnight(want[i]);
        // Unix10ToText takes the seconds as ten-digit zero-padded text, so 86400 is passed as
        // "0000086400".
        const std::string got = dm.Unix10ToText(vt::IntToStrPadded(secs[i], 10), true);
        if (got != expected) {
            ++bad;
            ADD_FAILURE() << secs[i] << ": DateMod " << got << ", date " << expected;
        }
        // The second conversion is compared with the same expected text only for seconds strictly
        // between 100000000 and 2000000000.
        if (secs[i] > 100000000 && secs[i] < 2000000000 &&
            dm.UnixSecondsToText(static_cast<uint32_t>(secs[i])) != expected) {
            ++bad;
            ADD_FAILURE() << secs[i] << ": UnixSecondsToText differs from date";
        }
    }
}

// Checks UnixSecondsToDmyText against GNU date across the whole signed 32-bit range, so negative
// values before 1970 are included. ASSERT_EQ stops at the first mismatch.
TEST(DateModTools, DmyTextEqualsGnuDateOverTheInt32Range) {
    VT_SKIP_IF(!vt::test::HaveTool("date"), "date not installed");
    vt::test::TempDir dir;
    std::mt19937 rng(1972);
    std::uniform_int_distribution<int32_t> pick(INT32_MIN, INT32_MAX);
    std::vector<int32_t> secs = {0, -1, INT32_MIN, INT32_MAX, 68169600};
    for (int i = 0; i < 2000; ++i) secs.push_back(pick(rng));
    std::string input;
    for (int32_t s : secs) input += "@" + std::to_string(s) + "\n";
    vt::test::WriteFile(dir / "times", input);
    // This format always prints the time, so the expected lines need no midnight stripping.
    const auto r = vt::test::Run({"date", "-u", "-f", dir / "times", "+%d/%m/%Y %H:%M:%S"});
    ASSERT_EQ(r.ExitCode, 0);
    const auto want = Lines(r.Out);
    ASSERT_EQ(want.size(), secs.size());
    for (std::size_t i = 0; i < secs.size(); ++i)
        ASSERT_EQ(vt::UnixSecondsToDmyText(secs[i]), want[i]) << secs[i];
}

// Uses Python's datetime as the reference for two counts. The script treats FILETIME as
// 100-nanosecond ticks from 1601-01-01 and Mac values as whole seconds from 2001-01-01.
TEST(DateModTools, FiletimeAndMacSecondsEqualPythonDatetime) {
    VT_SKIP_IF(!vt::test::HaveTool("python3"), "python3 not installed");
    vt::test::TempDir dir;
    std::mt19937_64 rng(1601);
    const uint64_t lastFiletime = 2650467743999999999ull;  // 9999-12-31 23:59:59.9999999
    // 9999999 and 10000000 sit on either side of one whole second, because the script divides by
    // 10**7. So 9999999 prints "1601-01-01" and 10000000 prints "1601-01-01 00:00:01".
    std::vector<uint64_t> filetimes = {0, 1, 9999999, 10000000, 116444736000000000ull, lastFiletime};
    for (int i = 0; i < 2000; ++i) filetimes.push_back(rng() % (lastFiletime + 1));
    // 864000000000 ticks are 86400 seconds, one day, so every multiple is a midnight. Up to
    // 3000000 days reaches about 8200 years past 1601, which stays below lastFiletime.
    for (int i = 0; i < 200; ++i) filetimes.push_back((rng() % 3000000) * 864000000000ull);  // midnights
    // The values are unsigned, so 0xFFFFFFFF means about 136 years after 2001. 0x7FFFFFFF and
    // 0x80000000 sit on either side of the signed 32-bit boundary.
    std::vector<uint32_t> macs = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
    for (int i = 0; i < 2000; ++i) macs.push_back(static_cast<uint32_t>(rng()));

    std::string input;
    for (uint64_t f : filetimes) input += "F " + std::to_string(f) + "\n";
    for (uint32_t m : macs) input += "M " + std::to_string(m) + "\n";
    vt::test::WriteFile(dir / "values", input);
    // The script prints the time only when it is not midnight, the same rule WithoutMidnight
    // applies. Integer division drops any fraction of a second.
    vt::test::WriteFile(dir / "fmt.py", R"(import sys, datetime as d
def text(t):
    s = "%04d-%02d-%02d" % (t.year, t.month, t.day)
    if (t.hour, t.minute, t.second) != (0, 0, 0):
        s += " %02d:%02d:%02d" % (t.hour, t.minute, t.second)
    return s
for line in open(sys.argv[1]):
    kind, value = line.split()
    if kind == "F":
        print(text(d.datetime(1601, 1, 1) + d.timedelta(seconds=int(value) // 10**7)))
    else:
        print(text(d.datetime(2001, 1, 1) + d.timedelta(seconds=int(value))))
)");
    const auto r = vt::test::Run({"python3", dir / "fmt.py", dir / "values"});
    ASSERT_EQ(r.ExitCode, 0);
    const auto want = Lines(r.Out);
    ASSERT_EQ(want.size(), filetimes.size() + macs.size());
    vt::DateMod dm;
    dm.Locale = vt::DateTimeLocale::Fixed();
    std::size_t i = 0;
    // Both loops read want in the order the input was written: all "F" lines first, then all "M"
    // lines.
    for (uint64_t f : filetimes) ASSERT_EQ(dm.FiletimeToText(f), want[i++]) << "FILETIME " << f;
    for (uint32_t m : macs) ASSERT_EQ(dm.MacAbsoluteToText(m), want[i++]) << "mac " << m;
}

}  // namespace
