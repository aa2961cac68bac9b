// The .dbb folder import and the six table readers (users, profiles, chats,
// call members, transfers, SMS). The chat-message reader is in
// DbbChatMessages.cpp.
#include "acquisition/DbbImport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>

#include "acquisition/CaseRowWriter.h"
#include "acquisition/EvidenceFolder.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/devices.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// The person columns shared by Contacts and Accounts; PersonRecord sets these columns by name.
const std::vector<std::string> kPersonColumns = {
    "SkypeName", "FullName", "Languages", "Country", "province", "city", "phonehome", "phoneoffice",
    "phonemobile", "homepage", "about", "email", "image", "hasimage", "colour", "ofs", "source"};

// Returns front followed by rest. Contacts uses it to put "tag" ahead of the person columns, while
// Accounts has no tag; this matches PersonRecord, which sets tag only for contacts.
std::vector<std::string> With(std::vector<std::string> front, const std::vector<std::string>& rest) {
    front.insert(front.end(), rest.begin(), rest.end());
    return front;
}

// The map is built once on first use. Writer takes a table's column list from here only when it
// first creates that table's writer.
const std::map<std::string, std::vector<std::string>>& TableColumns() {
    static const std::map<std::string, std::vector<std::string>> k = {
        {"Contacts", With({"tag"}, kPersonColumns)},
        {"Accounts", kPersonColumns},
        {"Chats",
         {"tag", "Time", "ActivityTimeStamp", "LastChange", "DialogPartner", "FriendlyName", "Posters",
          "Participants", "ActiveMembers", "dcolour", "ofs", "source"}},
        {"CallHistory",
         {"tag", "Time", "Identity", "DisplayName", "Type", "status", "Duration", "durationsecs", "dcolour", "ofs",
          "source"}},
        {"Transfer",
         {"tag", "StartTime", "FinishTime", "Direction", "PartnerSkypeName", "PartnerDisplayName", "status",
          "filename", "filepath", "filesize", "BytesTransferred", "dcolour", "ofs", "source"}},
        {"Sms", {"tag", "TargetNumbers", "ReplyToNumber", "Message", "Price", "Currency", "time", "ofs", "source"}},
    };
    return k;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
std::string Utf8(const DbbField& f) { return Utf8Lossy(Bytes(f.text), f.text.size()); }
std::string Ansi(const DbbField& f) { return AnsiToUtf8(Bytes(f.text), f.text.size()); }

// A zero-terminated text at off, at most max bytes, inside size.
std::string TextAt(const uint8_t* rec, int32_t size, int64_t off, int32_t max) {
    // An offset outside the record gives an empty text. Otherwise the text ends at the first zero
    // byte, at max bytes or at the record's end, whichever comes first, so an unterminated field
    // at the end still reads.
    if (off < 0 || off >= size) return {};
    int32_t n = 0;
    while (off + n < size && n < max && rec[off + n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(rec + off), static_cast<std::size_t>(n));
}

// Only s is lowered, so the prefix must be given in lower case. StartsWithNoCase("User1.dbb",
// "user") holds, but a prefix of "User" would never match.
bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// Compares the last suffix.size() bytes of s the same way, so the suffix too must be lower case.
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    return StartsWithNoCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

// ---- value texts ----

std::string DbbTransferStatusText(int32_t code) {
    // Known codes map to fixed texts, and any other code keeps its number in the text: 3 gives
    // "Unknown (3)". The direction, call type and call status texts below follow the same rule.
    switch (code) {
        case 7: return "Rejected";
        case 8: return "Accepted";
        case 9: return "Rejected";
        default: return "Unknown (" + std::to_string(code) + ")";
    }
}

std::string DbbTransferDirectionText(int32_t code) {
    switch (code) {
        case 1: return "In";
        case 2: return "Out";
        default: return "Unknown (" + std::to_string(code) + ")";
    }
}

std::string DbbCallTypeText(int32_t code) {
    switch (code) {
        case 1: return "Incoming";
        case 2: return "Outgoing";
        case 4: return "Skype In/Out";
        default: return "Unknown (" + std::to_string(code) + ")";
    }
}

std::string DbbCallStatusText(int32_t code) {
    switch (code) {
        case 6: return "Call Accepted";
        case 13: return "Cancelled at Origin";
        case 20: return "Unknown";
        default: return "Unknown (" + std::to_string(code) + ")";
    }
}

// The high byte is taken as signed. A zero high byte gives the low byte alone; otherwise each step
// of the high byte past 1 adds 128, so lo 200 and hi 3 give 200 + 2 * 128 = 456. A high byte of
// 0x80 or more is negative and always gives a negative result, which CallmemberRecord does not
// store.
int32_t DbbCallDurationSeconds(uint8_t lo, uint8_t hiByte) {
    const int32_t hi = static_cast<int8_t>(hiByte);
    return hi == 0 ? lo : lo + (hi - 1) * 128;
}

// Hours are neither wrapped at 24 nor limited to two digits: 3725 gives "01:02:05" and 360000
// gives "100:00:00".
std::string DbbDurationText(int64_t s) {
    auto two = [](int64_t v) { return v < 10 ? "0" + std::to_string(v) : std::to_string(v); };
    return two(s / 3600) + ":" + two((s % 3600) / 60) + ":" + two(s % 60);
}

// Accepts optional spaces or tabs around one optional sign followed by at least one decimal digit,
// so " -42 " gives -42. An empty text, a bare sign or any other character fails and leaves value
// untouched.
bool ParseDbbInteger(const std::string& text, int64_t& value) {
    std::size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    bool negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == end) return false;
    uint64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // The limit is 2^63, the magnitude of INT64_MIN, so v stops before it can wrap. A positive
        // value is then held to INT64_MAX below, so "9223372036854775808" fails while the same
        // digits with a minus sign pass.
        if (v > (UINT64_C(9223372036854775808) - d) / 10) return false;
        v = v * 10 + d;
    }
    if (!negative && v > static_cast<uint64_t>(INT64_MAX)) return false;
    value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// With a "/$", the part before it is the first name, and the part after it, up to 999 bytes and
// cut at its first ';', is the second. Without one, the first name ends at the first ';' and there
// is no second. The first name is returned unless it is the examined account, bare or with a
// leading '#', in which case the second is returned. With own account "me", "#me/$them;1" gives
// "them" and "them;1" gives "them". The name is returned in its raw bytes; only the comparison
// converts it.
std::string DbbDialogPartner(const std::string& chatName, const std::string& ownAccount) {
    const std::size_t split = chatName.find("/$");
    std::string first, second;
    if (split == std::string::npos) {
        first = chatName.substr(0, chatName.find(';'));
    } else {
        first = chatName.substr(0, split);
        second = chatName.substr(split + 2, 999);
        second = second.substr(0, second.find(';'));
    }
    // Chat names write the first name with a leading "#"; the examined
    // account's name is known without it.
    const std::string firstText = AnsiToUtf8(Bytes(first), first.size());
    const bool own = firstText == ownAccount || (!ownAccount.empty() && firstText == "#" + ownAccount);
    return own ? second : first;
}

// ---- the importer ----

DbbImporter::DbbImporter(db::Connection& conn, ParticipantColours& colours, std::string& ownAccountName,
                         std::vector<msgstruct>& pendingMessages, DbbMessageWindow& window)
    : conn_(conn), colours_(colours), ownAccountName_(ownAccountName), pending_(pendingMessages), window_(window) {}

DbbImporter::~DbbImporter() = default;

// Keeps one writer per table, created on first use and kept for the importer's life; the columns
// passed on later calls for that table are not used.
CaseRowWriter& DbbImporter::Writer(const std::string& table, const std::vector<std::string>& columns) {
    std::unique_ptr<CaseRowWriter>& w = writers_[table];
    if (!w) w = std::make_unique<CaseRowWriter>(conn_, table, columns);
    return *w;
}

// Goes to the LogLine hook when one is set, else to the program log, never to both.
void DbbImporter::Log(const std::string& text) {
    if (LogLine) LogLine(text);
    else vt::Log::Send(text);
}

// Unlike Log, a warning always reaches the warning log, also goes to LogLine when that is set, and
// is kept in Warnings for WarningText.
void DbbImporter::Warn(const std::string& text) {
    vt::Log::Warning(text);
    if (LogLine) LogLine(text);
    Warnings.push_back(text);
}

// Joins the warnings in order with "; ", giving an empty text when there are none.
std::string DbbImporter::WarningText() const {
    std::string text;
    for (size_t i = 0; i < Warnings.size(); ++i) text += (i ? "; " : "") + Warnings[i];
    return text;
}

// error is reset before the read, so a ReadFile hook that leaves it alone reports success. When
// set, the hook replaces the file's own ReadAt for every read made through here.
int64_t DbbImporter::Read(const std::string& path, DbbFile& file, int64_t offset, uint8_t* buffer, int64_t n,
                          int& error) {
    error = 0;
    if (ReadFile) return ReadFile(path, file, offset, buffer, n, error);
    return file.ReadAt(offset, buffer, n, &error);
}

// at is where reading stopped. A nonzero error gives a read-error text; zero means the file has
// shrunk since it was opened. Both are kept in ReadInPart with the count of records not read.
void DbbImporter::NoteReadInPart(const std::string& path, int64_t at, int error, int64_t notRead, int64_t slots,
                                 int64_t fileSize) {
    const std::string why = error != 0 ? "read error at byte " + IntToStrThousands(at) + ": " + SystemErrorText(error)
                                       : "the file ends at byte " + IntToStrThousands(at) + ", short of the " +
                                             IntToStrThousands(fileSize) + " bytes it held when opened";
    const std::string text = path + " (" + why + "; " + IntToStrThousands(notRead) + " of " +
                             IntToStrThousands(slots) + " records not read)";
    ReadInPart.push_back(text);
    Log("The .dbb file was read in part: " + text);
}

// ofs is the cut record's start and have is the number of its bytes the file still holds. The text
// goes to ReadInPart, the warning log and the import's log.
void DbbImporter::NoteCutRecord(const std::string& path, int64_t ofs, int64_t have, int32_t size) {
    // The fields behind the cut are not in the file: the record is read in part.
    const std::string text = path + " (cut inside its last record: the record at ofs=" + std::to_string(ofs) +
                             " holds " + std::to_string(have) + " of its " + std::to_string(size) +
                             " bytes and is read with the rest as zeros)";
    ReadInPart.push_back(text);
    vt::Log::Warning("The .dbb file was read in part: " + text);
    Log("The .dbb file was read in part: " + text);
}

// Counts the file as skipped and keeps it, with why, in PassedOver, which ImportFolder and
// IncompleteText report.
void DbbImporter::NotePassedOver(const std::string& path, const std::string& why) {
    ++FilesSkipped;
    PassedOver.push_back(path + " (" + why + ")");
    Log("The .dbb file is passed over: " + path + " (" + why + ")");
}

// When nameFirst is set (the chat-message reader), the name's size is kept unless the name gives
// none; otherwise the content's size, when one is found, replaces it. Either way the signature
// offsets in the probe have the last word. A stride that differs wins, so a file whose name gives
// 2048 but whose signatures stand every 4096 bytes is read at 4096, with a warning.
int32_t DbbImporter::RecordSize(const std::string& path, DbbFile& in, int64_t fileSize, bool nameFirst) {
    const int32_t byName = DbbBlockSizeFromName(path);
    std::vector<uint8_t> probe(static_cast<std::size_t>(std::min<int64_t>(fileSize, kDbbStrideProbeBytes)));
    // A negative read count is clamped to zero, which empties the probe rather than leaving unread
    // bytes in it.
    probe.resize(static_cast<std::size_t>(std::max<int64_t>(in.ReadAt(0, probe.data(), static_cast<int64_t>(probe.size())), 0)));
    int32_t size = byName;
    if (!nameFirst || byName <= 0) {
        const int32_t byContent =
            DbbBlockSizeFromContent(probe.data(), std::min(probe.size(), kDbbProbeBytes));
        // A file whose first slot is empty shows no second record where the
        // probe looks: its name gives the size.
        if (byContent > 0) size = byContent;
    }
    // The records sit where their signatures stand: a size that leaves one
    // of them off its slots (a file renamed, a first slot empty) is not
    // theirs.
    const int32_t stride = DbbStrideOfSignatures(DbbSignatureOffsets(probe.data(), probe.size()), size);
    if (stride > 0 && stride != size) {
        Warn("The .dbb file " + path + " holds its records every " + IntToStrThousands(stride) + " bytes, not every " +
             IntToStrThousands(size) + (size == byName ? " as its name gives" : "") + ": they are read at " +
             IntToStrThousands(stride) + " bytes");
        return stride;
    }
    return size;
}

// offStride is the number of signed records the callers found off the slots, summed over the file;
// nothing is noted when there are none.
void DbbImporter::NoteOffStride(const std::string& path, int64_t offStride, int32_t size) {
    if (offStride <= 0) return;
    const std::string text = path + " (" + IntToStrThousands(offStride) + " signed records lie off its slots of " +
                             IntToStrThousands(size) + " bytes and are not read)";
    ReadInPart.push_back(text);
    Log("The .dbb file was read in part: " + text);
}

void DbbImporter::Show(const std::string& text) {
    if (Status) Status(text);
}

// Reads the field table left by the record's last Score call, so it must run after that call on
// the same record. A record with no usable field counts as damaged, and one whose read fields are
// followed by zeros counts as zeroed, keeping the first such offset. Both kinds raise
// DamagedRecords. The result is false only for a record that may be stored.
bool DbbImporter::PassOverDamaged(const uint8_t* rec, int32_t size, int64_t ofs) {
    if (NoFieldRead()) {
        ++damaged_;
    } else if (DbbZerosBehindFields(rec, size, Fields)) {
        ++zeroed_;
        ++ZeroedRecords;
        if (zeroedAt_ < 0) zeroedAt_ = ofs;
    } else {
        return false;
    }
    ++DamagedRecords;
    return true;
}

// Turns the per-file counters into one ReadInPart entry and resets them, so each file reports only
// its own records. One damaged record and two zeroed ones give "1 record passed over ...; 2
// records passed over ...".
void DbbImporter::NoteDamagedRecords(const std::string& path) {
    const auto records = [](int64_t n) { return IntToStrThousands(n) + (n == 1 ? " record" : " records"); };
    std::string why;
    if (damaged_ > 0) why = records(damaged_) + " passed over as damaged: no field of it could be read";
    if (zeroed_ > 0)
        why += (why.empty() ? "" : "; ") + records(zeroed_) +
               " passed over as damaged: zeros stand behind the fields read where the record's length says fields "
               "are (the first at ofs=" + std::to_string(zeroedAt_) + ")";
    damaged_ = zeroed_ = 0;
    zeroedAt_ = -1;
    if (why.empty()) return;
    const std::string text = path + " (" + why + ")";
    ReadInPart.push_back(text);
    vt::Log::Warning("The .dbb file was read in part: " + text);
    Log("The .dbb file was read in part: " + text);
}

// Also true when the table holds no fields at all.
bool DbbImporter::NoFieldRead() const {
    for (std::size_t i = 0; i < Fields.Fields.size(); ++i)
        if (Fields.Usable(i)) return false;
    return true;
}

// A failed insert does not stop the import. It is counted under its table in Failed and logged
// with the reader's name and the record's offset.
void DbbImporter::Store(CaseRowWriter& w, const std::vector<db::Value>& row, const char* reader, int64_t ofs) {
    if (w.Insert(row)) {
        ++Written[w.Table()];
        return;
    }
    ++Failed[w.Table()];
    vt::Log::Warning(std::string("TForm1::") + reader + " ofs=" + std::to_string(ofs) + " " + w.LastError());
}

// Reads a folder of .dbb files. It gathers the entries, reads each file once, runs the six table
// readers by name prefix in a fixed order, then runs the chat-message reader between
// BeforeMessages and AfterMessages, and reports what was not read. It returns false when the
// folder is missing or cannot be listed, when no name matches a reader, or when no matched file
// was read. A CaseWriteError from a reader propagates to the caller.
bool DbbImporter::ImportFolder(const std::string& folderIn) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder(folderIn);
    if (folderIn.empty() || !fs::is_directory(folder, ec)) {
        Log("The .dbb import finds no folder " + folderIn);
        return false;
    }
    // In name order; a link leading out of the folder is logged and passed
    // over. An entry that is no regular file (a folder in a file's place) is
    // kept: its reader says why it cannot be read.
    std::vector<EvidenceFolderEntry> entries;
    std::vector<std::string> passedOver;
    std::vector<std::pair<std::string, std::string>> linksLeftOut;
    for (EvidenceFolderEntry& e :
         EvidenceFolderEntries(folderIn, folderIn, "The .dbb import", &ec, &passedOver, &linksLeftOut)) {
        // Names starting with '.' are dropped here, before grouping, and are never reported as
        // unread.
        if (e.Name.empty() || e.Name[0] == '.') continue;  // hidden
        entries.push_back(std::move(e));
    }
    // A .dbb name passed over as a link is told in the case history and
    // with the job's warnings, not only in the log.
    for (const std::string& text : passedOver) {
        if (LogLine) LogLine(text);
        Warnings.push_back(text);
    }
    // A .dbb file behind such a link is not read: the import is incomplete.
    for (const auto& [path, why] : linksLeftOut)
        if (EndsWithNoCase(path, ".dbb")) NotePassedOver(path, why);
    // The listing error is checked only after the link reports, so those are kept even when the
    // listing fails part way.
    if (ec) {
        Log("The .dbb import cannot read the folder " + folderIn + ": " + ec.message());
        return false;
    }
    // Each file is read once, whatever names it has in the folder (a link
    // to another file of it, a hard link): under its own name rather than a
    // link's, else under its first name.
    std::map<std::pair<uint64_t, uint64_t>, const EvidenceFolderEntry*> readAs;
    for (const EvidenceFolderEntry& e : entries) {
        if (!e.HasIdentity || !EndsWithNoCase(e.Name, ".dbb")) continue;
        const EvidenceFolderEntry*& first = readAs[{e.Device, e.Inode}];
        if (!first || (first->IsLink && !e.IsLink)) first = &e;
    }
    std::vector<std::string> names;
    for (const EvidenceFolderEntry& e : entries) {
        if (e.HasIdentity && EndsWithNoCase(e.Name, ".dbb")) {
            const EvidenceFolderEntry* first = readAs[{e.Device, e.Inode}];
            if (first != &e) {
                Log("The .dbb import passes over " + e.Path + ": it is " + first->Path +
                    " under another name, read once");
                continue;
            }
        }
        names.push_back(e.Name);
    }
    // These sizes mark which entries this call adds to each list, so only those are warned about
    // below.
    const size_t unreadableBefore = Unreadable.size();
    const size_t readInPartBefore = ReadInPart.size();
    const size_t passedOverBefore = PassedOver.size();

    using Reader = void (DbbImporter::*)(const std::string&, int32_t, const uint8_t*, int64_t);
    struct Pattern {
        const char* prefix;
        Reader reader;
        bool skipChatmsg;
    };
    int64_t matched = 0;
    const int64_t readBefore = FilesRead;
    std::set<std::string> taken;
    auto run = [&](const Pattern& p) {
        for (const std::string& name : names) {
            if (!StartsWithNoCase(name, p.prefix) || !EndsWithNoCase(name, ".dbb")) continue;
            // Chat-message names also start with "chat": the chat pattern leaves names containing
            // "chatmsg" to the chat-message run.
            if (p.skipChatmsg && name.find("chatmsg") != std::string::npos) continue;
            ++matched;
            taken.insert(name);
            const std::string path = (folder / name).string();
            // Readers are called with no record, which selects their whole-file branch.
            try {
                (this->*p.reader)(path, 0, nullptr, 0);
            } catch (const db::CaseWriteError&) {
                throw;  // the case cannot be written: the import fails whole
            } catch (const std::exception& e) {
                // Any other exception costs only this file. It is listed as unreadable, and the
                // loop goes on to the next name.
                ++FilesSkipped;
                Unreadable.push_back(path + " (" + e.what() + ")");
                vt::Log::Exception("The .dbb file " + path + " could not be read and is passed over; the import goes on:", e);
            }
        }
    };
    // User and profile files come first because their SkypeName fields set the examined account's
    // name, which the chat-message reader uses to pick dialog partners.
    for (const Pattern& p : {Pattern{"user", &DbbImporter::ReadUserDbb, false},
                             Pattern{"profile", &DbbImporter::ReadProfileDbb, false},
                             Pattern{"chat", &DbbImporter::ReadChatDbb, true},
                             Pattern{"callmember", &DbbImporter::ReadCallmemberDbb, false},
                             Pattern{"transfer", &DbbImporter::ReadTransferDbb, false},
                             Pattern{"sms", &DbbImporter::ReadSmsDbb, false}})
        run(p);
    if (BeforeMessages) BeforeMessages();
    // The window counters advance across all chat-message files, so their growth over this run
    // gives the slots seen and the slots read.
    const int64_t slotsBefore = window_.Skipped, doneBefore = window_.Done;
    run({"chatmsg", &DbbImporter::ReadChatmsgDbb, false});
    if (const int64_t slots = window_.Skipped - slotsBefore, done = window_.Done - doneBefore;
        window_.Start >= 0 && done < slots) {
        // The "/S" window reads one run of chat-message slots: what it left
        // out is said, also where it reached none of them.
        const int64_t last = window_.Start + window_.Slots - 1;
        // Start 1000 and Slots 500 give "/S2" and slots 1000 to 1499. The max keeps a Slots of 0
        // from dividing by zero.
        Warn("The chat messages were read in the window /S" + std::to_string(window_.Start / std::max<int64_t>(window_.Slots, 1)) +
             " (chat-message slots " + IntToStrThousands(window_.Start) + " to " + IntToStrThousands(last) +
             "): the chat-message files hold " + IntToStrThousands(slots) + (slots == 1 ? " slot, " : " slots, ") +
             IntToStrThousands(done) + " of them in the window; " +
             (done == 0 ? std::string("no chat message was read")
                        : IntToStrThousands(slots - done) + " outside it not read") +
             " (each window is read by a run of its own)");
    }
    if (AfterMessages) AfterMessages();
    // Kinds of .dbb file no reader takes (call, voicemail, ...) are named:
    // what was not read is told, though nothing of it was expected.
    for (const std::string& name : names)
        if (EndsWithNoCase(name, ".dbb") && !taken.count(name)) {
            Warnings.push_back((folder / name).string() + " (a kind of .dbb file this program does not read)");
            Log("The .dbb import did not read " + Warnings.back());
            Warn("The .dbb import did not read " + Warnings.back());
        }
    // The files that could not be read are named: the import is incomplete.
    for (size_t i = unreadableBefore; i < Unreadable.size(); ++i)
        vt::Log::Warning("The .dbb import could not read " + Unreadable[i]);
    for (size_t i = passedOverBefore; i < PassedOver.size(); ++i)
        vt::Log::Warning("The .dbb import passed over the whole of " + PassedOver[i]);
    for (size_t i = readInPartBefore; i < ReadInPart.size(); ++i)
        vt::Log::Warning("The .dbb import read only part of " + ReadInPart[i]);
    // IncompleteText covers every file listed so far, not only those of this call.
    if (const std::string missing = IncompleteText(); !missing.empty()) Log("The .dbb import is incomplete: " + missing);
    // matched counts names handed to a reader even when the reader then passed them over;
    // FilesRead decides whether anything was read.
    if (matched == 0) {
        Log("The .dbb import finds no .dbb files in " + folderIn);
        return false;
    }
    if (FilesRead == readBefore) {
        Log("The .dbb import could read no .dbb file in " + folderIn);
        return false;
    }
    return true;
}

