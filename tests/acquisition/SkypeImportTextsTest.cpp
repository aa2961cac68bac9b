// The texts and single-value conversions of the Skype importers.
#include <gtest/gtest.h>

#include "acquisition/SkypeImport.h"

using namespace vt;
using namespace std::string_literals;

// Each case gives the type code, author, identities, sending status and reason, then the text
// expected back; authors and identities appear only in the group-call and added-members texts.
TEST(SkypeImportTexts, MessageTypes) {
    struct Case {
        int64_t type;
        const char* author;
        const char* identities;
        int64_t sending;
        const char* reason;
        const char* want;
    };
    // Type 64 reads the sending status: 3 adds "(failed)" and then the reason, 2 adds nothing, and
    // any other value such as 7 is shown as unknown. Other types add the reason in parentheses
    // only when it is not empty. Unlisted codes such as 0 and 62 fall back to "Unknown status =
    // N".
    const Case cases[] = {
        {4, "alice", "", 0, "", "alice created group call"},
        {10, "alice", "bob carol", 0, "", "alice added bob carol"},
        {30, "", "", 0, "", "Start voice/video call"},
        {39, "", "", 0, "", "End voice/video call"},
        {50, "", "", 0, "", "Friend request"},
        {51, "", "", 0, "", "Request accepted"},
        {53, "", "", 0, "", "Contact blocked"},
        {61, "x", "", 0, "", "Text message"},
        {64, "", "", 3, "5", "SMS message (failed) (5)"},
        {64, "", "", 2, "", "SMS message"},
        {64, "", "", 7, "", "SMS message (unknown sending_status=7)"},
        {67, "", "", 0, "", "Voice message"},
        {68, "", "", 0, "", "File transfer"},
        {70, "", "", 0, "", "Video message"},
        {0, "", "", 0, "", "Unknown status = 0"},
        {62, "", "", 0, "", "Unknown status = 62"},
        {61, "", "", 0, "busy", "Text message (busy)"},
    };
    // Streaming the type code into the failure message names the failing case, because several
    // cases share code 64 or 61.
    for (const Case& c : cases)
        EXPECT_EQ(MessageTypeText(c.type, c.author, c.identities, c.sending, c.reason), c.want) << c.type;
}

TEST(SkypeImportTexts, CallAndTransferCodes) {
    EXPECT_EQ(CallTypeText(1), "Incoming");
    EXPECT_EQ(CallTypeText(2), "Outgoing");
    EXPECT_EQ(CallTypeText(4), "Skype In/Out");
    // Code 3 sits between known codes yet still maps to "Unknown", so the call types are not a
    // contiguous range.
    EXPECT_EQ(CallTypeText(3), "Unknown");
    const std::pair<int, const char*> status[] = {{2, "Failed"},
                                                  {6, "Accepted"},
                                                  {7, "No answer"},
                                                  {8, "Rejected at destination"},
                                                  {13, "Cancelled at origin"},
                                                  {0, "Unknown 0"}};
    // An unmapped call status keeps its number ("Unknown 0"), but an unmapped transfer status
    // gives an empty string.
    for (const auto& [code, text] : status) EXPECT_EQ(CallStatusText(code), text);
    EXPECT_EQ(TransferStatusText(8), "Accepted");
    EXPECT_EQ(TransferStatusText(7), "Rejected/Cancelled");
    EXPECT_EQ(TransferStatusText(9), "");
    EXPECT_EQ(TransferDirectionText(1), "In");
    EXPECT_EQ(TransferDirectionText(2), "Out");
    EXPECT_EQ(TransferDirectionText(5), "Unknown (5)");
}

TEST(SkypeImportTexts, DurationsAndTimeZones) {
    // 3725 s is 1 h (3600) plus 125 s, which is 2 min 5 s.
    EXPECT_EQ(CallDurationText(3725), "01:02:05");
    EXPECT_EQ(CallDurationText(0), "00:00:00");
    // 360000 s is 100 h, so the hour field grows past two digits rather than wrapping at a day.
    EXPECT_EQ(CallDurationText(360000), "100:00:00");
    // 0 means no zone and gives an empty string; other values are seconds offset by 86400 and
    // turned into minutes. For example, 68400 − 86400 = −18000 s, which is −300 min. 86370 gives
    // −30 s, which truncates to +0 minutes.
    const std::pair<int64_t, const char*> zones[] = {{0, ""},
                                                     {86400, "+0 minutes"},
                                                     {90000, "+60 minutes"},
                                                     {68400, "-300 minutes"},
                                                     {86370, "+0 minutes"},
                                                     {86340, "-1 minutes"}};
    for (const auto& [v, text] : zones) EXPECT_EQ(ProfileTimeZoneText(v), text) << v;
}

TEST(SkypeImportTexts, TransferSizesAreSixtyFourBitOrNothing) {
    int64_t v = 0;
    EXPECT_TRUE(ParseTransferSize(std::string("12345"), v));
    EXPECT_EQ(v, 12345);
    EXPECT_TRUE(ParseTransferSize(std::string("99999999999"), v));
    EXPECT_EQ(v, 99999999999);
    EXPECT_TRUE(ParseTransferSize(int64_t{7}, v));
    EXPECT_EQ(v, 7);
    // Empty, sign-only, partly numeric, NULL and 20-digit values that overflow int64 are all
    // refused.
    for (const db::Value& bad : {db::Value(db::Null{}), db::Value(std::string("")), db::Value(std::string("abc")),
                                 db::Value(std::string("12x")), db::Value(std::string("99999999999999999999")),
                                 db::Value(std::string("-"))})
        EXPECT_FALSE(ParseTransferSize(bad, v));
}

TEST(SkypeImportTexts, PictureSignatures) {
    const std::string yes[] = {"\xFF\xD8\xFF\xE0xx"s, "\x89PNG\r\n\x1A\n"s, "GIF89a.."s, "BMxxxx"s,
                               "RIFF\x10\x00\x00\x00WEBPVP8 "s};
    for (const std::string& s : yes)
        EXPECT_TRUE(LooksLikePicture(reinterpret_cast<const uint8_t*>(s.data()), s.size())) << s;
    // The refused inputs include a two-byte prefix of the first accepted signature and a RIFF
    // header whose form type differs.
    const std::string no[] = {"not a picture"s, ""s, "\xFF\xD8"s, "RIFF\x10\x00\x00\x00WAVE"s};
    for (const std::string& s : no)
        EXPECT_FALSE(LooksLikePicture(reinterpret_cast<const uint8_t*>(s.data()), s.size())) << s;
}
