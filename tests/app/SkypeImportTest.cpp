// The Skype importers on small hand-made sources and an empty case: the
// mapping of each table, the layouts that lack tables or columns, the
// decisions on bad values, paging in rowid order and the undo of an
// importer that fails as a whole.
#include <gtest/gtest.h>

#include "acquisition/SkypeImport.h"
#include "app/CaseSchema.h"
#include "platform/Log.h"

using namespace vt;

namespace {

// An empty case and a source both in memory, joined by the importer context, with a log capture
// that lasts as long as the bench.
struct ImportBench {
    db::Connection Source, Case;
    ParticipantColours Colours;
    // Declared after Source, Case and Colours because members are built in declaration order, and
    // the context binds all three.
    SkypeImportContext Ctx{Source, Case, Colours};
    Log::Capture Cap;

    ImportBench() {
        // Each test builds its own source tables through Src; only the case gets the full schema.
        Source.OpenReadWrite(":memory:");
        Case.OpenReadWrite(":memory:");
        CreateCaseSchema(Case);
    }
    void Src(const std::string& sql) { Source.Exec(sql); }
    db::Value CaseValue(const std::string& sql) { return Case.Scalar(sql); }
    int64_t CaseInt(const std::string& sql) {
        const db::Value v = Case.Scalar(sql);
        // A NULL or text result becomes -999, so it fails any comparison with a real integer or
        // colour.
        return std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : -999;
    }
    // Integers come back as "int:" plus the number and NULL as "<NULL>", so a check tells a stored
    // integer from the same digits stored as text.
    std::string CaseText(const std::string& sql) {
        const db::Value v = Case.Scalar(sql);
        if (std::holds_alternative<db::Null>(v)) return "<NULL>";
        if (const auto* i = std::get_if<int64_t>(&v)) return "int:" + std::to_string(*i);
        if (const auto* s = std::get_if<std::string>(&v)) return *s;
        return "<other>";
    }
    // Counts only warning entries whose text holds the fragment; the one-per-missing-piece checks
    // rely on this count.
    int Warnings(const std::string& fragment) {
        int n = 0;
        for (const LogEntry& e : Cap.Entries())
            if (e.Kind == LogKind::Warning && e.Text.find(fragment) != std::string::npos) ++n;
        return n;
    }
};

// The profile columns shared by the Contacts and Accounts source tables; tests append their own
// extra columns.
const char* const kProfile =
    "id INTEGER PRIMARY KEY, skypename TEXT, fullname TEXT, languages TEXT, country TEXT, mood_text TEXT, "
    "birthday INTEGER, timezone INTEGER, displayname TEXT, lastonline_timestamp INTEGER, lastused_timestamp "
    "INTEGER, avatar_timestamp INTEGER, province TEXT, city TEXT, phone_home TEXT, phone_office TEXT, "
    "phone_mobile TEXT, homepage TEXT, about TEXT, profile_timestamp INTEGER, avatar_image BLOB";

}  // namespace

