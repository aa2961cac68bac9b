// Records of the older Skype storage files (.dbb): fixed-size slots that
// start with "l33l", a 32-bit little-endian length, then fields found by
// their 2-byte tags. Every field is found by searching its tag from the
// start of the record (the first occurrence counts); the value follows the
// tag. The scorers fill the field table with the tags of one record kind;
// how many they found tells how well a record matches that kind.
//
// Every scan is bounded by the length it is given, and the caller gives no
// more than the bytes it holds: nothing here reads past a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/Datemod.h"

namespace vt {

// "l33l"
inline constexpr uint8_t kDbbSignature[4] = {0x6C, 0x33, 0x33, 0x6C};
// Bytes before the first field: signature and length.
inline constexpr int32_t kDbbHeaderSize = 8;
// A field value that starts before this record offset is not a field.
inline constexpr int32_t kDbbFirstValueOffset = 11;
// A picture must be longer than this to count.
inline constexpr int32_t kDbbMinPictureBytes = 1000;

// True when at least 4 bytes are available and they are "l33l".
bool HasDbbSignature(const uint8_t* p, std::size_t available);
// The signed 32-bit little-endian length at record offset 4 (0 when fewer
// than 8 bytes are available).
int32_t DbbLengthField(const uint8_t* p, std::size_t available);

enum class DbbFieldType : int32_t {
    Text = 1,
    Time = 2,
    Picture = 3,
    Int16 = 4,
    Int32 = 5,  // defined; no finder produces it
    Byte = 6,
};

struct DbbField {
    uint16_t tag = 0;       // 1 for a picture
    int32_t position = 0;   // record offset of the value (picture: its start marker)
    int32_t length = 0;     // text bytes without the zero; 2, 1, 5; picture bytes
    int64_t unixTime = 0;   // time fields: seconds since 1970-01-01
    int32_t integer = 0;    // 16-bit, 32-bit and byte fields
    TDateTime dateTime = 0; // time fields
    std::string text;       // text fields: the raw bytes, whole (no length cap)
    DbbFieldType type = DbbFieldType::Text;
};

// A .dbb file read by offset. Opened read-only as evidence is (a FIFO,
// socket or folder is refused, never waited on).
class DbbFile {
public:
    explicit DbbFile(const std::string& path);
    ~DbbFile();
    DbbFile(const DbbFile&) = delete;
    DbbFile& operator=(const DbbFile&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    // Why the file could not be opened ("" when it is open).
    const std::string& Problem() const { return problem_; }
    int64_t Size() const { return size_; }
    // Reads up to n bytes at offset into buffer: the bytes read, fewer only
    // at the end of the file or at a read error (0 past the end), whose
    // errno goes to *error when given (0 otherwise).
    int64_t ReadAt(int64_t offset, uint8_t* buffer, int64_t n, int* error = nullptr);
private:
    int fd_ = -1;
    int64_t size_ = 0;
    std::string problem_;
};

// Record size from the file name: N + 8 when the file's base name (without
// its extension) ends in the decimal number N, N a power of two from 256 to
// 65536 (chatmsg1024.dbb gives 1032); 0 otherwise. Folders never count.
int32_t DbbBlockSizeFromName(const std::string& path);
// Record size from the first bytes of a file (up to kDbbProbeBytes): the
// first of 264, 520, ... 65544 at which the bytes hold "l33l". A file that
// holds exactly one record (its size is itself one of those sizes) gives
// its size; anything else gives 0 (unknown).
int32_t DbbBlockSizeFromContent(const uint8_t* data, std::size_t bytesRead);
inline constexpr std::size_t kDbbProbeBytes = 65544 + 4;
// The offsets inside data (multiples of 8, every record size being one, and
// after skip) at which a record's signature stands with a length field a
// record can hold (0 to 65536): where records sit.
std::vector<int64_t> DbbSignatureOffsets(const uint8_t* data, std::size_t bytesRead, std::size_t skip = 0);
// The record size that puts every one of those offsets on a slot boundary:
// preferred when it does, else (two or more offsets) the largest size that
// does; 0 when none does.
int32_t DbbStrideOfSignatures(const std::vector<int64_t>& offsets, int32_t preferred);
// The bytes read to find where a file's records sit.
inline constexpr std::size_t kDbbStrideProbeBytes = std::size_t{1} << 20;
// True for N + 8 with N a power of two from 256 to 65536.
bool IsDbbRecordSize(int64_t size);

// The field table of one record, kept sorted by ascending position; equal
// positions stay in the order they were added.
class DbbFieldTable {
public:
    std::vector<DbbField> Fields;
    int32_t Count() const { return static_cast<int32_t>(Fields.size()); }
    void Clear() { Fields.clear(); }

