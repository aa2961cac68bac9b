// Import of the older Skype storage files (.dbb) into a case: one reader per
// record kind. In file mode a reader reads every record slot of one file;
// in single-record mode it decodes one record handed over by the carver.
// Table readers write rows through CaseRowWriter; the chat-message reader
// queues msgstruct records for the messages bulk loader.
//
// Every row keeps the offset of its record: the slot's offset in its file,
// or for a carved record its absolute offset in the evidence.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/DbbRecord.h"
#include "acquisition/msgstruct.h"
#include "platform/db.h"
#include "util/ParticipantColours.h"

namespace vt {

class CaseRowWriter;

// The limited-processing window of the chat-message reader ("/S"): with a
// start, only the chat-message record slots start .. start + Slots - 1 are
// read, counting the slots of the chat-message files in the order they are
// read; without one (start -1) every slot is read.
struct DbbMessageWindow {
    int64_t Start = -1;        // LimitedProcessingStart
    int64_t Done = 0;          // LimitedProcessingDone: slots handled in the window
    int64_t Skipped = 0;       // LimitedProcessingSkipped: slots of the files before this one
    int64_t Slots = 500000;    // size of one window
    void Reset(int64_t start) { Start = start, Done = 0, Skipped = 0; }
};

class DbbImporter {
public:
    // Writes into the case tables of conn; names colours in colours and
    // keeps the examined account's name in ownAccountName.
    DbbImporter(db::Connection& conn, ParticipantColours& colours, std::string& ownAccountName,
                std::vector<msgstruct>& pendingMessages, DbbMessageWindow& window);
    ~DbbImporter();
    DbbImporter(const DbbImporter&) = delete;
    DbbImporter& operator=(const DbbImporter&) = delete;

    // ---- hooks (each may stay empty) ----
    std::function<void(const std::string&)> LogLine;     // case history line
    std::function<void(const std::string&)> Status;      // status-bar text
    std::function<int64_t()> LoadMessages;               // write pendingMessages (the bulk loader)
    std::function<void()> BeforeMessages;                // after the table readers (commit, grids back)
    std::function<void()> AfterMessages;                 // after the chat-message files

    // The value stored in source of every row, chat messages included:
    // empty means the file's own path (file mode); the carver sets the
    // evidence's name.
    std::string SourceName;

    // Imports every .dbb file of folder (no sub-folders), each file once
    // however many names it has there. False when the folder cannot be read
    // or holds no .dbb file that could be read; a file that cannot be read
    // is logged, named in Unreadable and skipped.
    bool ImportFolder(const std::string& folder);

    // The readers. record null: file mode, path is read (size ignored);
    // otherwise the size bytes at record are one record found at offset.
    void ReadUserDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset);
    void ReadProfileDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset);
    void ReadChatDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset);
    void ReadCallmemberDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset);
    void ReadTransferDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset);
    void ReadSmsDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset);
    void ReadChatmsgDbb(const std::string& path, int32_t size, const uint8_t* record, int64_t offset);

    // Writes the queued chat messages (LoadMessages) and counts them. The
    // readers write the queue every 100 messages and at the end of a file;
    // a carver that hands over single records calls it when it commits and
    // at its end.
    void FlushMessages();

    // Records handled by the last reader call (DbbReadCount).
    int64_t DbbReadCount = 0;
    // Signed records passed over as damaged over the run (carved ones too),
    // and of them those whose fields behind the ones read are zeros: in a
    // carve only these count as damaged (a record of a kind the carver
    // does not read gives no field without being damaged).
    int64_t DamagedRecords = 0, ZeroedRecords = 0;
    // Rows written and refused per case table, files skipped.
    std::map<std::string, int64_t> Written, Failed;
    int64_t FilesRead = 0, FilesSkipped = 0;
    // The files that could not be opened, each as "path (why)".
    std::vector<std::string> Unreadable;
    // The files whose reading failed part-way (a read error, the file
    // shorter than when it was opened), each as "path (where, why, the
    // records not read)".
    std::vector<std::string> ReadInPart;
    // The files passed over whole for what they hold (empty, no record
    // size, no slot holding a record), each as "path (why)".
    std::vector<std::string> PassedOver;
    // "N files could not be read: path (why), ...; N files were passed over
    // whole: ...; N files were read in part: ..." ("" when every file was
    // read whole).
    std::string IncompleteText() const;
    // What was read but is told all the same: a file cut inside its last
    // record (read with the rest as zeros), a name passed over as a link
    // that leads out of the folder or cannot be followed.
    std::vector<std::string> Warnings;
    // The warnings joined by "; " ("" when there is none).
    std::string WarningText() const;

    // One read of a .dbb file: up to n bytes at offset, error set to the
    // errno of a read that failed before n bytes (0 at the end of the file).
    // Tests replace it to make reads fail.
    std::function<int64_t(const std::string& path, DbbFile& file, int64_t offset, uint8_t* buffer, int64_t n,
                          int& error)>
        ReadFile;

    DbbFieldTable Fields;  // the field table of the record being read