TEST(SkypeImport, ContactsAndAccountsNameColoursKeepPhonesAndWholePictures) {
    ImportBench b;
    b.Src(std::string("CREATE TABLE Contacts (") + kProfile +
          ", isblocked INTEGER, assigned_phone1 TEXT, assigned_phone1_label TEXT, assigned_phone2 TEXT, "
          "assigned_phone2_label TEXT, assigned_phone3 TEXT, assigned_phone3_label TEXT)");
    b.Src(std::string("CREATE TABLE Accounts (") + kProfile + ")");
    // A picture of 100000 bytes after the one-byte prefix, one that is not a
    // picture, none; the same name twice.
    b.Src("INSERT INTO Contacts (id, skypename, timezone, phone_home, phone_mobile, avatar_image) VALUES "
          "(1, 'alice', 90000, '+34600123456', '0123', X'00FFD8FF' || zeroblob(99996)),"
          "(2, 'bob', 68400, NULL, NULL, X'006E6F7420612070696374757265'),"
          "(3, 'alice', NULL, NULL, NULL, NULL)");
    b.Src("INSERT INTO Accounts (id, skypename, timezone, avatar_image) VALUES "
          "(1, 'me', 86340, X'00010203040506070809'), (2, 'bob', 0, X'')");
    // Contacts are imported before accounts, which fixes the colour entry indices checked below.
    ASSERT_FALSE(ImportContacts(b.Ctx).Failed);
    ASSERT_FALSE(ImportAccounts(b.Ctx).Failed);

    // Entries in import order: contacts 0..2, then the accounts 3 and 4.
    ASSERT_EQ(b.Colours.Count(), 5);
    // Every imported row gets its own entry, so the duplicate names alice and bob each appear
    // twice.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Colours.Name(i), (std::vector<std::string>{"alice", "bob", "alice", "me", "bob"}[i]));
    // The second alice row keeps its own entry, index 2, not the first alice's colour.
    EXPECT_EQ(b.CaseInt("select colour from Contacts where id = 3"), ParticipantColours::EntryColour(2));
    EXPECT_EQ(b.CaseInt("select colour from Accounts where id = 2"), ParticipantColours::EntryColour(4));
    // A lookup by name ignores case and gives the first matching entry.
    EXPECT_EQ(b.Colours.ColourForName("ALICE"), ParticipantColours::EntryColour(0));

    EXPECT_EQ(b.CaseText("select phonehome from Contacts where id = 1"), "+34600123456");
    EXPECT_EQ(b.CaseText("select phonemobile from Contacts where id = 1"), "0123");
    // The stored timezone is seconds offset by 86400: 90000 - 86400 = 3600 s gives +60 minutes,
    // and 68400 - 86400 = -18000 s gives -300 minutes.
    EXPECT_EQ(b.CaseText("select timezone from Contacts where id = 1"), "+60 minutes");
    EXPECT_EQ(b.CaseText("select timezone from Contacts where id = 2"), "-300 minutes");
    EXPECT_EQ(b.CaseText("select timezone from Contacts where id = 3"), "");
    EXPECT_EQ(b.CaseText("select tag from Contacts where id = 1"), "int:0");

    EXPECT_EQ(b.CaseInt("select hasimage from Contacts where id = 1"), 1);
    // The one-byte prefix is dropped: 100000 bytes in the source leave 99999 in the case, starting
    // FFD8FF.
    EXPECT_EQ(b.CaseInt("select length(image) from Contacts where id = 1"), 99999);
    EXPECT_EQ(b.CaseText("select hex(substr(image, 1, 3)) from Contacts where id = 1"), "FFD8FF");
    // Bytes that are not a picture leave both hasimage and image NULL, while a NULL picture gives
    // hasimage 0.
    EXPECT_EQ(b.CaseText("select hasimage from Contacts where id = 2"), "<NULL>");
    EXPECT_EQ(b.CaseText("select image from Contacts where id = 2"), "<NULL>");
    EXPECT_EQ(b.CaseInt("select hasimage from Contacts where id = 3"), 0);

    // An account picture keeps the bytes after the prefix even though they lack the FFD8FF start
    // the contact's picture has.
    EXPECT_EQ(b.CaseInt("select length(image) from Accounts where id = 1"), 9);
    EXPECT_EQ(b.CaseText("select hex(image) from Accounts where id = 1"), "010203040506070809");
    // An empty blob still counts as a picture, with an image of length zero.
    EXPECT_EQ(b.CaseInt("select hasimage from Accounts where id = 2"), 1);
    EXPECT_EQ(b.CaseInt("select length(image) from Accounts where id = 2"), 0);
    // 86340 - 86400 = -60 s, shown as -1 minutes.
    EXPECT_EQ(b.CaseText("select timezone from Accounts where id = 1"), "-1 minutes");
}

