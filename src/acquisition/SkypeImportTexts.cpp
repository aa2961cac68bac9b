// The texts the Skype importers store for Skype's numeric codes, and the
// small conversions of single values. Every code table is data.
#include <cstdio>
#include <cstring>

#include "acquisition/SkypeImport.h"

namespace vt {

namespace {

// One row of a code table: a Skype numeric code and the text stored for it. Text points at a
// string literal, so no row owns memory.
struct CodeText {
    int64_t Code;
    const char* Text;
};

// Linear scan that returns the text of the first row whose Code equals code, or nullptr when none
// does, so each caller picks its own fallback text. The tables need no order.
const char* Find(const CodeText* table, size_t n, int64_t code) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].Code == code) return table[i].Text;
    return nullptr;
}
// Takes the table by array reference so N is deduced from the table itself and no caller passes a
// count.
template <size_t N>
const char* Find(const CodeText (&table)[N], int64_t code) {
    return Find(table, N, code);
}

// Message types: most have a fixed text; three are built from fields.
enum class TypeForm { Fixed, AuthorThenText, AuthorAddedIdentities, SmsWithStatus };
// Text plays a different part per form: the whole text for Fixed, the suffix after the author for
// AuthorThenText, the separator between author and identities for AuthorAddedIdentities, and the
// prefix for SmsWithStatus.
struct MessageType {
    int64_t Type;
    TypeForm Form;
    const char* Text;
};
const MessageType kMessageTypes[] = {
    {4, TypeForm::AuthorThenText, " created group call"},
    {10, TypeForm::AuthorAddedIdentities, " added "},
    {30, TypeForm::Fixed, "Start voice/video call"},
    {39, TypeForm::Fixed, "End voice/video call"},
    {50, TypeForm::Fixed, "Friend request"},
    {51, TypeForm::Fixed, "Request accepted"},
    {53, TypeForm::Fixed, "Contact blocked"},
    {61, TypeForm::Fixed, "Text message"},
    {64, TypeForm::SmsWithStatus, "SMS message"},
    {67, TypeForm::Fixed, "Voice message"},
    {68, TypeForm::Fixed, "File transfer"},
    {70, TypeForm::Fixed, "Video message"},
};
// The sending-status part of an SMS message's type text.
const CodeText kSmsSendingStatus[] = {{2, ""}, {3, " (failed)"}};

// A code missing from any of these tables is not an error; each function below returns its own
// fallback for it.
const CodeText kCallTypes[] = {{1, "Incoming"}, {2, "Outgoing"}, {4, "Skype In/Out"}};
const CodeText kCallStatus[] = {
    {2, "Failed"}, {6, "Accepted"}, {7, "No answer"}, {8, "Rejected at destination"}, {13, "Cancelled at origin"}};
const CodeText kTransferStatus[] = {{8, "Accepted"}, {7, "Rejected/Cancelled"}};
const CodeText kTransferDirection[] = {{1, "In"}, {2, "Out"}};

// Values as the importers read them: the field's 32-bit integer access.
int32_t As32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace

std::string MessageTypeText(int64_t type, const std::string& author, const std::string& identities,
                            int64_t sendingStatus, const std::string& reason) {
    std::string out;
    const MessageType* t = nullptr;
    // No break: the last row with this type wins, and each type appears once in the table.
    // Example: type 10, author "A", identities "B C" gives "A added B C".
    for (const MessageType& m : kMessageTypes)
        if (m.Type == type) t = &m;
    if (!t) {
        out = "Unknown status = " + std::to_string(type);
    } else {
        switch (t->Form) {
            case TypeForm::Fixed: out = t->Text; break;
            case TypeForm::AuthorThenText: out = author + t->Text; break;
            case TypeForm::AuthorAddedIdentities: out = author + t->Text + identities; break;
            // Example: status 3 gives "SMS message (failed)", status 2 gives "SMS message", and
            // status 5 gives "SMS message (unknown sending_status=5)".
            case TypeForm::SmsWithStatus:
                out = t->Text;
                if (const char* s = Find(kSmsSendingStatus, sendingStatus)) out += s;
                else out += " (unknown sending_status=" + std::to_string(sendingStatus) + ")";
                break;
        }
    }
    // The reason is appended in every case, unknown types included: type 99 with reason "x" gives
    // "Unknown status = 99 (x)".
    if (!reason.empty()) out += " (" + reason + ")";
    return out;
}

