/*
 * Locates and decodes records of .dbb files. The size probes tell where the fixed-size records
 * sit, working from the file name, from the first bytes, or from the stride of signatures found
 * across a larger read. The field table then searches one record for the tags of one record kind.
 * Each finder locates its tag with FindDbbTag, checks that the value fits inside the given length
 * and passes it to AddDbbField, which decodes the value and keeps the table sorted by position.
 * Each Score method clears the table first, so Usable and DbbZerosBehindFields see only the fields
 * of the last kind scored.
 */
#include "acquisition/DbbRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/devices.h"

namespace vt {

// Size stays 0 unless fstat succeeds. If fstat fails on an open descriptor, the descriptor is
// closed so IsOpen reports false, and errno's text becomes the problem. If the open fails without
// filling problem_, errno's text is used there too.
DbbFile::DbbFile(const std::string& path) {
    fd_ = OpenEvidenceReadOnly(path, &problem_);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        size_ = static_cast<int64_t>(st.st_size);
    } else if (fd_ >= 0) {
        problem_ = SystemErrorText(errno);
        ::close(fd_);
        fd_ = -1;
    } else if (problem_.empty()) {
        problem_ = SystemErrorText(errno);
    }
}

DbbFile::~DbbFile() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t DbbFile::ReadAt(int64_t offset, uint8_t* buffer, int64_t n, int* error) {
    // error is cleared first, so a caller reading from an unopened file sees 0 bytes and error 0.
    if (error) *error = 0;
    return fd_ >= 0 ? ReadFileAt(fd_, offset, buffer, n, error) : 0;
}

bool HasDbbSignature(const uint8_t* p, std::size_t available) {
    return p != nullptr && available >= 4 && std::memcmp(p, kDbbSignature, 4) == 0;
}

int32_t DbbLengthField(const uint8_t* p, std::size_t available) {
    if (p == nullptr || available < 8) return 0;
    // Little-endian: bytes 4..7 = 00 04 00 00 give 1024, and a top byte of 0x80 or more turns
    // negative after the cast.
    const uint32_t v = uint32_t{p[4]} | (uint32_t{p[5]} << 8) | (uint32_t{p[6]} << 16) | (uint32_t{p[7]} << 24);
    return static_cast<int32_t>(v);
}

bool IsDbbRecordSize(int64_t size) {
    // n runs over 256, 512, ... 65536, so the accepted sizes are the nine values 264 through
    // 65544.
    for (int64_t n = 256; n <= 65536; n *= 2)
        if (size == n + 8) return true;
    return false;
}

int32_t DbbBlockSizeFromName(const std::string& path) {
    const std::string stem = std::filesystem::path(path).stem().string();
    std::size_t i = stem.size();
    while (i > 0 && stem[i - 1] >= '0' && stem[i - 1] <= '9') --i;
    const std::string digits = stem.substr(i);
    // The limit of five digits keeps stoi within int range. The leading-zero test refuses "01024".
    if (digits.empty() || digits.size() > 5 || digits[0] == '0') return 0;
    const int32_t n = std::stoi(digits);
    // 1024 gives 1032, a record size, which is returned. 1000 gives 1008, which is not a record
    // size, so the result is 0.
    return IsDbbRecordSize(int64_t{n} + 8) ? n + 8 : 0;
}

int32_t DbbBlockSizeFromContent(const uint8_t* data, std::size_t bytesRead) {
    if (data == nullptr) return 0;
    // Sizes are tried in ascending order. A signature at offset size marks the second record, so
    // the smallest size showing one wins.
    for (int64_t n = 256; n <= 65536; n *= 2) {
        const std::size_t at = static_cast<std::size_t>(n + 8);
        // at + 4 <= bytesRead keeps the 4-byte compare inside the bytes read.
        if (at + 4 <= bytesRead && HasDbbSignature(data + at, 4)) return static_cast<int32_t>(at);
    }
    // No second record within reach: a file of exactly one record.
    if (IsDbbRecordSize(static_cast<int64_t>(bytesRead)) && HasDbbSignature(data, bytesRead))
        return static_cast<int32_t>(bytesRead);
    return 0;
}