// Builds one part for each non-empty list, in the order unreadable, passed over, read in part,
// joined by "; ". One unreadable file and two partly read files give "1 file could not be read: a;
// 2 files were read in part: b, c".
std::string DbbImporter::IncompleteText() const {
    std::string text;
    auto list = [&text](const std::vector<std::string>& files, const char* what) {
        if (files.empty()) return;
        if (!text.empty()) text += "; ";
        // "could not be read" stands as it is; "passed over whole" and "read
        // in part" take the verb of the count.
        const bool one = files.size() == 1;
        // A text starting with "could" takes no verb; the others take "was" or "were" by the
        // count.
        const std::string verb = std::string(what).rfind("could", 0) == 0 ? "" : one ? "was " : "were ";
        text += std::to_string(files.size()) + (one ? " file " : " files ") + verb + what + ": ";
        for (size_t i = 0; i < files.size(); ++i) text += (i ? ", " : "") + files[i];
    };
    list(Unreadable, "could not be read");
    list(PassedOver, "passed over whole");
    list(ReadInPart, "read in part");
    return text;
}

// ---- the common frame of the table readers ----

void DbbImporter::ReadSlots(const std::string& path, int32_t size, const uint8_t* record, int64_t offset,
                            RecordFn fn, bool needLength) {
    // DbbReadCount counts only the records this call hands to fn.
    DbbReadCount = 0;
    if (record != nullptr) {
        if (size <= 0) return;
        if (HasDbbSignature(record, static_cast<std::size_t>(size)) &&
            (!needLength || DbbLengthField(record, static_cast<std::size_t>(size)) > 0)) {
            (this->*fn)(record, size, offset, SourceName);
            ++DbbReadCount;
        }
        return;
    }

    Log("Processing " + path);
    DbbFile in(path);
    if (!in.IsOpen()) {
        ++FilesSkipped;
        Unreadable.push_back(path + " (" + in.Problem() + ")");
        Log("The .dbb import cannot open " + path + ": " + in.Problem());
        return;
    }
    const int64_t fileSize = in.Size();
    if (fileSize <= 0) {
        NotePassedOver(path, "the file is empty");
        return;
    }
    const int32_t S = RecordSize(path, in, fileSize, false);
    if (S <= 0) {
        NotePassedOver(path, "its record size is unknown: neither its content nor its name gives it");
        return;
    }
    const std::string source = SourceName.empty() ? path : SourceName;
    // The damage counters are per file; NoteDamagedRecords reports and resets them at the end.
    damaged_ = zeroed_ = 0;
    zeroedAt_ = -1;
    std::vector<uint8_t> slot(static_cast<std::size_t>(S));
    int64_t passed = 0, signedSlots = 0, offStride = 0;
    // The count is rounded up so that a short last slot counts: 10000 bytes at S 4096 give 3
    // slots, the last holding 1808 bytes.
    const int64_t slots = (fileSize + S - 1) / S;
    int64_t notRead = 0, errorAt = -1;
    int firstError = 0;
    for (int64_t ofs = 0; ofs < fileSize; ofs += S) {
        int error = 0;
        const int64_t got = Read(path, in, ofs, slot.data(), S, error);
        if (error != 0) {
            // The slot cannot be read: it is passed over, the slots after
            // it are still read.
            ++notRead;
            // errorAt and firstError keep only the first failure, which NoteReadInPart names as
            // where the reading went wrong.
            if (errorAt < 0) errorAt = ofs + got, firstError = error;
            continue;
        }
        // This slot and every later one count as not read: a shrink met at ofs 4096 of 3 slots
        // adds 3 - 1 = 2.
        if (got < S && ofs + got < fileSize) {
            // The file is shorter than when it was opened.
            notRead += slots - ofs / S;
            if (errorAt < 0) errorAt = ofs + got, firstError = 0;
            break;
        }
        // A short read that reaches the size seen at opening is the file's cut last record; it is
        // noted and still read.
        if (got < S) NoteCutRecord(path, ofs, got, S);
        // A short last slot: the rest is zero, never the previous record.
        std::fill(slot.begin() + got, slot.end(), uint8_t{0});
        offStride += static_cast<int64_t>(DbbSignatureOffsets(slot.data(), slot.size(), 1).size());
        if (HasDbbSignature(slot.data(), slot.size())) ++signedSlots;
        // Unsigned slots are skipped as empty, and so are slots with no positive length field
        // where needLength asks for one. The call-member reader does not ask for it.
        if (!HasDbbSignature(slot.data(), slot.size()) ||
            (needLength && DbbLengthField(slot.data(), slot.size()) <= 0)) {
            ++passed;
            continue;
        }
        Show("Processing " + path + " @" + IntToStrThousands(ofs));
        PumpEvents();
        (this->*fn)(slot.data(), S, ofs, source);
        ++DbbReadCount;
    }
    if (passed > 0) Log("  Passed over " + IntToStrThousands(passed) + " empty or unsigned slots");
    if (notRead > 0) NoteReadInPart(path, errorAt, firstError, notRead, slots, fileSize);
    // Signed records whose fields give no row: their bytes are damaged.
    NoteDamagedRecords(path);
    NoteOffStride(path, offStride, S);
    // A file with a read failure is still counted as read even when no slot it read showed a
    // signature.
    if (signedSlots == 0 && notRead == 0) {
        // Not one slot of the file holds a record: it is no .dbb file of
        // this size, whatever its name says.
        NotePassedOver(path, "no slot of " + IntToStrThousands(S) + " bytes holds a .dbb record");
        return;
    }
    ++FilesRead;
    Log("  Done " + IntToStrThousands(DbbReadCount) + " records");
}

