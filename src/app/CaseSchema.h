// The case database's layout: the tables a new case receives, the marker
// row, the columns of the messages bulk loader, and the upgrade that brings
// a case written by an earlier release up to date.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db.h"

namespace vt {

// One table of a new case, in creation order.
struct CaseTableDef {
    std::string Name;    // as the statement writes it
    std::string Create;  // the statement, executed as written
};

// The twelve tables in creation order: vantrelle, parts, Accounts, Contacts,
// Messages, Sms, Transfer, CallHistory, Chats, voicemail, decodedchatsync, Logs.
const std::vector<CaseTableDef>& CaseTableDefs();
// The statement that creates decodedchatsync (also run by the upgrade).
const std::string& ChatsyncCreateStatement();

// Field types of the bulk loader's columns.
enum class LoaderFieldType { Integer, String };
struct LoaderColumn {
    std::string Name;
    LoaderFieldType Type;
};
// The ten loader columns of Messages, in order.
const std::vector<LoaderColumn>& MessageLoaderColumns();

// The local wall-clock date and time written as Unix seconds (the local
// clock read as if it were UTC): what the marker row's created and updated hold.
int64_t LocalWallClockUnixSeconds();

// Executes the twelve CREATE statements in order.
void CreateCaseSchema(db::Connection& conn);
// Inserts the one marker row: version, created and updated (tz and dst NULL).
void InsertMarkerRow(db::Connection& conn, const std::string& banner);

// One column that earlier releases lacked.
struct UpgradeStep {
    std::string Table, Column, Type;
};
// The columns the upgrade adds, in order.
const std::vector<UpgradeStep>& UpgradeSteps();

// Whether the table has a column of that name (ASCII case-insensitive).
// False when the table does not exist.
bool TableHasColumn(db::Connection& conn, const std::string& table, const std::string& column);

// Makes sure decodedchatsync exists, then adds the column when the table
// lacks it. Never throws: a failure is logged with "AlterTable" and false
// comes back. True when the column was added.
bool AlterCaseTable(db::Connection& conn, const std::string& table, const std::string& column,
                    const std::string& type);
// Runs every upgrade step; returns the number of columns added.
int UpgradeCaseSchema(db::Connection& conn);

// The marker row as stored.
struct CaseMarker {
    std::string Version;
    int64_t Created = 0;
    int64_t Updated = 0;
    std::string Tz;  // "" when NULL
    int64_t Dst = 0; // NULL reads as 0
};
// The first marker row; nothing when the table is empty or missing.
std::optional<CaseMarker> ReadCaseMarker(db::Connection& conn);
// Stores the case time zone in the marker row (when there is one). Throws on
// failure (a case without the marker table).
void StoreCaseTimeZone(db::Connection& conn, const std::string& key, bool dst);

}  // namespace vt