std::vector<int64_t> DbbSignatureOffsets(const uint8_t* data, std::size_t bytesRead, std::size_t skip) {
    std::vector<int64_t> out;
    if (data == nullptr) return out;
    // Start at skip rounded up to a multiple of 8 (5 gives 8, 16 stays 16). at + 8 <= bytesRead
    // keeps the length field's read inside data.
    for (std::size_t at = (skip + 7) / 8 * 8; at + 8 <= bytesRead; at += 8) {
        // The single-byte compare spares the memcmp at most slots.
        if (data[at] != kDbbSignature[0] || !HasDbbSignature(data + at, 4)) continue;
        const int32_t length = DbbLengthField(data + at, 8);
        // Negative lengths and lengths over 65536 mean no record stands here.
        if (length >= 0 && length <= 65536) out.push_back(static_cast<int64_t>(at));
    }
    return out;
}

int32_t DbbStrideOfSignatures(const std::vector<int64_t>& offsets, int32_t preferred) {
    // An empty offsets list fits every size.
    const auto fits = [&offsets](int64_t size) {
        for (int64_t at : offsets)
            if (at % size != 0) return false;
        return true;
    };
    // With no offsets at all, a positive preferred is returned as it stands.
    if (preferred > 0 && fits(preferred)) return preferred;
    if (offsets.size() < 2) return 0;
    // Largest first: for offsets 0 and 2064, the sizes 65544 down to 2056 fail and 1032 divides
    // both, so the result is 1032.
    for (int64_t n = 65536; n >= 256; n /= 2)
        if (fits(n + 8)) return static_cast<int32_t>(n + 8);
    return 0;
}

bool DbbZerosBehindFields(const uint8_t* rec, int32_t size, const DbbFieldTable& fields) {
    if (rec == nullptr || size <= 0 || fields.Fields.empty()) return false;
    // last is the largest end over all fields, not the end of the highest-positioned one.
    int64_t last = 0;
    for (const DbbField& f : fields.Fields) {
        // A text's terminating zero is part of its field.
        const int64_t end = int64_t{f.position} + f.length + (f.type == DbbFieldType::Text ? 1 : 0);
        last = std::max(last, end);
    }
    // The length field is clipped to size. A negative or small length makes end - last fall below
    // 2, and the result is false.
    const int64_t end = std::min<int64_t>(DbbLengthField(rec, static_cast<std::size_t>(size)), size);
    if (end - last < 2) return false;
    return std::all_of(rec + last, rec + end, [](uint8_t b) { return b == 0; });
}

uint32_t DbbTimeSeconds(const uint8_t* b5) {
    uint8_t b[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < 5 && b5[i] != 0; ++i) b[i] = b5[i];
    // For b = {0x81, 0x01, 0, 0, 0}: (0x81 & 0x7F) = 1, plus 1 << 7, gives 129.
    return (uint32_t{b[0]} & 0x7F) | ((uint32_t{b[1]} & 0x7F) << 7) | ((uint32_t{b[2]} & 0x7F) << 14) |
           ((uint32_t{b[3]} & 0x7F) << 21) | ((uint32_t{b[4]} & 0x0F) << 28);
}

int32_t DbbFieldTable::FindDbbTag(const uint8_t* rec, uint16_t tag, int32_t length) {
    if (rec == nullptr || length < 2) return -1;
    // The tag is matched in little-endian byte order: 0xD9FF looks for FF followed by D9.
    const uint8_t lo = static_cast<uint8_t>(tag & 0xFF), hi = static_cast<uint8_t>(tag >> 8);
    // A tag's first byte lies before the record's last byte. Records are
    // scanned once per field, so the search for the first byte goes
    // through memchr rather than a byte loop.
    const uint8_t* p = rec;
    // Excluding the final byte keeps p[1] inside the record. Since p < last, the memchr length is
    // at least 1.
    const uint8_t* const last = rec + (length - 1);
    while (p < last) {
        p = static_cast<const uint8_t*>(std::memchr(p, lo, static_cast<size_t>(last - p)));
        if (p == nullptr) return -1;
        // The value starts right after the tag: a tag at offset 9 gives 11, the lowest position a
        // finder accepts.
        if (p[1] == hi) return static_cast<int32_t>(p - rec) + 2;
        // Resuming one byte on keeps overlapping candidates such as lo lo hi.
        ++p;
    }
    return -1;
}