// Every reader except the call-member one requires a positive length field.
void DbbImporter::ReadUserDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset) {
    ReadSlots(path, size, record, offset, &DbbImporter::UserRecord, true);
}
void DbbImporter::ReadProfileDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset) {
    ReadSlots(path, size, record, offset, &DbbImporter::ProfileRecord, true);
}
void DbbImporter::ReadChatDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset) {
    ReadSlots(path, size, record, offset, &DbbImporter::ChatRecord, true);
}
void DbbImporter::ReadCallmemberDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset) {
    ReadSlots(path, size, record, offset, &DbbImporter::CallmemberRecord, false);
}
void DbbImporter::ReadTransferDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset) {
    ReadSlots(path, size, record, offset, &DbbImporter::TransferRecord, true);
}
void DbbImporter::ReadSmsDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset) {
    ReadSlots(path, size, record, offset, &DbbImporter::SmsRecord, true);
}

// ---- one record of each kind ----

void DbbImporter::UserRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source) {
    PersonRecord(rec, size, ofs, source, false);
}
void DbbImporter::ProfileRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source) {
    PersonRecord(rec, size, ofs, source, true);
}

// Contacts and Accounts differ only in their table, the tag column and how Email is decoded.
// Fields at position 10 or less are not used. Each SkypeName read overwrites the shared
// examined-account name, so the last user or profile record read sets it.
void DbbImporter::PersonRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source,
                               bool profile) {
    const std::string table = profile ? "Accounts" : "Contacts";
    const std::vector<std::string>& cols = TableColumns().at(table);
    CaseRowWriter& w = Writer(table, cols);
    std::vector<db::Value> row = w.EmptyRow();
    if (!profile) w.Set(row, "tag", int64_t{0});
    // hasimage starts at 0 and becomes 1 only when a Picture field of picture type is stored.
    w.Set(row, "hasimage", int64_t{0});
    Fields.ScoreUserDbb(rec, size);
    bool named = false;
    using namespace dbbtag;
    for (std::size_t i = 0; i < Fields.Fields.size(); ++i) {
        const DbbField& f = Fields.Fields[i];
        if (!Fields.Usable(i) || f.position <= 10) continue;
        switch (f.tag) {
            case SkypeName: {
                const std::string name = Utf8(f);
                w.Set(row, "SkypeName", name);
                ownAccountName_ = Ansi(f);
                w.Set(row, "colour", int64_t{colours_.Assign(name)});
                named = true;
                break;
            }
            case FullName: w.Set(row, "FullName", Utf8(f)); break;
            case Languages: w.Set(row, "Languages", Ansi(f)); break;
            case Country:
            case Country2: w.Set(row, "Country", Utf8(f)); break;
            case Province: w.Set(row, "province", Utf8(f)); break;
            case City: w.Set(row, "city", Utf8(f)); break;
            case PhoneHome: w.Set(row, "phonehome", Ansi(f)); break;
            case PhoneOffice: w.Set(row, "phoneoffice", Ansi(f)); break;
            case PhoneMobile: w.Set(row, "phonemobile", Ansi(f)); break;
            case HomePage: w.Set(row, "homepage", Ansi(f)); break;
            case About: w.Set(row, "about", Utf8(f)); break;
            case Email: w.Set(row, "email", profile ? Ansi(f) : Utf8(f)); break;
            case Picture:
                if (f.type == DbbFieldType::Picture) {
                    // The image is the record's bytes at the field's position, for the field's
                    // length.
                    w.Set(row, "image", db::Blob(rec + f.position, rec + f.position + f.length));
                    w.Set(row, "hasimage", int64_t{1});
                }
                break;
            default: break;
        }
    }
    // A record of which no field could be read at all, or whose fields
    // behind those read are zeroed, is damaged and counted; one without the
    // field that names the row is not stored.
    if (PassOverDamaged(rec, size, ofs) || !named) return;
    w.Set(row, "ofs", ofs);
    w.Set(row, "source", source);
    Store(w, row, profile ? "ReadProfileDbb" : "ReadUserDbb", ofs);
}

