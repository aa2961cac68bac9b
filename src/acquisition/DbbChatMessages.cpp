// The .dbb chat-message reader: reads chat-message files in batches of
// slots, queues one msgstruct per message for the messages bulk loader,
// and honours the limited-processing window ("/S").
#include <algorithm>
#include <cmath>
#include <limits>

#include "acquisition/DbbImport.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// Messages are handed to the loader in groups of this many.
constexpr std::size_t kLoaderBatch = 100;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A name as UTF-8 when its bytes are UTF-8, otherwise in the ANSI code page.
std::string NameText(const std::string& raw) {
    if (IsWellFormedUtf8(Bytes(raw), raw.size())) return raw;
    return AnsiToUtf8(Bytes(raw), raw.size());
}

}  // namespace

void DbbImporter::FlushMessages() {
    if (pending_.empty()) return;
    const int64_t queued = static_cast<int64_t>(pending_.size());
    const int64_t written = LoadMessages ? LoadMessages() : 0;
    Written["Messages"] += written;
    if (written < queued) Failed["Messages"] += queued - written;
    pending_.clear();
}

// Decodes one chat-message slot into the queue; false when the slot holds
// no record (no signature or a length of 0 or less).
bool DbbImporter::ChatmsgRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source) {
    if (!HasDbbSignature(rec, static_cast<std::size_t>(size)) || DbbLengthField(rec, static_cast<std::size_t>(size)) <= 0)
        return false;
    msgstruct m;
    // A message without a time field has no time (stored as NULL).
    m.time = std::numeric_limits<double>::quiet_NaN();
    PumpEvents();
    Fields.ScoreChatmsgDbb(rec, size);
    // A damaged record gives no message: counted, not queued.
    if (PassOverDamaged(rec, size, ofs)) return true;
    std::string partner;
    using namespace dbbtag;
    for (std::size_t i = 0; i < Fields.Fields.size(); ++i) {
        const DbbField& f = Fields.Fields[i];
        if (!Fields.Usable(i)) continue;
        switch (f.tag) {
            case MsgTime: m.time = static_cast<double>(f.unixTime); break;
            case MsgAuthor: m.author = Utf8Lossy(Bytes(f.text), f.text.size()); break;
            case MsgAuthorDisplay: m.authordisplayname = Utf8Lossy(Bytes(f.text), f.text.size()); break;
            case MsgChatName: partner = NameText(DbbDialogPartner(f.text, ownAccountName_)); break;
            case MsgBody: m.message = Utf8Lossy(Bytes(f.text), f.text.size()); break;
            default: break;
        }
    }
    m.dialogpartner = partner;
    m.acolour = colours_.ColourForName(m.author);
    m.dcolour = colours_.ColourForName(partner);
    m.ofs = ofs;
    m.source = source;
    pending_.push_back(std::move(m));
    if (pending_.size() % kLoaderBatch == 0) FlushMessages();
    return true;
}