void DbbFieldTable::FindDbbText(const uint8_t* rec, uint16_t tag, int32_t length) {
    const int32_t pos = FindDbbTag(rec, tag, length);
    // A single compare rejects both -1 (not found) and values starting before
    // kDbbFirstValueOffset.
    if (pos < kDbbFirstValueOffset) return;
    int32_t n = 0;
    // The terminating zero must lie inside the record.
    while (pos + n < length && rec[pos + n] != 0) {
        const uint8_t c = rec[pos + n];
        // A control byte other than CR or LF means the bytes are not text.
        if (c < 0x20 && c != 0x0D && c != 0x0A) return;
        ++n;
    }
    // Empty text is not a field, and neither is a run that reaches length without a zero. Example:
    // pos 20, length 25, "abcde" gives pos + n = 25, which is rejected.
    if (n == 0 || pos + n >= length) return;
    AddDbbField(rec, pos, tag, n, DbbFieldType::Text);
}

void DbbFieldTable::FindDbbInt16(const uint8_t* rec, uint16_t tag, int32_t length) {
    const int32_t pos = FindDbbTag(rec, tag, length);
    // The 2 value bytes must lie inside length; the byte and time finders check their 1 and 5
    // bytes in the same way.
    if (pos < kDbbFirstValueOffset || pos + 2 > length) return;
    AddDbbField(rec, pos, tag, 2, DbbFieldType::Int16);
}

void DbbFieldTable::FindDbbByte(const uint8_t* rec, uint16_t tag, int32_t length) {
    const int32_t pos = FindDbbTag(rec, tag, length);
    if (pos < kDbbFirstValueOffset || pos + 1 > length) return;
    AddDbbField(rec, pos, tag, 1, DbbFieldType::Byte);
}

void DbbFieldTable::FindDbbTime(const uint8_t* rec, uint16_t tag, int32_t length) {
    const int32_t pos = FindDbbTag(rec, tag, length);
    if (pos < kDbbFirstValueOffset || pos + 5 > length) return;
    AddDbbField(rec, pos, tag, 5, DbbFieldType::Time);
}

void DbbFieldTable::FindDbbPicture(const uint8_t* rec, int32_t length) {
    if (rec == nullptr) return;
    // The first FF D8 FF E0 at or after byte 1; each FF found by memchr.
    for (int32_t s = 1; s + 4 <= length; ++s) {
        // The search stops at length - 3, so rec[s + 3] stays inside. After a continue, ++s steps
        // past the rejected FF.
        const void* ff = std::memchr(rec + s, 0xFF, static_cast<size_t>(length - 3 - s));
        if (ff == nullptr) return;
        s = static_cast<int32_t>(static_cast<const uint8_t*>(ff) - rec);
        if (rec[s + 1] != 0xD8 || rec[s + 2] != 0xFF || rec[s + 3] != 0xE0) continue;
        // FindDbbTag returns the offset just past FF D9, counted from s, so a is the picture's
        // byte count including both markers.
        const int32_t a = FindDbbTag(rec + s, 0xD9FF, length - s);  // FF D9
        // An a of -1 (no end marker) or up to 1000 adds nothing. Only the first start marker is
        // tried either way.
        if (a > kDbbMinPictureBytes) AddDbbField(rec, s, dbbtag::Picture, a, DbbFieldType::Picture);
        return;
    }
}