std::string CallTypeText(int64_t type) {
    const char* s = Find(kCallTypes, type);
    // Unlike CallStatusText ("Unknown 5"), the fallback carries no code.
    return s ? s : "Unknown";
}

std::string CallStatusText(int64_t status) {
    const char* s = Find(kCallStatus, status);
    return s ? std::string(s) : "Unknown " + std::to_string(status);
}

std::string TransferStatusText(int64_t status) {
    const char* s = Find(kTransferStatus, status);
    // An unknown code gives "", which ImportTransfers takes as "leave Status unset".
    return s ? s : "";
}

std::string TransferDirectionText(int64_t type) {
    const char* s = Find(kTransferDirection, type);
    return s ? std::string(s) : "Unknown (" + std::to_string(type) + ")";
}

// The value is cut to 32 bits first, and hours do not wrap at 24: 3725 gives "01:02:05", 90000
// gives "25:00:00". The 48-byte buffer holds any three int32 renderings.
std::string CallDurationText(int64_t seconds) {
    const int32_t d = As32(seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02i:%02i:%02i", d / 3600, (d / 60) % 60, d % 60);
    return buf;
}

std::string ProfileTimeZoneText(int64_t value) {
    const int64_t v = As32(value);
    if (v == 0) return "";
    // Subtracts 86400 and divides by 60, truncating toward zero: 90000 gives "+60 minutes", 82800
    // gives "-60 minutes", and 86400 gives "+0 minutes" because the '+' is added whenever no '-'
    // leads. 0 gives "".
    std::string s = std::to_string((v - 86400) / 60) + " minutes";
    if (s[0] != '-') s.insert(s.begin(), '+');
    return s;
}

// Integers pass through unchanged. Text is trimmed of spaces only, then allows one optional sign
// and digits only. Empty text, a lone sign, any other character, or any other value kind returns
// false and leaves out untouched.
bool ParseTransferSize(const db::Value& v, int64_t& out) {
    if (const int64_t* i = std::get_if<int64_t>(&v)) {
        out = *i;
        return true;
    }
    const std::string* t = std::get_if<std::string>(&v);
    if (!t) return false;
    size_t b = 0, e = t->size();
    while (b < e && (*t)[b] == ' ') ++b;
    while (e > b && (*t)[e - 1] == ' ') --e;
    if (b == e) return false;
    bool neg = false;
    size_t i = b;
    if ((*t)[i] == '+' || (*t)[i] == '-') neg = (*t)[i++] == '-';
    if (i == e) return false;
    uint64_t acc = 0;
    // The bound admits INT64_MIN's magnitude for negatives. acc*10+digit <= limit exactly when acc
    // <= floor((limit-digit)/10), so the check rejects before overflow: "9223372036854775808"
    // fails, "-9223372036854775808" passes.
    const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    for (; i < e; ++i) {
        const char c = (*t)[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (acc > (limit - digit) / 10) return false;
        acc = acc * 10 + digit;
    }
    // Unsigned negation wraps to the two's-complement value, so a magnitude of 2^63 becomes
    // INT64_MIN.
    out = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

// True when the bytes start with any listed signature, or form a RIFF container tagged WEBP at
// bytes 8 to 11. Each length test comes before its memcmp, so no read passes n.
bool LooksLikePicture(const uint8_t* p, size_t n) {
    struct Magic {
        const char* Bytes;
        size_t Len;
    };
    static const Magic kMagic[] = {
        {"\xFF\xD8\xFF", 3}, {"\x89PNG\r\n\x1A\n", 8}, {"GIF87a", 6}, {"GIF89a", 6},
        {"BM", 2},           {"II*\0", 4},             {"MM\0*", 4},
    };
    for (const Magic& m : kMagic)
        if (n >= m.Len && std::memcmp(p, m.Bytes, m.Len) == 0) return true;
    return n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0;
}

}  // namespace vt