void DbbImporter::ReadChatmsgDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset) {
    DbbReadCount = 0;
    if (record != nullptr) {
        // One carved record, at its absolute offset; the window does not
        // apply to carving. It waits in the queue with the others: the
        // carver writes the queue when it commits (FlushMessages).
        if (size > 0) ChatmsgRecord(record, size, offset, SourceName);
        DbbReadCount = 1;
        return;
    }

    Log("Processing " + path);
    DbbFile in(path);
    if (!in.IsOpen()) {
        ++FilesSkipped;
        Unreadable.push_back(path + " (" + in.Problem() + ")");
        Log("The .dbb import cannot open the message file " + path + ": " + in.Problem());
        return;
    }
    const int64_t fileSize = in.Size();
    if (fileSize <= 0) {
        NotePassedOver(path, "the file is empty");
        return;
    }
    const int32_t S = RecordSize(path, in, fileSize, true);
    if (S <= 0) {
        NotePassedOver(path, "its record size is unknown: neither its content nor its name gives it");
        return;
    }
    ++FilesRead;
    damaged_ = zeroed_ = 0;
    zeroedAt_ = -1;
    const std::string source = SourceName.empty() ? path : SourceName;
    const int64_t slots = (fileSize + S - 1) / S;  // a short last slot is read zero-filled
    int64_t first = 0, count = slots;

    if (window_.Start >= 0) {
        const int64_t fileStart = window_.Skipped;  // window index of this file's slot 0
        window_.Skipped += slots;
        const int64_t lo = std::max(window_.Start, fileStart);
        const int64_t hi = std::min(window_.Start + window_.Slots, fileStart + slots);
        if (lo >= hi) {
            if (fileStart + slots <= window_.Start)
                Log("\t\tSkipped parserecs " + IntToStrThousands(window_.Skipped) + " in file " + path);
            else
                Log("\t\tAlready processed " + IntToStrThousands(window_.Done) + " aborting ");
            return;
        }
        first = lo - fileStart;
        count = hi - lo;
        Log("\t\tRecs in file = " + IntToStrThousands(slots));
        Log("\t\tReading " + IntToStrThousands(window_.Slots) + " records from rec " + IntToStrThousands(first));
    }

    // Slots are read a batch at a time; a file smaller than a batch gets a
    // buffer of its own size.
    const int64_t batch = std::min<int64_t>(S >= 16384 ? 100 : 1000, count);
    std::vector<uint8_t> buf(static_cast<std::size_t>(batch * S));
    int64_t handled = 0, signedSlots = 0, offStride = 0;
    int64_t notRead = 0, errorAt = -1;
    int firstError = 0;
    while (handled < count) {
        const int64_t slot0 = first + handled;
        const int64_t inBatch = std::min(batch, count - handled);
        const int64_t fileOfs = slot0 * S;
        int error = 0;
        const int64_t got = Read(path, in, fileOfs, buf.data(), inBatch * S, error);
        // Slots read whole; at a read error the slot it met is not read and
        // the reading goes on after it; a file shorter than when it was
        // opened ends there. A last slot the file's end cuts is read with
        // the rest as zeros, and said.
        int64_t n = error != 0 ? got / S : std::min<int64_t>(inBatch, (got + S - 1) / S);
        bool shrunk = false;
        if (error == 0 && got < inBatch * S && fileOfs + got < fileSize) {
            n = got / S;
            shrunk = true;
        }
        std::fill(buf.begin() + (error != 0 || shrunk ? n * S : got), buf.end(), uint8_t{0});
        if (error == 0 && !shrunk && got % S != 0) NoteCutRecord(path, fileOfs + got / S * S, got % S, S);
        Show("Processing " + path + " @" + IntToStrThousands(fileOfs));
        for (int64_t k = 0; k < n; ++k) {
            if (HasDbbSignature(buf.data() + k * S, static_cast<std::size_t>(S))) ++signedSlots;
            offStride += static_cast<int64_t>(DbbSignatureOffsets(buf.data() + k * S, static_cast<std::size_t>(S), 1).size());
            ChatmsgRecord(buf.data() + k * S, S, fileOfs + k * S, source);
            ++DbbReadCount;
            if (window_.Start >= 0) ++window_.Done;
        }
        handled += n;
        if (error != 0) {
            ++notRead;
            ++handled;
            if (errorAt < 0) errorAt = fileOfs + got, firstError = error;
            if (window_.Start >= 0) ++window_.Done;
        } else if (shrunk || n == 0) {
            if (shrunk || handled < count) {
                notRead += count - handled;
                if (errorAt < 0) errorAt = fileOfs + got, firstError = 0;
            }
            break;
        }
    }
    if (notRead > 0) NoteReadInPart(path, errorAt, firstError, notRead, slots, fileSize);
    NoteDamagedRecords(path);
    NoteOffStride(path, offStride, S);
    FlushMessages();
    if (signedSlots == 0 && notRead == 0 && window_.Start < 0) {
        // Not one slot holds a record: no chat-message file of this size.
        --FilesRead;
        NotePassedOver(path, "no slot of " + IntToStrThousands(S) + " bytes holds a .dbb record");
        return;
    }
    Log("\t\tDone " + IntToStrThousands(DbbReadCount) + " records");
}

}  // namespace vt