void DbbImporter::ChatRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source) {
    CaseRowWriter& w = Writer("Chats", TableColumns().at("Chats"));
    std::vector<db::Value> row = w.EmptyRow();
    w.Set(row, "tag", int64_t{0});
    Fields.ScoreChatDbb(rec, size);
    std::string partner;
    bool hasPartner = false;
    using namespace dbbtag;
    for (std::size_t i = 0; i < Fields.Fields.size(); ++i) {
        const DbbField& f = Fields.Fields[i];
        if (!Fields.Usable(i)) continue;
        switch (f.tag) {
            case ChatFriendlyName: w.Set(row, "FriendlyName", Utf8(f)); break;
            case ChatPosters: w.Set(row, "Posters", Utf8(f)); break;
            case ChatPartner:
                partner = Utf8(f);
                hasPartner = true;
                w.Set(row, "DialogPartner", partner);
                break;
            case ChatParticipants: w.Set(row, "Participants", Utf8(f)); break;
            case ChatActiveMembers: w.Set(row, "ActiveMembers", Utf8(f)); break;
            // Time takes the activity time or a nonzero ChatTime, whichever comes later in the
            // field list; a zero ChatTime never replaces it.
            case ChatActivity:
                w.Set(row, "ActivityTimeStamp", f.unixTime);
                w.Set(row, "Time", f.unixTime);
                break;
            case ChatTime:
                if (f.unixTime != 0) w.Set(row, "Time", f.unixTime);
                break;
            case ChatLastChange: w.Set(row, "LastChange", f.unixTime); break;
            default: break;
        }
    }
    // A record of which no field could be read at all, or whose fields
    // behind those read are zeroed, is damaged and counted; one without the
    // field that names the row is not stored.
    if (PassOverDamaged(rec, size, ofs) || !hasPartner) return;
    w.Set(row, "dcolour", int64_t{colours_.ColourForName(partner)});
    w.Set(row, "ofs", ofs);
    w.Set(row, "source", source);
    Store(w, row, "ReadChatDbb", ofs);
}

