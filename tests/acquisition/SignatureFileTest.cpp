#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/SignatureFile.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

using namespace vt;

namespace {

std::vector<SigArray> LoadText(const std::string& text) {
    test::TempDir dir;
    test::WriteFile(dir / "sigs.OXDBDEF", text);
    std::vector<SigArray> sigs;
    const int32_t n = LoadSignatures(sigs, dir / "sigs.OXDBDEF");
    EXPECT_EQ(n, static_cast<int32_t>(sigs.size()));
    return sigs;
}

// "TABLE:COLUMNCOUNT:caseColumns joined by |" for each signature.
std::string Summary(const std::vector<SigArray>& sigs) {
    std::string out;
    for (const SigArray& s : sigs) {
        if (!out.empty()) out += " ; ";
        out += s.CaseTable + ":" + std::to_string(s.ColumnCount) + ":";
        for (size_t i = 0; i < s.CaseColumns.size(); ++i) out += (i ? "|" : "") + s.CaseColumns[i];
    }
    return out;
}

}  // namespace

// The grammar of the file: blocks, comments, letter case, line endings, and
// the ways a block can end.
TEST(SignatureFile, GrammarOfBlocks) {
    const std::string create = "CREATE TABLE Messages (id INTEGER, author TEXT, body_xml TEXT)";
    struct Case {
        const char* name;
        std::string text;
        std::string want;
    } cases[] = {
        {"plain LF", "BEGIN TABLE\n" + create + "\nauthor author\nbody_xml MESSAGE\nEND TABLE\n",
         "messages:3:|AUTHOR|MESSAGE|"},
        {"CR LF CR as written", "BEGIN TABLE\r\n\r" + create + "\r\n\rauthor author\r\n\rEND TABLE\r\n\r\r\n\r",
         "messages:3:|AUTHOR||"},
        {"lower case and trailing words", "begin tables please\n  " + create + "\t\nend table now\n",
         "messages:3:|||"},
        {"comments anywhere", "# BEGIN TABLE\nBEGIN TABLE\n# note\n" + create + "\n#author author\nauthor a1\nEND TABLE\n",
         "messages:3:|A1||"},
        {"lines before CREATE skipped", "BEGIN TABLE\nauthor author\nnot a create\n" + create + "\nEND TABLE\n",
         "messages:3:|||"},
        {"zero byte ends a line", "BEGIN TABLE\n" + create + "\nauthor author" + std::string(1, '\0') + "junk\nEND TABLE\n",
         "messages:3:|AUTHOR||"},
        {"later mapping replaces", "BEGIN TABLE\n" + create + "\nauthor a1\nauthor a2\nEND TABLE\n",
         "messages:3:|A2||"},
        {"unknown column, short line", "BEGIN TABLE\n" + create + "\nnosuch x1\nab\nEND TABLE\n", "messages:3:|||"},
        {"mapping line ending the block", "BEGIN TABLE\n" + create + "\nEND TABLEs\nauthor author\n",
         "messages:3:|||"},
        {"end of file inside a block", "BEGIN TABLE\n" + create + "\nauthor author", "messages:3:|AUTHOR||"},
        {"end of file after BEGIN", "BEGIN TABLE\n", ":0:"},
        // A block without a CREATE line takes the next block's CREATE line
        // and mapping lines: one signature for both.
        {"block without CREATE", "BEGIN TABLE\nEND TABLE\nBEGIN TABLE\n" + create + "\nauthor author\nEND TABLE\n",
         "messages:3:|AUTHOR||"},
        {"two blocks", "BEGIN TABLE\n" + create + "\nEND TABLE\nBEGIN TABLE\nCREATE TABLE Chats (a INT)\nEND TABLE\n",
         "messages:3:||| ; chats:1:|"},
        {"nothing", "hello\n\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Summary(LoadText(c.text)), c.want);
    }
}

// Lines that cannot be read are each warned about once and never take the
// block that follows them: an unended block, a lost BEGIN TABLE line, stray
// text between blocks and broken mapping lines all leave CHATS loaded.
TEST(SignatureFile, BadLinesAreWarnedAndKeepTheNextBlock) {
    const std::string messages = "CREATE TABLE Messages (id INTEGER, author TEXT)";
    const std::string chats = "CREATE TABLE Chats (id INTEGER, timestamp INTEGER)";
    const std::string chatsBlock = chats + "\ntimestamp time\nEND TABLE\n";
    struct Case {
        const char* name;
        std::string text;
        int warnings;
    } cases[] = {
        {"garbage between blocks", "BEGIN TABLE\n" + messages + "\nEND TABLE\n\x01\x02garbage\xff\nmore junk\nBEGIN TABLE\n" +
                                       chatsBlock, 2},
        {"block never ended", "BEGIN TABLE\n" + messages + "\nBEGIN TABLE\n" + chatsBlock, 1},
        {"BEGIN line lost in garbage", "BEGIN TABLE\n" + messages + "\nEND TABLE\njunkBEGIN TABLE\n" + chatsBlock, 2},
        {"broken mapping line", "BEGIN TABLE\n" + messages + "\n\x7f\x7f\nEND TABLE\nBEGIN TABLE\n" + chatsBlock, 1},
        {"CREATE in place of END", "BEGIN TABLE\n" + messages + "\n" + chatsBlock, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log::Capture cap;
        const auto sigs = LoadText(c.text);
        EXPECT_EQ(Summary(sigs), "messages:2:|| ; chats:2:|TIME|");
        EXPECT_EQ(cap.Count("LoadSignatures "), c.warnings);
    }
    // The default file reads without a warning.
    Log::Capture cap;
    EXPECT_GT(LoadText(DefaultSignatureText()).size(), 5u);
    EXPECT_EQ(cap.Count("LoadSignatures "), 0);
}

// A block whose CREATE line does not read carves nothing for its table: the
// warning names the line and the block's first line, and the next block
// still loads.
TEST(SignatureFile, CreateLinesThatDoNotReadAreWarned) {
    const std::string chatsBlock = "BEGIN TABLE\nCREATE TABLE Chats (id INTEGER, timestamp INTEGER)\nEND TABLE\n";
    struct Case {
        const char* create;
        const char* why;
    } cases[] = {
        {"CREATE TABLE Messages", "has no column list in parentheses"},
        {"CREATE TABLE Messages (id INTEGER, author TEXT", "has no \")\" ending its column list"},
        {"CREATE TABLE (id INTEGER)", "names no table"},
        {"CREATE TABLE two words (id INTEGER)", "names no single table (\"two words\")"},
        {"CREATE TABLE Messages ()", "defines no column"},
        {"CREATE TABLE Messages (id INTEGER) trailing", "has text after its column list (\"trailing\")"},
        {"CREATE TABLE aux.Messages (id INTEGER)", "names a table of another schema (\"AUX\")"},
        {"CREATE TABLE \"Messages (id INTEGER)", "has no column list in parentheses"},
        {"CREATE VIEW Messages AS SELECT 1", "is no CREATE TABLE line"},
        {"CREATE TABLE Messages AS SELECT 1", "has no column list in parentheses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.create);
        Log::Capture cap;
        const auto sigs = LoadText("# signatures\nBEGIN TABLE\n" + std::string(c.create) + "\nauthor author\nEND TABLE\n" +
                                   chatsBlock);
        ASSERT_EQ(sigs.size(), 2u);
        EXPECT_EQ(sigs[1].CaseTable, "chats");
        ASSERT_EQ(cap.Count("LoadSignatures "), 1);
        EXPECT_TRUE(cap.Contains(" line 3 is the CREATE line of the block begun at line 2 and " + std::string(c.why)));
    }
    // A file that ends before its block's CREATE line.
    Log::Capture cap;
    LoadText(chatsBlock + "BEGIN TABLE\n");
    EXPECT_TRUE(cap.Contains("before its CREATE line"));
}

TEST(SignatureFile, LongLinesArriveInPieces) {
    // A CREATE line longer than 10239 characters arrives in pieces that are
    // joined back into the statement; a mapping line that long is cut.
    std::string cols = "a INTEGER";
    for (int i = 0; i < 1200; ++i) cols += ", c" + std::to_string(i) + " TEXT";
    const std::string create = "CREATE TABLE Messages (" + cols + ")";
    ASSERT_GT(create.size(), 10239u);
    Log::Capture cap;
    const auto sigs = LoadText("BEGIN TABLE\n" + create + "\nc1199 " + std::string(10300, 'x') + "\nEND TABLE\n");
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].CreateSql, create);
    EXPECT_EQ(sigs[0].ColumnCount, 1201);
    EXPECT_EQ(sigs[0].CaseColumns[1200], std::string(10239 - 6, 'X'));
    EXPECT_EQ(cap.Count("LoadSignatures "), 1);  // the rest of the long mapping line
}

// CREATE statements SQLite accepts, one per line or over several lines of
// the file: quoted, bracketed and back-quoted names, a schema in front, any
// white space and comments, table constraints and options after the
// columns. Each gives the messages signature with its three columns and
// loads without a warning.
TEST(SignatureFile, CreateStatementsReadAsSqliteReadsThem) {
    const char* statements[] = {
        "CREATE TABLE Messages (author TEXT, timestamp INTEGER, body_xml TEXT)",
        "CREATE TABLE [Messages] (author TEXT, timestamp INTEGER, body_xml TEXT)",
        "CREATE TABLE `MESSAGES` (author TEXT, timestamp INTEGER, body_xml TEXT)",
        "CREATE TABLE 'messages' (author TEXT, timestamp INTEGER, body_xml TEXT)",
        "CREATE TABLE main.Messages (author TEXT, timestamp INTEGER, body_xml TEXT)",
        "CREATE TABLE \"main\" . \"Messages\"(author TEXT, timestamp INTEGER, body_xml TEXT)",
        "CREATE TEMP TABLE IF NOT EXISTS Messages (author TEXT, timestamp INTEGER, body_xml TEXT)",
        "CREATE\tTABLE\tMessages\t(author\tTEXT,timestamp\tINTEGER,body_xml\tTEXT)",
        "CREATE /* c */ TABLE Messages -- c\n(author TEXT, timestamp INTEGER, body_xml TEXT)",
        "CREATE TABLE Messages (\"AUTHOR\" TEXT, [timestamp] INTEGER, `body_xml` TEXT)",
        "CREATE TABLE Messages (author VARCHAR(64) DEFAULT ('a,b)'), timestamp INTEGER CHECK (timestamp > 0), "
        "body_xml TEXT, PRIMARY KEY (author, timestamp)) WITHOUT ROWID",
        "CREATE TABLE\nMessages (\n  author TEXT,\n  timestamp INTEGER,\n  body_xml TEXT\n)",
    };
    for (const char* create : statements) {
        SCOPED_TRACE(create);
        Log::Capture cap;
        const auto sigs = LoadText(std::string("BEGIN TABLE\n") + create +
                                   "\nauthor author\nbody_xml MESSAGE\nEND TABLE\n");
        ASSERT_EQ(sigs.size(), 1u);
        EXPECT_EQ(sigs[0].CaseTable, "messages");
        EXPECT_EQ(sigs[0].ColumnList, "AUTHOR,TIMESTAMP,BODY_XML");
        EXPECT_EQ(Summary(sigs), "messages:3:AUTHOR||MESSAGE|");
        EXPECT_EQ(cap.Count("LoadSignatures "), 0);
    }
    // A statement left open takes no mapping line into it: the block ends
    // where END TABLE stands and the line is warned.
    Log::Capture cap;
    const auto sigs = LoadText("BEGIN TABLE\nCREATE TABLE Messages (author TEXT,\nauthor author\nEND TABLE\n");
    ASSERT_EQ(sigs.size(), 1u);
    EXPECT_EQ(sigs[0].CaseTable, "");
    EXPECT_TRUE(cap.Contains("line 2 is the CREATE line of the block begun at line 1 and has no \")\" ending"));
}

TEST(SignatureFile, MissingFileGivesNothing) {
    std::vector<SigArray> sigs;
    EXPECT_EQ(LoadSignatures(sigs, "/nonexistent/sigs.OXDBDEF"), 0);
    EXPECT_TRUE(sigs.empty());
}

// What a CREATE line gives: table, columns, type classes, case table.
TEST(SignatureFile, CreateLineParsing) {
    struct Case {
        const char* line;
        const char* caseTable;
        int32_t kind;
        int32_t columns;
        const char* columnList;
        const char* typeList;
    } cases[] = {
        {"CREATE TABLE Messages (id INTEGER NOT NULL PRIMARY KEY, author TEXT, guid BLOB, r REAL, n NULL)",
         "messages", 1, 5, "ID,AUTHOR,GUID,R,N", "INT,TXT,BLB,REA,NUL"},
        {"create table contacts (a int, b varchar, c bigint, d)", "contacts", 2, 4, "A,B,C,D", "INT,,,"},
        {"CREATE TABLE \"SMSes\" (a INT)", "sms", 3, 1, "A", "INT"},
        {"CREATE TABLE Transfers(a INT)", "transfer", 4, 1, "A", "INT"},
        {"CREATE TABLE Voicemails (a INT)", "voicemail", 5, 1, "A", "INT"},
        {"CREATE TABLE Chats (a INT)", "chats", 6, 1, "A", "INT"},
        {"CREATE TABLE CallMembers (a INT)", "callhistory", 6, 1, "A", "INT"},
        // Known to the appender, not to the loader: loaded, never matched.
        {"CREATE TABLE Calls (a INT)", "", 0, 1, "A", "INT"},
        {"CREATE TABLE IF NOT EXISTS Messages (a INT)", "messages", 1, 1, "A", "INT"},
        {"CREATE TABLE Messages (a INT, b VARCHAR(32), c TEXT)", "messages", 1, 3, "A,B,C", "INT,,TXT"},
        {"CREATE TABLE Messages (\"author\" TEXT, b INT)", "messages", 1, 2, "AUTHOR,B", "TXT,INT"},
        {"CREATE TABLE Messages (\"a,b\" TEXT, [x y] INT, PRIMARY KEY (x))", "messages", 1, 2, "A,B,X Y", "TXT,INT"},
        // Without "(" there is no column; a line that does not read is never matched.
        {"CREATE TABLE Messages", "", 0, 0, "", ""},
        {"CREATE TABLE Messages (a INT) junk", "", 0, 1, "A", "INT"},
        {"CREATE TABLE Messages (two  blanks INT)", "messages", 1, 1, "TWO", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<SigArray> sigs;
        AddSignature(sigs, c.line);
        ASSERT_EQ(sigs.size(), 1u);
        const SigArray& s = sigs[0];
        EXPECT_EQ(s.CaseTable, c.caseTable);
        EXPECT_EQ(s.Kind, c.kind);
        EXPECT_EQ(s.ColumnCount, c.columns);
        EXPECT_EQ(s.ColumnList, c.columnList);
        EXPECT_EQ(s.TypeList, c.typeList);
        EXPECT_EQ(s.CreateSql, c.line);
        EXPECT_EQ(s.CaseColumns.size(), static_cast<size_t>(c.columns) + 1);
        EXPECT_EQ(s.TypeClasses.size(), static_cast<size_t>(c.columns));
    }
}

TEST(SignatureFile, ExtraColumnsPerTable) {
    std::vector<SigArray> sigs;
    AddSignature(sigs, "CREATE TABLE Messages (a INT)");
    AddSignature(sigs, "CREATE TABLE Contacts (a INT)");
    EXPECT_EQ(sigs[0].ExtraColumns, ", tag, dcolour, acolour, ofs");
    EXPECT_EQ(sigs[0].ExtraValues, ", 0, 0, 0");
    EXPECT_EQ(sigs[0].ExtraColumnNames, (std::vector<std::string>{"tag", "dcolour", "acolour", "ofs"}));
    EXPECT_EQ(sigs[0].ExtraColumnValues, (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(sigs[1].ExtraColumnNames, (std::vector<std::string>{"tag", "ofs"}));
}

// The appender writes CR LF CR line ends, the CREATE statement upper-cased,
// the table's mapping lines; a block already in the file is not appended
// again; call members get the call-history block.
TEST(SignatureFile, AppendsNewTablesOnce) {
    test::TempDir dir;
    const std::string path = dir / "deep/folder/sigs.OXDBDEF";  // folder created
    const std::vector<SchemaTable> rows = {
        {"CREATE TABLE Voicemails (id INTEGER, timestamp INTEGER, path TEXT)", "Voicemails"},
        {"CREATE TABLE Other (a INT)", "Other"},
        {"CREATE TABLE CallMembers (id INTEGER, identity TEXT, call_duration INTEGER)", "CallMembers"},
    };
    EXPECT_EQ(ImportSignatures(path, rows), 2);
    const std::string text = test::ReadFile(path);
    const std::string head = std::string(kSignatureFileFirstLine) +
        "\nBEGIN TABLE\r\n\rCREATE TABLE VOICEMAILS (ID INTEGER, TIMESTAMP INTEGER, PATH TEXT)\r\n\rtimestamp time\r\n\r";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("path path\r\n\rduration duration\r\n\rsize size\r\n\rEND TABLE\r\n\r\r\n\rBEGIN TABLE"),
              std::string::npos);
    EXPECT_EQ(ImportSignatures(path, rows), 0);
    EXPECT_EQ(test::ReadFile(path), text);

    std::vector<SigArray> sigs;
    ASSERT_EQ(LoadSignatures(sigs, path), 2);
    EXPECT_EQ(sigs[0].CaseTable, "voicemail");
    EXPECT_EQ(sigs[0].CaseColumns, (std::vector<std::string>{"", "TIME", "PATH", ""}));
    EXPECT_EQ(sigs[1].CaseTable, "callhistory");
    // The second call_duration line wins.
    EXPECT_EQ(sigs[1].CaseColumns, (std::vector<std::string>{"", "IDENTITY", "DURATIONSECS", ""}));

    // A hand-written lower-case CREATE line is not recognised.
    test::TempDir d2;
    test::WriteFile(d2 / "s", std::string(kSignatureFileFirstLine) + "\nBEGIN TABLE\ncreate table voicemails (id integer, timestamp integer, path text)\nEND TABLE\n");
    EXPECT_EQ(ImportSignatures(d2 / "s", {{"create table voicemails (id integer, timestamp integer, path text)",
                                           "voicemails"}}),
              1);

    // A schema statement written over several lines goes into the file on
    // one line, and is known there the next time.
    test::TempDir d3;
    const std::vector<SchemaTable> multi = {{"CREATE TABLE Chats (\n\tid INTEGER,\r\n\ttimestamp INTEGER\n)", "Chats"}};
    EXPECT_EQ(ImportSignatures(d3 / "s", multi), 1);
    EXPECT_NE(test::ReadFile(d3 / "s").find("\rCREATE TABLE CHATS (  ID INTEGER,   TIMESTAMP INTEGER )\r\n\r"),
              std::string::npos);
    EXPECT_EQ(ImportSignatures(d3 / "s", multi), 0);
}

// Only a signature file the program wrote is appended to: one it made
// (its first line), with one name, that this run does not read. Anything
// else keeps its bytes and the refusal names why.
TEST(SignatureFile, AppendsOnlyToItsOwnFile) {
    const std::vector<SchemaTable> rows = {{"CREATE TABLE Chats (a INT)", "Chats"}};
    const std::string own = std::string(kSignatureFileFirstLine) + "\n# the user's own notes\n";
    struct Case {
        const char* Name;
        std::function<void(const test::TempDir& d, const std::string& path)> Plant;
        const char* Reason;  // "" when the append goes through
    };
    const Case cases[] = {
        {"the program's own file", [&](const test::TempDir&, const std::string& p) { test::WriteFile(p, own); }, ""},
        {"an examiner's file", [](const test::TempDir&, const std::string& p) { test::WriteFile(p, "BEGIN TABLE\n"); },
         "was not written by this program"},
        {"a hard link of evidence",
         [](const test::TempDir& d, const std::string& p) {
             test::WriteFile(d / "main.db", "SQLite format 3");
             std::filesystem::create_hard_link(d / "main.db", p);
         },
         "2 names (hard links)"},
        {"the program's file with a second name",
         [&](const test::TempDir& d, const std::string& p) {
             test::WriteFile(p, own);
             std::filesystem::create_hard_link(p, d / "other");
         },
         "2 names (hard links)"},
        {"the program's file read by this run",
         [&](const test::TempDir&, const std::string& p) {
             test::WriteFile(p, own);
             gate::AddSource(p);
         },
         "which this run reads"},
    };
    for (const Case& c : cases) {
        test::TempDir d;
        const std::string path = d / "sigs.OXDBDEF";
        c.Plant(d, path);
        const std::string before = test::ReadFile(path);
        std::string why;
        const int32_t n = ImportSignatures(path, rows, &why);
        if (*c.Reason == '\0') {
            EXPECT_EQ(n, 1) << c.Name << ": " << why;
            EXPECT_EQ(test::ReadFile(path).rfind(before, 0), 0u) << c.Name;
        } else {
            EXPECT_EQ(n, -1) << c.Name;
            EXPECT_NE(why.find(c.Reason), std::string::npos) << c.Name << ": " << why;
            EXPECT_EQ(test::ReadFile(path), before) << c.Name;
        }
        gate::ForgetSources();
    }
}

TEST(SignatureFile, AppendFailureIsAnError) {
    test::TempDir dir;
    test::WriteFile(dir / "file", "x");
    Log::Capture cap;
    // The folder cannot be made: a file stands in its way.
    EXPECT_EQ(ImportSignatures(dir / "file/sigs.OXDBDEF", {{"CREATE TABLE Chats (a INT)", "Chats"}}), -1);
    EXPECT_TRUE(cap.Contains("cannot open"));
}

// A fresh installation: the default file lands in the data folder and loads
// a signature for each carved Skype table, messages first.
TEST(SignatureFile, DefaultFileInTheDataFolder) {
    test::TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
    const std::string path = SignatureFilePath();
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(path, (dir.Path() / "data/Orlenby/Vantrelle/sigs.OXDBDEF").string());

    ASSERT_TRUE(EnsureDefaultSignatureFile(path));
    std::vector<SigArray> sigs;
    ASSERT_EQ(LoadSignatures(sigs, path), 7);
    std::vector<std::string> tables;
    for (const SigArray& s : sigs) tables.push_back(s.CaseTable);
    EXPECT_EQ(tables, (std::vector<std::string>{"messages", "chats", "contacts", "sms", "transfer", "voicemail",
                                                "callhistory"}));
    EXPECT_EQ(sigs[0].ColumnCount, 36);
    // An existing file is never replaced.
    test::WriteFile(path, "mine");
    EXPECT_TRUE(EnsureDefaultSignatureFile(path));
    EXPECT_EQ(test::ReadFile(path), "mine");
}