private:
    using RecordFn = void (DbbImporter::*)(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source);
    // The frame of the table readers: every slot of the file (file mode) or
    // the one record given.
    void ReadSlots(const std::string& path, int32_t size, const uint8_t* record, int64_t offset, RecordFn fn,
                   bool needLength);
    void UserRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source);
    void ProfileRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source);
    void PersonRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source, bool profile);
    void ChatRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source);
    void CallmemberRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source);
    void TransferRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source);
    void SmsRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source);
    bool ChatmsgRecord(const uint8_t* rec, int32_t size, int64_t ofs, const std::string& source);
    void Store(CaseRowWriter& w, const std::vector<db::Value>& row, const char* reader, int64_t ofs);
    void Log(const std::string& text);
    int64_t Read(const std::string& path, DbbFile& file, int64_t offset, uint8_t* buffer, int64_t n, int& error);
    // The reading of path failed part-way: error (0: the file ended at
    // byte at, short of the fileSize bytes it held when opened) at byte at,
    // notRead of its slots records not read.
    void NoteReadInPart(const std::string& path, int64_t at, int error, int64_t notRead, int64_t slots,
                        int64_t fileSize);
    // path ends inside the record at ofs, which holds have of its size bytes.
    void NoteCutRecord(const std::string& path, int64_t ofs, int64_t have, int32_t size);
    // Signed records of the file being read passed over as damaged: no
    // field of them could be read, or zeros stand behind the fields read
    // where their length field says fields are (the first at zeroedAt_).
    int64_t damaged_ = 0, zeroed_ = 0, zeroedAt_ = -1;
    bool NoFieldRead() const;
    // The record just scored is damaged (either way): counted, not stored.
    bool PassOverDamaged(const uint8_t* rec, int32_t size, int64_t ofs);
    // The file's damaged records are told (ReadInPart); the counts start again.
    void NoteDamagedRecords(const std::string& path);
    // Signed records found inside the slots of a file (off its record size)
    // were not read: the file was read in part.
    void NoteOffStride(const std::string& path, int64_t offStride, int32_t size);
    // path is passed over whole for why: named and counted (PassedOver).
    void NotePassedOver(const std::string& path, const std::string& why);
    // The record size of a file: from its content, else from its name (a
    // file whose first slot is empty); 0 when neither tells it. A size that
    // leaves a record's signature (in the first MiB) off its slots gives way
    // to the one that places them all, with a warning.
    int32_t RecordSize(const std::string& path, DbbFile& in, int64_t fileSize, bool nameFirst);
    // Tells a warning on standard error (the log's warnings) and in the case history.
    void Warn(const std::string& text);
    void Show(const std::string& text);
    // The writer of a case table, made on first use and kept (its INSERT is
    // prepared once for every record of the run).
    CaseRowWriter& Writer(const std::string& table, const std::vector<std::string>& columns);
    std::map<std::string, std::unique_ptr<CaseRowWriter>> writers_;

    db::Connection& conn_;
    ParticipantColours& colours_;
    std::string& ownAccountName_;
    std::vector<msgstruct>& pending_;
    DbbMessageWindow& window_;
};

// Texts of the record values.
std::string DbbTransferStatusText(int32_t code);
std::string DbbTransferDirectionText(int32_t code);
std::string DbbCallTypeText(int32_t code);
std::string DbbCallStatusText(int32_t code);
// Call duration bytes lo, hi (hi signed) as seconds.
int32_t DbbCallDurationSeconds(uint8_t lo, uint8_t hi);
// Seconds as "hh:mm:ss" (hours may pass 24).
std::string DbbDurationText(int64_t seconds);
// A decimal integer text (blanks around it and a sign allowed); false when
// the text is no such number or does not fit 64 bits.
bool ParseDbbInteger(const std::string& text, int64_t& value);
// The dialog partner of a chat name "first/$second;...": the second name
// when the first is ownAccount, otherwise the first.
std::string DbbDialogPartner(const std::string& chatName, const std::string& ownAccount);

}  // namespace vt