TEST(SkypeImport, AnOlderLayoutImportsWhatItHasWithOneWarningPerMissingPiece) {
    ImportBench b;
    // Contacts without isblocked and the assigned phones; no participants,
    // SMS, transfers, calls or voicemail at all.
    b.Src(std::string("CREATE TABLE Contacts (") + kProfile + ")");
    b.Src(std::string("CREATE TABLE Accounts (") + kProfile + ")");
    b.Src("CREATE TABLE Chats (id INTEGER PRIMARY KEY, timestamp INTEGER, dialog_partner TEXT)");
    b.Src("CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, author TEXT, timestamp INTEGER, "
          "type INTEGER, body_xml TEXT)");
    b.Src("INSERT INTO Contacts (id, skypename) VALUES (1, 'alice'), (2, 'bob')");
    b.Src("INSERT INTO Accounts (id, skypename) VALUES (1, 'me')");
    b.Src("INSERT INTO Chats VALUES (1, 100, 'alice')");
    b.Src("INSERT INTO Messages VALUES (1, 1, 'me', 1370000000, 61, 'hi')");
    // Runs all the importers in turn; missing tables or columns must not make any of them fail.
    const std::vector<SkypeImportResult> r = ImportMainDb(b.Ctx);
    ASSERT_EQ(r.size(), 9u);
    for (const SkypeImportResult& x : r) EXPECT_FALSE(x.Failed) << x.Importer << " " << x.Error;
    EXPECT_EQ(b.CaseInt("select count(*) from Contacts"), 2);
    EXPECT_EQ(b.CaseInt("select count(*) from Messages"), 1);
    EXPECT_EQ(b.CaseText("select assignedphone3label from Contacts where id = 1"), "<NULL>");
    // Each absent table is warned about exactly once.
    for (const char* t : {"participants", "smses", "transfers", "CallMembers", "voicemails"})
        EXPECT_EQ(b.Warnings(std::string("no table ") + t + " "), 1) << t;
    EXPECT_EQ(b.Warnings("has no column assigned_phone3_label"), 1);
    EXPECT_EQ(b.Warnings("has no column isblocked"), 1);
    EXPECT_EQ(b.Warnings("has no column FRIENDLYNAME"), 1);
    // The five results expected Missing, at indices 3 and 5 to 8, match the five tables the source
    // lacks.
    for (size_t i : {3u, 5u, 6u, 7u, 8u}) EXPECT_TRUE(r[i].Missing) << r[i].Importer;
}