// The record is read by fixed offsets and tag search rather than a field table. No scorer runs and
// PassOverDamaged is never called, so these records are never counted as damaged, and every one
// reaching here is offered to the writer.
void DbbImporter::CallmemberRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source) {
    CaseRowWriter& w = Writer("CallHistory", TableColumns().at("CallHistory"));
    std::vector<db::Value> row = w.EmptyRow();
    w.Set(row, "tag", int64_t{0});
    const std::string identityRaw = TextAt(rec, size, 20, 1023);
    const std::string identity = Utf8Lossy(Bytes(identityRaw), identityRaw.size());
    // The display name starts at 24 plus the identity's length, so an 8-byte identity puts it at
    // offset 32.
    const std::string displayRaw = TextAt(rec, size, 24 + static_cast<int64_t>(identityRaw.size()), 1023);
    w.Set(row, "Identity", identity);
    w.Set(row, "DisplayName", Utf8Lossy(Bytes(displayRaw), displayRaw.size()));
    // Type and status are each the single byte at the position FindDbbTag returns, used only when
    // that position lies inside the record.
    if (int32_t p = DbbFieldTable::FindDbbTag(rec, dbbtag::CallType, size); p >= 0 && p < size)
        w.Set(row, "Type", DbbCallTypeText(rec[p]));
    if (int32_t p = DbbFieldTable::FindDbbTag(rec, dbbtag::CallStatus, size); p >= 0 && p < size)
        w.Set(row, "status", DbbCallStatusText(rec[p]));
    if (size > 16) {
        // The time tag is searched from byte 16 on, so p is relative to rec + 16. Up to 14 bytes
        // from there are read, and the number after the first '-' is taken: "x-1234" gives 1234.
        // Text without a dash leaves Time unset, and an unparsable number stores 0.
        if (int32_t p = DbbFieldTable::FindDbbTag(rec + 16, dbbtag::CallTime, size - 16); p >= 0) {
            const std::string text = TextAt(rec, size, 16 + static_cast<int64_t>(p), 14);
            const std::size_t dash = text.find('-');
            if (dash != std::string::npos) {
                int64_t t = 0;
                if (!ParseDbbInteger(text.substr(dash + 1), t)) t = 0;
                w.Set(row, "Time", t);
            }
        }
    }
    // With no duration tag, the call gets 0 seconds, stored as "00:00:00". A negative result
    // leaves both duration columns unset.
    int64_t seconds = 0;
    if (int32_t p = DbbFieldTable::FindDbbTag(rec, dbbtag::CallDuration, size); p >= 0 && p + 2 <= size)
        seconds = DbbCallDurationSeconds(rec[p], rec[p + 1]);
    if (seconds >= 0) {
        w.Set(row, "Duration", DbbDurationText(seconds));
        w.Set(row, "durationsecs", seconds);
    }
    // The colour comes from the identity, even when the identity is empty.
    w.Set(row, "dcolour", int64_t{colours_.ColourForName(identity)});
    w.Set(row, "ofs", ofs);
    w.Set(row, "source", source);
    Store(w, row, "ReadCallmemberDbb", ofs);
}