    // Offset just after the first occurrence of the tag at a position p with
    // p < length - 1; -1 when there is none.
    static int32_t FindDbbTag(const uint8_t* rec, uint16_t tag, int32_t length);

    // The finders: each adds an entry when its field is found in the first
    // length bytes of rec.
    void FindDbbText(const uint8_t* rec, uint16_t tag, int32_t length);
    void FindDbbInt16(const uint8_t* rec, uint16_t tag, int32_t length);
    void FindDbbByte(const uint8_t* rec, uint16_t tag, int32_t length);
    void FindDbbTime(const uint8_t* rec, uint16_t tag, int32_t length);
    void FindDbbPicture(const uint8_t* rec, int32_t length);

    // Decodes the value at position and inserts the entry in position order.
    // The caller has checked that the value lies inside the record.
    void AddDbbField(const uint8_t* rec, int32_t position, uint16_t tag, int32_t length, DbbFieldType type);

    // Clear the table, run the kind's finders; the result is the count.
    int32_t ScoreUserDbb(const uint8_t* rec, int32_t length);
    int32_t ScoreSmsDbb(const uint8_t* rec, int32_t length);
    int32_t ScoreChatDbb(const uint8_t* rec, int32_t length);
    int32_t ScoreTransferDbb(const uint8_t* rec, int32_t length);
    int32_t ScoreChatmsgDbb(const uint8_t* rec, int32_t length);

    // The field rule of the readers: an entry counts when it is the first,
    // or when the entry before it ends before it starts (a tag found inside
    // the value of the field before is not a field).
    bool Usable(std::size_t i) const;

    // Decodes times (shared so every reader decodes alike).
    DateMod Decoder;
};

// True when the record's bytes from the end of the last field found in the
// table up to the end its length field gives (offset 4, taken from the
// record's start, at most size) are all zeros, two bytes or more: the
// fields that stood there were zeroed. False when the table is empty.
bool DbbZerosBehindFields(const uint8_t* rec, int32_t size, const DbbFieldTable& fields);

// The 5-byte seconds value: bytes after the first zero byte count as zero;
// 7 bits from each of the first four bytes and 4 from the fifth, least
// significant first.
uint32_t DbbTimeSeconds(const uint8_t* bytes5);

// Field tags of the record kinds.
namespace dbbtag {
// user and profile
inline constexpr uint16_t Country = 10243, Province = 11267, Country2 = 29699, FullName = 5123, Languages = 9219,
                          City = 12291, PhoneHome = 13315, PhoneOffice = 14339, PhoneMobile = 15363,
                          HomePage = 17411, About = 18435, Email = 16387, SkypeName = 4099, Picture = 1;
// sms
inline constexpr uint16_t SmsBody = 1684, SmsTargets = 1676, SmsOther = 1692, SmsReplyTo = 515, SmsCurrency = 1672,
                          SmsPrice = 1669, SmsTime = 1689;
// chat
inline constexpr uint16_t ChatFriendlyName = 984, ChatActivity = 5888, ChatPosters = 972, ChatParticipants = 980,
                          ChatActiveMembers = 968, ChatPartner = 960, ChatTime = 957, ChatLastChange = 1205;
// transfer
inline constexpr uint16_t XferPartner = 708, XferPartnerDisplay = 712, XferFileName = 736, XferFileSize = 740,
                          XferBytes = 744, XferFilePath = 732, XferStatus = 717, XferStart = 725,
                          XferFinish = 729, XferDirection = 705;
// chat message
inline constexpr uint16_t MsgChatName = 8963, MsgAuthor = 1000, MsgAuthorDisplay = 1004, MsgBody = 1020,
                          MsgTime = 997;
// call member (no scorer)
inline constexpr uint16_t CallType = 1969, CallStatus = 1973, CallTime = 440, CallDuration = 1957;
}  // namespace dbbtag

}  // namespace vt