TEST(SkypeImport, MessagesPageByRowidOnceEachWithTextsPartnersAndColours) {
    ImportBench b;
    // Three rows per page makes seven messages take pages of 3, 3 and 1, so page boundaries fall
    // inside the data.
    b.Ctx.MessagePageRows = 3;
    b.Src(std::string("CREATE TABLE Contacts (") + kProfile + ")");
    b.Src("INSERT INTO Contacts (id, skypename) VALUES (1, 'alice'), (2, 'bob')");
    b.Src("CREATE TABLE Participants (id INTEGER PRIMARY KEY, convo_id INTEGER, identity TEXT)");
    b.Src("INSERT INTO Participants (convo_id, identity) VALUES (7, 'me'), (7, 'alice'), (8, 'me'), (8, 'alice'), "
          "(8, 'bob')");
    b.Src("CREATE TABLE Messages (id INTEGER, convo_id INTEGER, author TEXT, from_dispname TEXT, "
          "timestamp INTEGER, type INTEGER, sending_status INTEGER, body_xml TEXT, identities TEXT, reason TEXT, "
          "dialog_partner TEXT)");
    // Rowids out of insertion order, negative and with gaps.
    b.Src("INSERT INTO Messages (rowid, id, convo_id, author, timestamp, type, sending_status, body_xml, identities, "
          "reason, dialog_partner) VALUES "
          "(50, 1, 7, 'me', 10, 61, 2, 'line one\r\nline two', NULL, NULL, ''),"
          "(-9223372036854775808, 2, 8, 'me', 11, 10, 2, NULL, 'alice bob', '', NULL),"
          "(-3, 3, 8, 'alice', 12, 64, 3, 'x', NULL, '5', NULL),"
          "(7, 4, 9, 'bob', 13, NULL, NULL, 'y', NULL, NULL, 'alice'),"
          "(8, 5, 7, 'alice', 14, 62, NULL, 'z', NULL, NULL, NULL),"
          "(9223372036854775807, 6, 7, 'me', 15, 61, NULL, 'last', NULL, NULL, NULL),"
          "(1000, 7, 8, 'bob', 16, 61, NULL, 'w', NULL, NULL, NULL)");
    ASSERT_FALSE(ImportContacts(b.Ctx).Failed);
    const SkypeImportResult r = ImportMessages(b.Ctx);
    ASSERT_FALSE(r.Failed) << r.Error;
    EXPECT_EQ(r.Rows, 7);
    // Rowid order is -9223372036854775808 (id 2), -3 (3), 7 (4), 8 (5), 50 (1), 1000 (7),
    // 9223372036854775807 (6); the int64 extremes check that paging neither skips nor repeats a
    // row at either bound.
    EXPECT_EQ(b.CaseInt("select count(distinct id) from Messages"), 7);
    // Written in rowid order.
    EXPECT_EQ(b.CaseText("select group_concat(id, ',') from (select id from Messages order by recid)"),
              "2,3,4,5,1,7,6");
    // The line feed of a CR LF pair is removed and the carriage return stays.
    EXPECT_EQ(b.CaseText("select message from Messages where id = 1"), "line one\rline two");
    EXPECT_EQ(b.CaseText("select message from Messages where id = 2"), "<NULL>");
    // Type 10 combines the author with the identities; type 64 with sending status 3 adds the
    // reason in brackets.
    EXPECT_EQ(b.CaseText("select type from Messages where id = 2"), "me added alice bob");
    EXPECT_EQ(b.CaseText("select type from Messages where id = 3"), "SMS message (failed) (5)");
    // A NULL type is reported as status 0, and an unmapped type as its number.
    EXPECT_EQ(b.CaseText("select type from Messages where id = 4"), "Unknown status = 0");
    EXPECT_EQ(b.CaseText("select type from Messages where id = 5"), "Unknown status = 62");
    // The dialog partner: the message's own, else the one other member of
    // the conversation, else the other members.
    EXPECT_EQ(b.CaseText("select dialogpartner from Messages where id = 4"), "alice");
    // An empty own partner counts as none, so conversation 7's other member, alice, is used.
    EXPECT_EQ(b.CaseText("select dialogpartner from Messages where id = 1"), "alice");
    // Alice wrote this one in conversation 7, so the other member is me.
    EXPECT_EQ(b.CaseText("select dialogpartner from Messages where id = 5"), "me");
    // Conversation 8 has two other members, joined with a comma.
    EXPECT_EQ(b.CaseText("select dialogpartner from Messages where id = 2"), "alice, bob");
    EXPECT_EQ(b.CaseInt("select dcolour from Messages where id = 1"), ParticipantColours::EntryColour(0));
    EXPECT_EQ(b.CaseInt("select acolour from Messages where id = 4"), ParticipantColours::EntryColour(1));
    // Only contacts were imported, so the author me has no entry and gets the unknown colour.
    EXPECT_EQ(b.CaseInt("select acolour from Messages where id = 1"), ParticipantColours::kUnknownName);
    // A plain import without recovery columns leaves tag and ofs NULL.
    EXPECT_EQ(b.CaseInt("select count(*) from Messages where tag is not null or ofs is not null"), 0);
}