// A row is stored only with a file name or path. Partner, sizes, status, direction and times are
// optional.
void DbbImporter::TransferRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source) {
    CaseRowWriter& w = Writer("Transfer", TableColumns().at("Transfer"));
    std::vector<db::Value> row = w.EmptyRow();
    w.Set(row, "tag", int64_t{0});
    Fields.ScoreTransferDbb(rec, size);
    std::string partner;
    bool keyed = false;
    using namespace dbbtag;
    // A time on 1970-01-01 is no time.
    auto time = [](const DbbField& f) -> db::Value {
        if (f.unixTime < 86400) return db::Null{};
        return f.unixTime;
    };
    for (std::size_t i = 0; i < Fields.Fields.size(); ++i) {
        const DbbField& f = Fields.Fields[i];
        if (!Fields.Usable(i)) continue;
        int64_t n = 0;
        switch (f.tag) {
            case XferPartner:
                partner = Utf8(f);
                w.Set(row, "PartnerSkypeName", partner);
                break;
            case XferPartnerDisplay: w.Set(row, "PartnerDisplayName", Utf8(f)); break;
            case XferFileName:
                w.Set(row, "filename", Ansi(f));
                keyed = true;
                break;
            case XferFilePath:
                w.Set(row, "filepath", Ansi(f));
                keyed = true;
                break;
            case XferFileSize:
                // A size that is not a number loses only that value.
                if (ParseDbbInteger(f.text, n)) w.Set(row, "filesize", n);
                else w.Set(row, "filesize", db::Null{});
                break;
            // Unlike filesize, a byte count that is not a number is stored as -1 rather than NULL.
            case XferBytes: w.Set(row, "BytesTransferred", ParseDbbInteger(f.text, n) ? n : int64_t{-1}); break;
            // Status and direction pass the field's integer through the value texts above, so
            // unknown codes keep their number.
            case XferStatus: w.Set(row, "status", DbbTransferStatusText(f.integer)); break;
            case XferDirection: w.Set(row, "Direction", DbbTransferDirectionText(f.integer)); break;
            case XferStart: w.Set(row, "StartTime", time(f)); break;
            case XferFinish: w.Set(row, "FinishTime", time(f)); break;
            default: break;
        }
    }
    // A record of which no field could be read at all, or whose fields
    // behind those read are zeroed, is damaged and counted; one without the
    // field that names the row is not stored.
    if (PassOverDamaged(rec, size, ofs) || !keyed) return;
    // A transfer without a partner field takes the colour of the empty name.
    w.Set(row, "dcolour", int64_t{colours_.ColourForName(partner)});
    w.Set(row, "ofs", ofs);
    w.Set(row, "source", source);
    Store(w, row, "ReadTransferDbb", ofs);
}

