// The Skype main.db importers: nine importers, each reading one Skype table
// and appending rows to one case table, run by ImportMainDb in a fixed
// order (contacts, accounts, chats, participants, messages, SMS, transfers,
// call history, voicemail). The source is a main.db opened read-only and
// immutable, or the working database of a recovery (then oxoffset and
// oxSource fill ofs and source).
//
// Each importer writes in transactions of its own (messages one per page of
// 10000 rows); when it fails as a whole its rows are taken out again and the
// failure is reported, and the next importer runs. A table the source lacks
// gives one warning and no rows; a column the source lacks reads as NULL
// with one warning.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/CaseRowWriter.h"
#include "platform/db.h"
#include "util/ParticipantColours.h"

namespace vt {

// The participant rows of a source as the import reads them, the one
// reading every table derived from them is built from (the participant
// lists, a message's dialog partner): every row SQLite gives of the table,
// each rowid once, in rowid order. Where the reading met damage or keys out
// of order, a row SQLite's scan gives but its look-up by that rowid does
// not find (the scan was led astray, as a damaged interior page leads it
// into another table's leaf, whose records then read as participants) is
// left out and counted.
struct ParticipantRows {
    struct Row {
        db::Value Convo;     // as stored
        db::Value Identity;  // as stored (NULL where the table has no identity)
        int64_t ConvoId = 0;       // as SQLite reads it as an integer
        std::string IdentityText;  // as SQLite reads it as text
    };
    std::vector<Row> Rows;
    bool HasIdentity = false;
    int64_t LeftOut = 0;  // rows left out as not found by their rowid
    // What could not be read and what was left out, for the examiner ("" none).
    std::string NotRead;
};
// filter: fixed SQL condition of the caller ("" none), never evidence.
// Throws db::Error when the table cannot be read at all.
std::shared_ptr<const ParticipantRows> ReadParticipantRows(db::Connection& source, bool hasIdentity,
                                                           const std::string& filter);

struct SkypeImportContext {
    SkypeImportContext(db::Connection& source, db::Connection& caseConn, ParticipantColours& colours)
        : Source(source), Case(caseConn), Colours(colours) {}
    db::Connection& Source;
    db::Connection& Case;
    ParticipantColours& Colours;
    bool HasOxColumns = false;
    // Status panel 0, the progress bar (maximum < 0: unchanged) and the
    // case's own log (TForm1::LogLine). Each may be empty.
    std::function<void(const std::string&)> Status;
    std::function<void(int64_t position, int64_t maximum)> Progress;
    std::function<void(const std::string&)> LogLine;
    // Rows of messages read per page (and per transaction).
    int64_t MessagePageRows = 10000;
    // The participant rows read by BuildParticipantList, for the importers
    // after it (none: each reads them itself, the same way).
    std::shared_ptr<const ParticipantRows> Participants;

    void Say(const std::string& text) const;
    void Show(const std::string& text) const { if (Status) Status(text); }
};

struct SkypeImportResult {
    std::string Importer;    // "TForm1::ImportContacts"
    std::string CaseTable;   // "Contacts"
    std::string SourceTable; // "contacts": the source table its rows come from ("" none)
    int64_t Rows = 0;        // rows written
    int64_t FailedRows = 0;  // rows the case refused or that could not be decoded
    bool Missing = false;    // the source has no such table
    bool Failed = false;     // the importer failed as a whole; its rows were taken out
    std::string Error;
    // Rows SQLite could not read through (damaged pages), the rest read on
    // past them: "the rows of messages between rowid ... could not be read
    // (...)"; "" when the table was read whole.
    std::string NotRead;
};

SkypeImportResult ImportContacts(SkypeImportContext& ctx);
SkypeImportResult ImportAccounts(SkypeImportContext& ctx);
SkypeImportResult ImportChats(SkypeImportContext& ctx);
SkypeImportResult BuildParticipantList(SkypeImportContext& ctx);
SkypeImportResult ImportMessages(SkypeImportContext& ctx);
SkypeImportResult ImportSms(SkypeImportContext& ctx);
SkypeImportResult ImportTransfers(SkypeImportContext& ctx);
SkypeImportResult ImportCallHistory(SkypeImportContext& ctx);
SkypeImportResult ImportVoicemail(SkypeImportContext& ctx);

// All nine in order. Never throws; the results in the same order.
std::vector<SkypeImportResult> ImportMainDb(SkypeImportContext& ctx);

// After a row failed (e): returns when the row alone is passed over; throws
// when the case cannot be written (no later row would fare better) or
// SQLite ended the case's transaction itself (disk full, I/O).
void PassOverRowOrThrow(const std::exception& e, const db::Connection& caseConn);

// ---- texts and conversions, as data ----

// Messages.Type from the source type, author, identities, sending status and reason.
std::string MessageTypeText(int64_t type, const std::string& author, const std::string& identities,
                            int64_t sendingStatus, const std::string& reason);
std::string CallTypeText(int64_t type);
std::string CallStatusText(int64_t status);
// The transfer status text; empty when the status has none (stored NULL).
std::string TransferStatusText(int64_t status);
std::string TransferDirectionText(int64_t type);
// "hh:mm:ss" ("%02i:%02i:%02i"; hours above 99 take more digits).
std::string CallDurationText(int64_t seconds);
// The profile time zone (seconds, one day added) as "+60 minutes"; "" for 0.
std::string ProfileTimeZoneText(int64_t value);
// A transfer size text as a 64-bit number; nothing for NULL, empty or not a number.
bool ParseTransferSize(const db::Value& v, int64_t& out);
// Whether the bytes (an avatar without its first byte) start like a picture
// (JPEG, PNG, GIF, BMP, TIFF, WebP).
bool LooksLikePicture(const uint8_t* p, size_t n);

// Contacts and accounts share their columns and their colour and time-zone
// values.
std::vector<ColumnMap> ProfileColumns(bool contact);
void FillProfile(CaseRowMapping& row, ParticipantColours& colours);

// ---- the shared loop of the importers that copy one table ----

struct TableImportSpec {
    const char* Importer;     // "TForm1::ImportSms"
    const char* SourceTable;  // "smses"
    const char* CaseTable;    // "Sms"
    const char* LogText;      // "Processing SMS"
    const char* StatusText;   // "Loading SMS messages "
    // The log line of a failure of the whole importer, followed by the row
    // count ("Error decoding voicemail, rec = "); empty: the importer's name.
    const char* WholeFailure;
    std::vector<ColumnMap> Columns;
    std::vector<std::string> ReadAlso;
    // The row-failure log line for row number count.
    std::function<std::string(int64_t count)> RowFailure;
};
// Computes the row's derived columns; throws to fail the row.
using RowFiller = std::function<void(CaseRowMapping& row)>;
SkypeImportResult RunTableImport(SkypeImportContext& ctx, const TableImportSpec& spec, const RowFiller& fill);

}  // namespace vt