TEST(SkypeImport, BadTransferSizesLoseOnlyTheValueAndSmsCurrencyHasTwoNames) {
    ImportBench b;
    b.Src("CREATE TABLE Transfers (id INTEGER PRIMARY KEY, type INTEGER, partner_handle TEXT, partner_dispname TEXT, "
          "status INTEGER, starttime INTEGER, finishtime INTEGER, filepath TEXT, filename TEXT, filesize TEXT, "
          "bytestransferred TEXT, convo_id INTEGER)");
    // The size columns are text in the source: a number, NULLs, an empty string, letters and a
    // value beyond 32 bits.
    b.Src("INSERT INTO Transfers (id, type, status, filesize, bytestransferred) VALUES "
          "(1, 1, 8, '12345', '12345'), (2, 2, 7, NULL, NULL), (3, 5, 9, '', 'x'), (4, 1, 8, 'abc', ''), "
          "(5, 2, 8, '99999999999', '99999999999')");
    b.Src("CREATE TABLE SMSes (id INTEGER PRIMARY KEY, timestamp INTEGER, target_numbers TEXT, reply_to_number TEXT, body TEXT, "
          "status INTEGER, price INTEGER, price_currency TEXT)");
    b.Src("INSERT INTO SMSes VALUES (1, 5, '+34123456789', NULL, 'b', 6, 112, 'EUR')");
    const SkypeImportResult t = ImportTransfers(b.Ctx);
    EXPECT_EQ(t.Rows, 5);
    EXPECT_EQ(t.FailedRows, 0);
    // A bad or missing filesize becomes NULL while a bad or missing bytestransferred becomes -1;
    // status 8 is Accepted, 7 Rejected/Cancelled, 9 NULL; type 1 is In, 2 Out, other types Unknown
    // with the number.
    const std::pair<int, const char*> want[] = {{1, "int:12345|int:12345|Accepted|In"},
                                                {2, "<NULL>|int:-1|Rejected/Cancelled|Out"},
                                                {3, "<NULL>|int:-1|<NULL>|Unknown (5)"},
                                                {4, "<NULL>|int:-1|Accepted|In"},
                                                {5, "int:99999999999|int:99999999999|Accepted|Out"}};
    for (const auto& [id, text] : want) {
        const std::string w = "from Transfer where recid = " + std::to_string(id);
        EXPECT_EQ(b.CaseText("select filesize " + w) + "|" + b.CaseText("select bytestransferred " + w) + "|" +
                      b.CaseText("select status " + w) + "|" + b.CaseText("select direction " + w),
                  text);
    }
    EXPECT_EQ(ImportSms(b.Ctx).Rows, 1);
    // The price_currency column of this layout feeds the case's currency column.
    EXPECT_EQ(b.CaseText("select currency from Sms"), "EUR");
    EXPECT_EQ(b.CaseText("select targetnumbers from Sms"), "+34123456789");
    // This layout draws no missing-column warning for either table.
    EXPECT_EQ(b.Warnings("no column"), 0);
}

TEST(SkypeImport, CallsAndChatsGetTextsAndPartnerColours) {
    ImportBench b;
    // Pre-seeding alice as entry 0 lets partner colours be checked without importing contacts.
    b.Colours.Assign("alice");
    b.Src("CREATE TABLE CallMembers (id INTEGER PRIMARY KEY, identity TEXT, dispname TEXT, call_duration INTEGER, "
          "type INTEGER, status INTEGER, call_name TEXT, is_conference INTEGER, creation_timestamp INTEGER, "
          "call_db_id INTEGER)");
    b.Src("INSERT INTO CallMembers VALUES (1, 'alice', 'Alice', 3725, 3, 13, 'c', 0, 1372716737, 20), "
          "(2, 'zed', 'Z', NULL, 1, 0, 'c', 1, 1372716738, 21)");
    b.Src("CREATE TABLE Chats (id INTEGER PRIMARY KEY, timestamp INTEGER, dialog_partner TEXT, friendlyname TEXT, "
          "posters TEXT, participants TEXT, activemembers TEXT, activity_timestamp INTEGER, last_change INTEGER, "
          "conv_dbid INTEGER)");
    b.Src("INSERT INTO Chats VALUES (1, 100, 'alice', 'f', 'p', 'q', 'r', 101, 102, 7), "
          "(2, 200, 'nobody', 'f', 'p', 'q', 'r', 201, 202, 8)");
    EXPECT_EQ(ImportCallHistory(b.Ctx).Rows, 2);
    // 3725 s is 1 h 2 min 5 s, shown as 01:02:05 beside the raw seconds.
    EXPECT_EQ(b.CaseText("select type || '|' || status || '|' || duration || '|' || durationsecs from CallHistory "
                         "where id = 1"),
              "Unknown|Cancelled at origin|01:02:05|3725");
    EXPECT_EQ(b.CaseText("select status from CallHistory where id = 2"), "Unknown 0");
    EXPECT_EQ(b.CaseInt("select dcolour from CallHistory where id = 1"), ParticipantColours::EntryColour(0));
    // A partner with no entry gets the unknown colour, as chat 2 does below.
    EXPECT_EQ(b.CaseInt("select dcolour from CallHistory where id = 2"), ParticipantColours::kUnknownName);
    EXPECT_EQ(ImportChats(b.Ctx).Rows, 2);
    EXPECT_EQ(b.CaseInt("select dcolour from Chats where id = 1"), ParticipantColours::EntryColour(0));
    EXPECT_EQ(b.CaseInt("select dcolour from Chats where id = 2"), ParticipantColours::kUnknownName);
    // convo_id is taken from the source's conv_dbid.
    EXPECT_EQ(b.CaseInt("select convo_id from Chats where id = 2"), 8);
}