void DbbFieldTable::AddDbbField(const uint8_t* rec, int32_t position, uint16_t tag, int32_t length,
                                DbbFieldType type) {
    DbbField f;
    f.tag = tag;
    f.position = position;
    f.length = length;
    f.type = type;
    const uint8_t* v = rec + position;
    switch (type) {
        case DbbFieldType::Text:
            // Exactly length bytes are copied; the terminating zero is left out.
            f.text.assign(reinterpret_cast<const char*>(v), static_cast<std::size_t>(length));
            break;
        case DbbFieldType::Time: {
            uint8_t b[5] = {0, 0, 0, 0, 0};
            for (int i = 0; i < 5 && v[i] != 0; ++i) b[i] = v[i];
            Decoder.Leb128SecondsToDateTime(b, f.dateTime);
            f.unixTime = DbbTimeSeconds(b);
            break;
        }
        // Unsigned little-endian, 0 to 65535.
        case DbbFieldType::Int16: f.integer = int32_t{v[0]} | (int32_t{v[1]} << 8); break;
        case DbbFieldType::Int32:
            f.integer = static_cast<int32_t>(uint32_t{v[0]} | (uint32_t{v[1]} << 8) | (uint32_t{v[2]} << 16) |
                                             (uint32_t{v[3]} << 24));
            break;
        case DbbFieldType::Byte: f.integer = v[0]; break;
        case DbbFieldType::Picture: break;
    }
    // upper_bound places the entry after any with an equal position, so equal positions keep their
    // adding order.
    auto at = std::upper_bound(Fields.begin(), Fields.end(), position,
                               [](int32_t p, const DbbField& e) { return p < e.position; });
    Fields.insert(at, std::move(f));
}

bool DbbFieldTable::Usable(std::size_t i) const {
    // Index 0 is usable only when the table has an entry.
    if (i == 0) return i < Fields.size();
    if (i >= Fields.size()) return false;
    const DbbField& prev = Fields[i - 1];
    // The strict compare leaves out a text's zero: for a text at 20 of length 10, a field at 30 is
    // not usable and one at 31 is.
    return int64_t{prev.position} + prev.length < Fields[i].position;
}

int32_t DbbFieldTable::ScoreUserDbb(const uint8_t* rec, int32_t length) {
    // Clearing first makes the count belong to this kind alone. Each finder adds at most one
    // entry, so a user record scores at most 14.
    Clear();
    using namespace dbbtag;
    for (uint16_t t : {Country, Province, Country2, FullName, Languages, City, PhoneHome, PhoneOffice, PhoneMobile,
                       HomePage, About, Email, SkypeName})
        FindDbbText(rec, t, length);
    FindDbbPicture(rec, length);
    return Count();
}

int32_t DbbFieldTable::ScoreSmsDbb(const uint8_t* rec, int32_t length) {
    // At most 7: five texts, one Int16, one time.
    Clear();
    using namespace dbbtag;
    for (uint16_t t : {SmsBody, SmsTargets, SmsOther, SmsReplyTo, SmsCurrency}) FindDbbText(rec, t, length);
    FindDbbInt16(rec, SmsPrice, length);
    FindDbbTime(rec, SmsTime, length);
    return Count();
}

int32_t DbbFieldTable::ScoreChatDbb(const uint8_t* rec, int32_t length) {
    // At most 8 fields.
    Clear();
    using namespace dbbtag;
    FindDbbText(rec, ChatFriendlyName, length);
    FindDbbTime(rec, ChatActivity, length);
    for (uint16_t t : {ChatPosters, ChatParticipants, ChatActiveMembers, ChatPartner}) FindDbbText(rec, t, length);
    FindDbbTime(rec, ChatTime, length);
    FindDbbTime(rec, ChatLastChange, length);
    return Count();
}

int32_t DbbFieldTable::ScoreTransferDbb(const uint8_t* rec, int32_t length) {
    // At most 10 fields.
    Clear();
    using namespace dbbtag;
    for (uint16_t t : {XferPartner, XferPartnerDisplay, XferFileName, XferFileSize, XferBytes, XferFilePath})
        FindDbbText(rec, t, length);
    FindDbbByte(rec, XferStatus, length);
    FindDbbTime(rec, XferStart, length);
    FindDbbTime(rec, XferFinish, length);
    FindDbbByte(rec, XferDirection, length);
    return Count();
}

int32_t DbbFieldTable::ScoreChatmsgDbb(const uint8_t* rec, int32_t length) {
    // At most 5 fields.
    Clear();
    using namespace dbbtag;
    for (uint16_t t : {MsgChatName, MsgAuthor, MsgAuthorDisplay, MsgBody}) FindDbbText(rec, t, length);
    FindDbbTime(rec, MsgTime, length);
    return Count();
}

}  // namespace vt
