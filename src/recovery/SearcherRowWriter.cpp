// The engine's row writer: the cached INSERT of each table's working copy and
// the row handed over by a decoder bound to it with the program-added columns
// (where it was found, its label), copies of live rows told by their
// fingerprint as they are written (recovery/LiveRowCopies.h).
#include <exception>
#include <string>

#include "platform/Log.h"
#include "platform/db.h"
#include "recovery/FieldText.h"
#include "recovery/LiveRowCopies.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"
#include "util/Zavivevu.h"

namespace vt {

db::Statement& Searcher::InsertFor(TsqlTable* table, TDb* db, int variant) {
    auto& slot = Inserts[table];
    if (!slot) {
        slot = std::make_unique<InsertCache>();
        for (const auto& c : table->Columns)
            if (UpperAscii(c->Name) == "OXRECNO") slot->OwnOxColumns = true;
        slot->Columns = static_cast<int32_t>(table->Columns.size());
    }
    auto& stmt = slot->Stmt[variant];
    if (!stmt) {
        std::string cols, marks;
        for (const auto& c : table->Columns) {
            cols += (cols.empty() ? "" : ", ") + db::QuoteIdent(c->Name);
            marks += marks.empty() ? "?" : ", ?";
        }
        if (!slot->OwnOxColumns) {
            const bool recovery = variant & 1, sideFile = variant & 2;
            const char* extra = recovery ? ", oxrecno, oxcmd5, oxIsLive, oxSource, oxPage" : ", oxrecno, oxcmd5, oxIsLive";
            cols += extra;
            marks += recovery ? ", ?, ?, ?, ?, ?" : ", ?, ?, ?";
            if (sideFile) {
                cols += ", oxSalt, oxCommit";
                marks += ", ?, ?";
            }
            if (recovery) {
                cols += ", oxoffset, oxlen";
                marks += ", ?, ?";
            }
        }
        stmt = std::make_unique<db::Statement>(*db->Connection,
                                               "INSERT OR IGNORE INTO " + db::QuoteIdent(table->Name) + " (" + cols +
                                                   ") values (" + marks + ")");
    }
    return *stmt;
}

std::string Searcher::InsertLiteral(const PendingField& f) const {
    switch (f.Kind) {
        case 0: return "NULL";
        case 1: return std::to_string(f.Integer);
        case 7: return FormatReal(f.Real);
        case 12: {
            static const char hex[] = "0123456789ABCDEF";
            std::string out = "X'";
            for (int64_t i = 0; i < f.Length && f.Bytes; ++i) {
                out += hex[f.Bytes[i] >> 4];
                out += hex[f.Bytes[i] & 15];
            }
            return out + "'";
        }
        default: return "'" + SQLiteify3(f.Text) + "'";
    }
}

void Searcher::DescribeInsert(const TsqlTable* table, const std::vector<PendingField>& values, int32_t fields) {
    InsertColumns.clear();
    InsertValues.clear();
    for (int32_t i = 0; i < fields && i < static_cast<int32_t>(values.size()); ++i) {
        const PendingField& f = values[i];
        if (f.Kind == 0) continue;
        InsertColumns += (InsertColumns.empty() ? "" : ", ") + table->Columns[f.Column]->Name;
        InsertValues += (InsertValues.empty() ? "" : ", ") + InsertLiteral(f);
    }
}

bool Searcher::WriteRow(const RowBatch& batch, const HandedRow& row) {
    TDb* db = row.Db;
    if (row.Variant < 0) {
        db->IncErrorCount();
        return false;
    }
    TsqlTable* table = row.Table;
    // The model may have been switched off since the row was decoded.
    if (!db->Active) return false;
    const int32_t columnCount = static_cast<int32_t>(row.ValueCount);
    const HandedValue* values = batch.Values.data() + row.FirstValue;
    if (row.NullLost) {
        CountRefused(batch, row);
        ++RowsAdded;
        return true;
    }
    const std::string& source = batch.Labels[row.Label].first;
    const std::string& liveness = batch.Labels[row.Label].second;
    const int variant = row.Variant;
    db::Statement* stmt = nullptr;
    try {
        // Rows come in runs of one table: the last statement is kept at hand.
        if (table != LastInsertTable || variant != LastInsertVariant || !LastInsert) {
            LastInsert = &InsertFor(table, db, variant);
            LastInsertOwnOx = Inserts.find(table)->second->OwnOxColumns;
            LastInsertTable = table;
            LastInsertVariant = variant;
        }
        stmt = LastInsert;
        const bool ownOxColumns = LastInsertOwnOx;
        // Copies of live rows a value fingerprint tells: rows that know their
        // key column (a byte copy of a live cell came labelled).
        static const std::string liveText = "True", copyLabel = LiveRowCopySource;
        const bool live = liveness == liveText;
        int32_t copyKey = -1;
        static const std::string lost = "-Partial";
        bool partial = false;
        if (Copies && (variant & 1) && !ownOxColumns && (live || source != copyLabel)) {
            copyKey = Copies->KeyColumn(*table);
            if (copyKey >= 0 && !live) {
                bool keyKnown = false;
                if (copyKey == LiveRowCopies::kWholeRow) {
                    // A partial row equal to a live row in every value is
                    // that row's copy too, though the bytes it lost cannot
                    // be compared (its label says so).
                    partial = source.find(lost) != std::string::npos;
                    keyKnown = true;
                } else {
                    for (int32_t i = 0; i < columnCount; ++i)
                        if (values[i].Column == copyKey) keyKnown = values[i].Kind != 0;
                }
                if (!keyKnown) copyKey = -1;
            }
        }
        const bool copy = copyKey >= 0 && !live && Copies->IsKnownCopy(*table, row.Fingerprint);
        // Every parameter is bound afresh below: no need to clear them.
        stmt->Rewind();
        for (int32_t i = 0; i < columnCount; ++i) {
            const HandedValue& f = values[i];
            const int idx = f.Column + 1;
            const char* bytes = batch.Bytes.data() + f.At;
            switch (f.Kind) {
                // A copy of a live row reads as the live row does: an
                // integer of a REAL column as a real.
                case 1:
                    if (copy && table->Columns[f.Column]->ReadsAsReal)
                        stmt->Bind(idx, static_cast<double>(f.Integer));
                    else
                        stmt->Bind(idx, f.Integer);
                    break;
                case 7: stmt->Bind(idx, f.Real); break;
                // The values stay put until the row is stepped.
                case 12: stmt->BindBlobStatic(idx, bytes, static_cast<size_t>(f.Length)); break;
                case 13: stmt->BindStatic(idx, std::string_view(bytes, static_cast<size_t>(f.Length))); break;
                default: stmt->BindNull(idx); break;
            }
        }
        int b = columnCount + 1;
        if (!ownOxColumns) {
            stmt->Bind(b++, RowsAdded);
            stmt->BindStatic(b++, std::string_view(row.Digest, 32));
            stmt->BindStatic(b++, liveness);
            if (variant & 1) {
                if (LastSource != source || LastLiveness != liveness || LastShowProgress != ShowProgress) {
                    LastSource = source;
                    LastLiveness = liveness;
                    LastShowProgress = ShowProgress;
                    // A copy of a live row keeps its own label; a row whose bytes
                    // fit several tables names them, one whose overflow pages
                    // another record could have taken says so.
                    const bool tail = !source.empty() && source.back() == kTailDoubtMark;
                    std::string_view named(source.data(), source.size() - (tail ? 1 : 0));
                    // A live row whose last fields ran past its record.
                    std::string liveDoubt;
                    if (const size_t past = named.find(kLiveDoubtMark); past != std::string::npos) {
                        liveDoubt = LiveRowInPartDoubt(std::string(named.substr(past + 1)));
                        named = named.substr(0, past);
                    }
                    const size_t mark = named.find(kTableDoubtMark);
                    // The fields whose last bytes a later write may have taken.
                    const size_t fieldMark = named.substr(0, mark).find(kFieldDoubtMark);
                    SourceText = std::string(named.substr(0, std::min(mark, fieldMark)));
                    std::string doubt = tail ? "overflow pages uncertain" : "";
                    if (fieldMark != std::string::npos)
                        doubt += (doubt.empty() ? "" : ", ") + std::string("field uncertain: ") +
                                 std::string(named.substr(fieldMark + 1, mark == std::string::npos ? mark : mark - fieldMark - 1));
                    if (mark != std::string::npos)
                        doubt += (doubt.empty() ? "" : ", ") + std::string("table uncertain: ") +
                                 std::string(named.substr(mark + 1));
                    if (source != LiveRowCopySource && ShowProgress)
                        SourceText += UpperAscii(liveness) == "TRUE"
                                          ? (liveDoubt.empty() ? " (Live)" : " (Live, " + liveDoubt + ")")
                                          : " (Not Live" + (doubt.empty() ? "" : ", " + doubt) + ")";
                    else if (source != LiveRowCopySource && !(doubt.empty() && liveDoubt.empty()))
                        SourceText += " (" + (liveDoubt.empty() ? doubt : liveDoubt) + ")";
                }
                if (copy)
                    stmt->BindStatic(b++, partial ? LiveRowPartialCopySource : LiveRowCopySource);
                else
                    stmt->BindStatic(b++, SourceText);
                stmt->Bind(b++, row.PageNumber);
            }
            if (variant & 2) {
                stmt->Bind(b++, row.Salt);
                stmt->Bind(b++, row.Commit);
            }
            if (variant & 1) {
                stmt->Bind(b++, row.Offset);
                stmt->Bind(b++, row.Length);
            }
        }
        stmt->Step();
        // A record already written from the same bytes is ignored by the
        // working table: only rows it took count.
        const bool taken = db->Connection->Changes() > 0;
        if (taken) {
            ++RowsWritten;
            if (live) {
                ++table->LiveRowsWritten;
                if (row.LiveInPart) NoteLiveRowInPart(*table, row.Rowid, source);
            }
        }
        if (copyKey >= 0 && !copy && taken)
            Copies->Written(*table, live, live ? 0 : db->Connection->LastInsertRowid(), row.Fingerprint);
    } catch (const db::Error& e) {
        // The statement failed in the database: logged as the model logs
        // its failing queries, and counted like any row handed over.
        ++db->QueryFailures;
        if (db->QueryFailures < db->QueryLogLimit) {
            Log::Exception("A recovered row could not be written: " + (stmt ? stmt->Sql() : "INSERT OR IGNORE INTO " + table->QuotedName()), e);
            Log::Send("DB=" + (db->Connection ? db->Connection->Path() : std::string()));
        }
    } catch (const std::exception& e) {
        std::vector<PendingField> fields(static_cast<size_t>(columnCount));
        for (int32_t i = 0; i < columnCount; ++i) {
            const HandedValue& v = values[i];
            PendingField& f = fields[static_cast<size_t>(i)];
            f.Column = v.Column;
            f.Kind = v.Kind;
            f.Integer = v.Integer;
            f.Real = v.Real;
            f.Text.assign(batch.Bytes.data() + v.At, static_cast<size_t>(v.Length));
            if (v.Kind == 12) {
                f.Bytes = reinterpret_cast<const uint8_t*>(batch.Bytes.data() + v.At);
                f.Length = v.Length;
            }
        }
        DescribeInsert(table, fields, columnCount);
        Log::Exception("A recovered row could not be written to the case and is passed over; offset " + IntToStrThousands(row.PageOffset) + "  " +
                           (stmt ? stmt->Sql() : std::string()),
                       e);
        db->IncErrorCount();
        Log::Send(db->SourceName);
        Log::Send(InsertColumns);
        Log::Send(InsertValues);
        if (stmt) stmt->Reset();
        return false;
    }
    if (stmt) stmt->Rewind();
    ++RowsAdded;
    return true;
}

std::string LiveRowInPartDoubt(const std::string& marked) {
    const bool shortFields = !marked.empty() && marked.front() == kLiveFieldsShort;
    const std::string fields = marked.empty() ? marked : marked.substr(1);
    return (shortFields ? "in doubt: its fields end before the record does, and its last field " + fields +
                              " is left empty"
                        : "in doubt: its field(s) " + fields + " run past the record and are left empty") +
           "; the record's header is damaged, so the fields read may hold other fields' bytes";
}

void Searcher::NoteLiveRowInPart(const TsqlTable& table, int64_t rowid, const std::string& source) {
    LiveRowsInPart& rows = LiveInPartByTable[table.Name];
    ++rows.Rows;
    if (rows.Named.size() >= kLiveRowsInPartNamed) return;
    const size_t past = source.find(kLiveDoubtMark);
    rows.Named.emplace_back(rowid, past == std::string::npos || past + 2 > source.size() ? std::string()
                                                                                        : source.substr(past + 2));
}

std::string LiveRowsInPartText(const std::string& table, const std::string& file, const Searcher::LiveRowsInPart& rows) {
    std::string named;
    for (const auto& [rowid, fields] : rows.Named)
        named += (named.empty() ? "" : "; ") + std::string("rowid ") + std::to_string(rowid) + ": " + fields;
    const int64_t more = rows.Rows - static_cast<int64_t>(rows.Named.size());
    if (more > 0) named += "; and " + std::to_string(more) + " more, each row's source naming the fields it lacks";
    return std::to_string(rows.Rows) + " live row(s) of " + table + " in " + file +
           " are read in part: their record's header is damaged (its fields end past the record, or before its "
           "end), and the fields SQLite cannot give are left empty (" + named + ")";
}

// A row whose field lost leaves a NULL where every live row of its table
// holds a value: not written, counted once however many pages hold its
// record (the same values of the same table are one row).
void Searcher::CountRefused(const RowBatch& batch, const HandedRow& row) {
    std::string key(reinterpret_cast<const char*>(&row.Table), sizeof row.Table);
    for (uint32_t i = 0; i < row.ValueCount; ++i) {
        const HandedValue& v = batch.Values[row.FirstValue + i];
        key += static_cast<char>(v.Kind);
        switch (v.Kind) {
            case 0: break;
            case 1: key.append(reinterpret_cast<const char*>(&v.Integer), sizeof v.Integer); break;
            case 7: key.append(reinterpret_cast<const char*>(&v.Real), sizeof v.Real); break;
            default:
                key.append(reinterpret_cast<const char*>(&v.Length), sizeof v.Length);
                key.append(batch.Bytes.data() + v.At, static_cast<size_t>(v.Length));
                break;
        }
    }
    if (!RefusedRows.insert(std::move(key)).second) return;
    ++RowsRefused;
    ++RefusedByTable[row.Table->Name];
}

std::string Searcher::RowsRefusedText() const {
    if (RowsRefused <= 0) return {};
    std::string byTable;
    for (const auto& [name, n] : RefusedByTable) byTable += (byTable.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return std::to_string(RowsRefused) +
           " recovered rows were not written: they hold a NULL (a field the record no longer gives) in a "
           "column every live row of their table fills (" + byTable + ")";
}

}  // namespace vt