TEST(SkypeImport, RecoveredRowsCarryOffsetAndSource) {
    ImportBench b;
    // With recovery columns on, oxoffset goes to ofs and oxSource to source.
    b.Ctx.HasOxColumns = true;
    b.Src("CREATE TABLE voicemails (timestamp INTEGER, partner_dispname TEXT, partner_handle TEXT, path TEXT, "
          "duration INTEGER, size INTEGER, oxSource TEXT, oxoffset INTEGER)");
    b.Src("INSERT INTO voicemails VALUES (1, 'A', 'a', '/p', 3, 4, 'DB', 8589934592), (2, 'B', 'b', '/q', 3, 4, "
          "'Journal-Partial', 516)");
    EXPECT_EQ(ImportVoicemail(b.Ctx).Rows, 2);
    // 8589934592 is 2^33, so the offset must survive beyond 32 bits.
    EXPECT_EQ(b.CaseInt("select ofs from voicemail where time = 1"), 8589934592);
    EXPECT_EQ(b.CaseText("select source from voicemail where time = 2"), "Journal-Partial");
    // Voicemail rows here get no partner colour at all: dcolour stays NULL, not the unknown
    // colour.
    EXPECT_EQ(b.CaseText("select dcolour from voicemail where time = 2"), "<NULL>");
}

TEST(SkypeImport, AFailingRowIsSkippedAndAFailingImporterTakesItsRowsOut) {
    ImportBench b;
    // Two rows per page puts message 5 on the third page, after two pages are committed.
    b.Ctx.MessagePageRows = 2;
    b.Src("CREATE TABLE Chats (id INTEGER PRIMARY KEY, timestamp INTEGER, dialog_partner TEXT)");
    b.Src("INSERT INTO Chats VALUES (1, 1, 'a'), (2, 2, 'b'), (3, 3, 'c')");
    b.Src("CREATE TABLE Messages (id INTEGER PRIMARY KEY, author TEXT, timestamp INTEGER, body_xml TEXT)");
    b.Src("INSERT INTO Messages VALUES (1, 'a', 1, 'x'), (2, 'a', 2, 'x'), (3, 'a', 3, 'x'), (4, 'a', 4, 'x'), "
          "(5, 'a', 5, 'x'), (6, 'a', 6, 'x')");
    b.Src("CREATE TABLE voicemails (timestamp INTEGER, path TEXT)");
    b.Src("INSERT INTO voicemails VALUES (1, '/v')");
    // The case refuses one chat; and it gives up the whole transaction at the
    // fifth message, after two pages were committed.
    b.Case.Exec("CREATE TRIGGER no_chat BEFORE INSERT ON Chats WHEN new.id = 2 BEGIN SELECT RAISE(ABORT, 'no'); END");
    // ABORT refuses a single row, while ROLLBACK ends the whole transaction.
    b.Case.Exec("CREATE TRIGGER stop BEFORE INSERT ON Messages WHEN new.id = 5 BEGIN SELECT RAISE(ROLLBACK, 'full'); "
                "END");
    const std::vector<SkypeImportResult> r = ImportMainDb(b.Ctx);
    // The refused chat is counted as failed and skipped; the other two are written.
    EXPECT_EQ(r[2].Rows, 2);
    EXPECT_EQ(r[2].FailedRows, 1);
    EXPECT_TRUE(b.Cap.Contains("problem decoding chats"));
    EXPECT_EQ(b.CaseInt("select count(*) from Chats"), 2);
    EXPECT_TRUE(r[4].Failed);
    // Though two pages were committed, the failing messages importer takes all of its rows out
    // again.
    EXPECT_EQ(b.CaseInt("select count(*) from Messages"), 0);
    EXPECT_TRUE(b.Cap.Contains("Error decoding messages, rec = 4"));
    // No transaction is left open after the rollback.
    EXPECT_FALSE(b.Case.InTransaction());
    // Importers after the failed one still run: the voicemail row lands.
    EXPECT_EQ(r[8].Rows, 1);
    EXPECT_EQ(b.CaseInt("select count(*) from voicemail"), 1);
}