// Only a record with a usable body field is stored. The price is kept as the decimal text of the
// field's integer.
void DbbImporter::SmsRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source) {
    CaseRowWriter& w = Writer("Sms", TableColumns().at("Sms"));
    std::vector<db::Value> row = w.EmptyRow();
    w.Set(row, "tag", int64_t{0});
    Fields.ScoreSmsDbb(rec, size);
    bool hasBody = false;
    using namespace dbbtag;
    for (std::size_t i = 0; i < Fields.Fields.size(); ++i) {
        const DbbField& f = Fields.Fields[i];
        if (!Fields.Usable(i)) continue;
        switch (f.tag) {
            case SmsTargets: w.Set(row, "TargetNumbers", Ansi(f)); break;
            case SmsReplyTo: w.Set(row, "ReplyToNumber", Ansi(f)); break;
            case SmsBody:
                w.Set(row, "Message", Utf8(f));
                hasBody = true;
                break;
            case SmsPrice: w.Set(row, "Price", std::to_string(f.integer)); break;
            case SmsCurrency: w.Set(row, "Currency", Ansi(f)); break;
            case SmsTime: w.Set(row, "time", f.unixTime); break;
            default: break;
        }
    }
    // A record of which no field could be read at all, or whose fields
    // behind those read are zeroed, is damaged and counted; one without the
    // field that names the row is not stored.
    if (PassOverDamaged(rec, size, ofs) || !hasBody) return;
    w.Set(row, "ofs", ofs);
    w.Set(row, "source", source);
    Store(w, row, "ReadSmsDbb", ofs);
}

}  // namespace vt
