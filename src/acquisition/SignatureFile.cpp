/*
 * Reads and writes the signature file, a text of blocks that each hold "BEGIN TABLE", one CREATE
 * TABLE statement, mapping lines of "source column, blank, case column" and "END TABLE".
 * LoadSignatures reads the file, or the default text built from kDefaultTables, through
 * LineReader, checks each statement with ReadCreateTable, and appends one SigArray per block
 * through AddSignature; MapColumn then fills that entry's case columns from the block's mapping
 * lines. AddSignature gives tables named in kKnown their kind, case table and extra columns.
 * ImportSignatures and EnsureDefaultSignatureFile write blocks made by SignatureBlockText, and
 * that function writes only tables that MappingLines knows.
 */
#include "acquisition/SignatureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/HomeFiles.h"
#include "platform/Log.h"
#include "recovery/CreateStatementText.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// Lines are at most this many characters; a longer line arrives as several.
constexpr int kMaxLine = 10239;
// A CREATE statement is read over at most this many lines.
constexpr int kMaxStatementLines = 1000;
// The appender's line end (LF CR, stored by a text-mode stream as CR LF CR).
constexpr std::string_view kLineEnd = "\r\n\r";

// Folds ASCII a to z only, so bytes of other letters and of multi-byte characters compare as they
// stand.
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether line starts with word (upper case) in any case.
bool StartsUpper(std::string_view line, std::string_view word) {
    // The word must already be upper case, and only its own length is compared, so "CREATED" also
    // starts with "CREATE"; the word lambda in ReadCreateTable adds a length check to match whole
    // keywords.
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (UpperChar(line[i]) != word[i]) return false;
    }
    return true;
}

// Reads one line as the runtime's text reader does: up to and including a
// line feed, at most kMaxLine characters; trimmed of control characters.
class LineReader {
public:
    // Holds a view, so the text must outlive the reader. Copying a reader gives a second position
    // over the same text, which LoadSignatures uses to read ahead without consuming lines.
    explicit LineReader(std::string_view text) : rest_(text) {}
    bool Next(std::string& line) {
        if (rest_.empty()) return false;
        // Example: over "ab\ncd" the first call gives "ab\n" (n = 3) and the second gives "cd". A
        // line of 12000 characters with no line feed arrives as 10239 characters and then 1761.
        size_t n = std::min(rest_.size(), static_cast<size_t>(kMaxLine));
        if (const void* lf = std::memchr(rest_.data(), '\n', n)) n = static_cast<const char*>(lf) - rest_.data() + 1;
        std::string_view raw = rest_.substr(0, n);
        // Set only when the limit ended the line and more text follows, so a last line with no
        // line feed does not count as cut.
        cut_ = raw.back() != '\n' && n < rest_.size();
        rest_.remove_prefix(n);
        // The line is a C string to the reader: it ends at a zero byte.
        if (const size_t z = raw.find('\0'); z != std::string_view::npos) raw = raw.substr(0, z);
        // Trimming drops the CRs of the appender's "\r\n\r" ends on both sides of the LF, so a
        // written line reads back as it was put.
        line.assign(TrimControlsView(raw));
        return true;
    }
    // The last line ended at the length limit, not at a line feed.
    bool Cut() const { return cut_; }
private:
    std::string_view rest_;
    bool cut_ = false;
};

// The file's bytes; false (logged) when it cannot be read or is not a
// regular file (a FIFO is never waited on).
bool ReadWholeFile(const std::string& path, std::string& text) {
    // A file that does not exist (ENOENT) logs nothing, because the default signatures then apply;
    // any other failure is warned about.
    std::string why;
    if (home::ReadWhole(path, text, why)) return true;
    if (errno != ENOENT) Log::Warning("The signature file is not read: " + why);
    return false;
}

// Space plus tab, LF, VT, FF and CR (0x09 to 0x0D).
bool IsSqlBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A CREATE TABLE statement read as SQLite reads it: any white space and
// comments between words, the table name bare, quoted ("", [], ``, '') or
// with a "main." / "temp." schema in front, the columns up to the ")" that
// closes the list (quotes and parentheses inside it respected), column names
// quoted or bare, table constraints after the columns.
struct CreateTableRead {
    std::string Problem;      // why it does not read ("" when it does)
    bool Unfinished = false;  // the text ends inside the statement
    std::string Table;        // the name, unquoted
    std::vector<std::string> Columns;   // names, unquoted
    // Columns and Declared always grow together, so index i of one belongs to index i of the
    // other.
    std::vector<std::string> Declared;  // the first word of each column's type ("" for none)
};

// Returns the same record, so the Table and Unfinished values set before the failure stay visible
// to the caller.
CreateTableRead& Fail(CreateTableRead& r, std::string why) {
    r.Problem = std::move(why);
    return r;
}

// Problem empty means the statement reads. Unfinished tells LoadSignatures that joining the
// following lines may complete it, and it is set only where the text runs out: in an unclosed
// quote, before the table name, before "(", or before the list's closing ")".
CreateTableRead ReadCreateTable(std::string_view line) {
    CreateTableRead r;
    // Comments are removed first, so no token ever contains or starts inside a comment.
    const std::string text = sqltext::RemoveComments(line);
    size_t pos = 0;
    bool quotedToken = false;
    // The next token: a word, a quoted name (raw), or one punctuation
    // character; "" at the end.
    auto next = [&]() -> std::string {
        while (pos < text.size() && IsSqlBlank(text[pos])) ++pos;
        // The flag describes only the token just returned, so word() and isName() must be asked
        // right after the next() call whose token they test.
        quotedToken = false;
        if (pos >= text.size()) return {};
        const char c = text[pos];
        if (sqltext::IsQuoteChar(c)) {
            // A quote that runs to the end of the text without its closer marks the text
            // unfinished. Example: in CREATE TABLE "Mess the token is "Mess with n = 5, which
            // reaches the end and ends in 's', not '"'.
            const size_t n = sqltext::QuotedLength(text, pos);
            const char closer = c == '[' ? ']' : c;
            if (pos + n == text.size() && (n < 2 || text.back() != closer)) r.Unfinished = true;
            quotedToken = true;
            // The token keeps its quotes here; sqltext::Unquote removes them when the name is
            // taken.
            std::string t = text.substr(pos, n);
            pos += n;
            return t;
        }
        if (c == '(' || c == ')' || c == ',' || c == '.' || c == ';') return std::string(1, text[pos++]);
        // A bare word stops at a blank, a quote or punctuation. Example: main.Messages( reads as
        // "main", ".", "Messages", "(".
        const size_t from = pos;
        while (pos < text.size() && !IsSqlBlank(text[pos]) && !sqltext::IsQuoteChar(text[pos]) &&
               std::string_view("(),.;").find(text[pos]) == std::string_view::npos)
            ++pos;
        return text.substr(from, pos - from);
    };
    // Keywords match whole and in any case, and a quoted token never matches, so "CREATE" in
    // quotes is a name and not a keyword.
    auto word = [&](const std::string& t, std::string_view w) {
        return !quotedToken && t.size() == w.size() && StartsUpper(t, w);
    };
    std::string t = next();
    if (!word(t, "CREATE")) return Fail(r, "is no CREATE TABLE line");
    t = next();
    if (word(t, "TEMP") || word(t, "TEMPORARY")) t = next();
    if (!word(t, "TABLE")) return Fail(r, "is no CREATE TABLE line");
    // Saved so that a table literally named IF can be read again from this point.
    const size_t afterTable = pos;
    t = next();
    // Example: CREATE TABLE IF (a) reads "(" and "a" after IF, which are not NOT EXISTS, so the
    // position goes back and IF becomes the table name.
    if (word(t, "IF")) {
        std::string n = next(), e = next();
        if (word(n, "NOT") && word(e, "EXISTS")) {
            t = next();
        } else {
            pos = afterTable;  // a table named IF
            t = next();
        }
    }
    // A name is any quoted token, or a bare token that does not start with punctuation.
    auto isName = [&](const std::string& tok) {
        return !tok.empty() && (quotedToken || std::string_view("(),.;").find(tok[0]) == std::string_view::npos);
    };
    if (!isName(t)) {
        // An empty token means the text ended, so joining more lines may still supply the name.
        if (t.empty()) r.Unfinished = true;
        return Fail(r, "names no table");
    }
    std::string name = sqltext::Unquote(t);
    t = next();
    // The first name was a schema. Only MAIN and TEMP, in any case, are accepted. Example: CREATE
    // TABLE main.Messages ( gives Table "Messages".
    if (t == ".") {
        const std::string schema = UpperAscii(name);
        t = next();
        if (!isName(t)) {
            if (t.empty()) r.Unfinished = true;
            return Fail(r, "names no table");
        }
        name = sqltext::Unquote(t);
        if (schema != "MAIN" && schema != "TEMP")
            return Fail(r, "names a table of another schema (\"" + schema + "\")");
        t = next();
    }
    // Set before the column list is checked, so the failures below still report the table name.
    r.Table = name;
    if (t != "(") {
        if (t.empty()) {
            r.Unfinished = true;
            return Fail(r, "has no column list in parentheses");
        }
        // CREATE TABLE ... AS SELECT has no column list of its own.
        if (word(t, "AS")) return Fail(r, "has no column list in parentheses");
        return Fail(r, "names no single table (\"" + name + " " + t + "\")");
    }
    // The ")" that closes the list.
    const size_t open = pos - 1;
    // npos means the list is not closed yet; the statement is then treated as unfinished and not
    // as wrong.
    const size_t close = sqltext::ClosingBracket(text, open);
    if (close == std::string::npos) {
        r.Unfinished = true;
        return Fail(r, "has no \")\" ending its column list");
    }
    // The view runs from just after "(" through the closing ")" at index close.
    const std::string_view list = std::string_view(text).substr(open + 1, close - open);
    size_t at = 0;
    for (;;) {
        // Gives one definition from the list and moves at; an empty string ends the loop.
        const std::string def = sqltext::NextDefinition(list, at);
        if (def.empty()) break;
        std::string column, rest;
        bool quoted = false;
        sqltext::SplitNameToken(def, column, rest, quoted);
        const std::string upper = UpperAscii(column);
        // An unquoted constraint keyword ends the columns, while a column quoted as "primary"
        // stays a column.
        if (!quoted && (upper == "CONSTRAINT" || upper == "PRIMARY" || upper == "UNIQUE" || upper == "CHECK" ||
                        upper == "FOREIGN"))
            break;  // table constraints follow the columns
        std::string declared;
        // The declared type is the first word of the rest, cut at a blank, "(" or ",". Example:
        // VARCHAR(20) NOT NULL gives "VARCHAR", and a rest that starts with a quote gives "".
        if (!rest.empty() && !sqltext::IsQuoteChar(rest[0])) {
            size_t e = 0;
            while (e < rest.size() && !IsSqlBlank(rest[e]) && rest[e] != '(' && rest[e] != ',') ++e;
            declared = rest.substr(0, e);
        }
        r.Columns.push_back(std::move(column));
        r.Declared.push_back(std::move(declared));
        if (at >= list.size()) break;
    }
    // Example: CREATE TABLE t () reads a table name but no column.
    if (r.Columns.empty()) return Fail(r, "defines no column");
    // Only WITHOUT, ROWID, STRICT, commas and semicolons may follow the list. Any other token sets
    // Problem but keeps Table and Columns. Example: "(a) WITHOUT ROWID;" reads, while "(a) x"
    // reports "x".
    pos = close + 1;
    std::string after;
    while (!(t = next()).empty()) {
        if (word(t, "WITHOUT") || word(t, "ROWID") || word(t, "STRICT") || t == "," || t == ";") continue;
        after = t;
        break;
    }
    if (!after.empty()) r.Problem = "has text after its column list (\"" + after + "\")";
    return r;
}

// Why a block's CREATE line gives no table the carver can match ("" when it
// reads).
std::string CreateLineProblem(std::string_view line) { return ReadCreateTable(line).Problem; }

// The statement on one line of the file: line breaks and other control
// characters become blanks (SQLite reads them alike).
std::string OneLine(std::string text) {
    // Every byte below 0x20 and DEL becomes one blank, and only the ends are trimmed, so runs of
    // blanks inside the text remain. ImportSignatures compares statements in this form.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return std::string(TrimControlsView(text));
}

// One entry per table name the carver knows. Name is compared with the upper-cased table name read
// from a CREATE line, and the Extra texts are comma lists that begin with a comma.
struct KnownTable {
    const char* Name;
    int32_t Kind;
    const char* CaseTable;
    const char* ExtraColumns;
    const char* ExtraValues;
};
// KnownExtras builds its entries in this order and AddSignature looks them up by the same index,
// so the two must stay aligned. CHATS and CALLMEMBERS share kind 6.
const KnownTable kKnown[] = {
    {"MESSAGES", 1, "messages", ", tag, dcolour, acolour, ofs", ", 0, 0, 0"},
    {"CONTACTS", 2, "contacts", ", tag, ofs", ", 0"},
    {"SMSES", 3, "sms", ", tag, ofs", ", 0"},
    {"TRANSFERS", 4, "transfer", ", tag, dcolour, ofs", ", 0, 0"},
    {"VOICEMAILS", 5, "voicemail", ", tag, dcolour, ofs", ", 0, 0"},
    {"CHATS", 6, "chats", ", tag, dcolour, ofs", ", 0, 0"},
    {"CALLMEMBERS", 6, "callhistory", ", tag, dcolour, ofs", ", 0, 0"},
};

// Pieces are trimmed and empty ones dropped, so the leading comma of ", tag, ofs" gives {"tag",
// "ofs"}. A text with no comma gives its trimmed self, or nothing when that is empty.
std::vector<std::string> SplitCommaList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        std::string f = TrimControls(text.substr(start, end - start));
        if (!f.empty()) out.push_back(std::move(f));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Each known table's extra columns and values, split once.
struct Extras {
    std::vector<std::string> Names;
    std::vector<int64_t> Values;
};
const std::vector<Extras>& KnownExtras() {
    // Built once on the first call as a function-local static, with index i belonging to
    // kKnown[i]. std::stoll throws on a value that is not a number.
    static const std::vector<Extras> all = [] {
        std::vector<Extras> out;
        for (const KnownTable& k : kKnown) {
            Extras e;
            e.Names = SplitCommaList(k.ExtraColumns);
            for (const std::string& v : SplitCommaList(k.ExtraValues)) e.Values.push_back(std::stoll(v));
            out.push_back(std::move(e));
        }
        return out;
    }();
    return all;
}

// The type class of a declared type (compared in upper case).
const char* TypeClass(std::string_view declared) {
    // Only the first three characters decide. Example: "integer" gives INT, "TEXT" gives TXT, and
    // "VARCHAR" or "IN" give "", because a shorter type is compared at its own length.
    char head[3] = {};
    for (size_t i = 0; i < 3 && i < declared.size(); ++i) head[i] = UpperChar(declared[i]);
    const std::string_view h(head, std::min<size_t>(3, declared.size()));
    if (h == "INT") return "INT";
    if (h == "TEX") return "TXT";
    if (h == "NUL") return "NUL";
    if (h == "REA") return "REA";
    if (h == "BLO") return "BLB";
    return "";
}

// The mapping lines the appender writes per table.
const std::vector<std::string>* MappingLines(const std::string& table) {
    // Each line names a source column and then a case column. The table name is compared upper
    // case, and nullptr means SignatureBlockText writes no block for the table.
    static const std::vector<std::string> contacts = {
        "skypename skypename", "fullname fullname", "languages languages", "country country",
        "mood_text mood_text", "birthday birthday", "timezone timezone", "displayname displayname",
        "lastonline_timestamp lastonline", "lastused_timestamp lastused", "avatar_timestamp avatar",
        "assigned_phone1 assignedphone1", "assigned_phone1_label assignedphone1label",
        "assigned_phone2 assignedphone2", "assigned_phone2_label assignedphone2label",
        "assigned_phone3 assignedphone3", "assigned_phone3_label assignedphone3label", "province province",
        "city city", "phone_home phonehome", "phone_office phoneoffice", "phone_mobile phonemobile",
        "homepage homepage", "about about", "profile_timestamp profiletimestamp"};
    static const std::vector<std::string> voicemails = {
        "timestamp time", "partner_dispname partnerdispname", "partner_handle partnerhandle", "path path",
        "duration duration", "size size"};
    static const std::vector<std::string> chats = {
        "timestamp time", "DIALOG_PARTNER DIALOGPARTNER", "FRIENDLYNAME FRIENDLYNAME", "POSTERS POSTERS",
        "PARTICIPANTS PARTICIPANTS", "ACTIVEMEMBERS ACTIVEMEMBERS", "ACTIVITY_TIMESTAMP ACTIVITYTIMESTAMP",
        "LAST_CHANGE LASTCHANGE"};
    static const std::vector<std::string> smses = {
        "timestamp time", "target_numbers targetnumbers", "reply_to_number replytonumber", "body message",
        "status status", "Price Price", "price_currency currency"};
    static const std::vector<std::string> transfers = {
        "starttime starttime", "finishtime finishtime", "partner_handle PartnerSkypeName",
        "partner_dispname PartnerDisplayName", "filename filename", "filepath filepath", "filesize filesize",
        "bytestransferred bytestransferred", "status status", "TYPE Direction"};
    static const std::vector<std::string> messages = {
        "timestamp time", "author author", "from_dispname AUTHORDISPLAYNAME", "name name",
        "dialog_partner dialogpartner", "body_xml MESSAGE"};
    // Call members carry the columns of a call-history row; the calls table
    // itself keeps its block, which loads without a case table.
    static const std::vector<std::string> calls = {
        "creation_timestamp time", "identity identity", "dispname displayname", "type type", "status status",
        "call_duration duration", "call_duration durationsecs", "is_conference isconference"};
    // The caller upper-cases the name, so only these exact upper-case spellings are looked up.
    if (table == "CONTACTS") return &contacts;
    if (table == "VOICEMAILS") return &voicemails;
    if (table == "CHATS") return &chats;
    if (table == "SMSES") return &smses;
    if (table == "TRANSFERS") return &transfers;
    if (table == "MESSAGES") return &messages;
    // CALLS and CALLMEMBERS share one mapping. call_duration appears twice, and MapColumn keeps
    // only the later target for a column.
    if (table == "CALLS" || table == "CALLMEMBERS") return &calls;
    return nullptr;
}

// The Skype tables of a fresh signature file (Skype 6 schema), messages
// first so that a record that fits two tables goes to messages.
struct DefaultTable {
    // TblName is upper-cased before MappingLines looks it up, so its case here does not matter.
    const char* TblName;
    const char* Sql;
};
// DefaultSignatureText writes the blocks in this order, and so LoadSignatures returns their
// SigArray entries in this order.
const DefaultTable kDefaultTables[] = {
    {"Messages",
     "CREATE TABLE Messages (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, convo_id INTEGER, "
     "chatname TEXT, author TEXT, from_dispname TEXT, author_was_live INTEGER, guid BLOB, "
     "dialog_partner TEXT, timestamp INTEGER, type INTEGER, sending_status INTEGER, "
     "consumption_status INTEGER, edited_by TEXT, edited_timestamp INTEGER, param_key INTEGER, "
     "param_value INTEGER, body_xml TEXT, identities TEXT, reason TEXT, leavereason INTEGER, "
     "participant_count INTEGER, error_code INTEGER, chatmsg_type INTEGER, chatmsg_status INTEGER, "
     "body_is_rawxml INTEGER, oldoptions INTEGER, newoptions INTEGER, newrole INTEGER, pk_id INTEGER, "
     "crc INTEGER, remote_id INTEGER, call_guid TEXT, extprop_contact_review_date TEXT, "
     "extprop_contact_received_stamp INTEGER, extprop_contact_reviewed INTEGER)"},
    {"Chats",
     "CREATE TABLE Chats (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, name TEXT, "
     "options INTEGER, friendlyname TEXT, description TEXT, timestamp INTEGER, "
     "activity_timestamp INTEGER, dialog_partner TEXT, adder TEXT, type INTEGER, mystatus INTEGER, "
     "myrole INTEGER, posters TEXT, participants TEXT, applicants TEXT, banned_users TEXT, "
     "name_text TEXT, topic TEXT, topic_xml TEXT, guidelines TEXT, picture BLOB, alertstring TEXT, "
     "is_bookmarked INTEGER, passwordhint TEXT, unconsumed_suppressed_msg INTEGER, "
     "unconsumed_normal_msg INTEGER, unconsumed_elevated_msg INTEGER, unconsumed_msg_voice INTEGER, "
     "activemembers TEXT, state_data BLOB, lifesigns INTEGER, last_change INTEGER, "
     "first_unread_message INTEGER, pk_type INTEGER, dbpath TEXT, split_friendlyname TEXT, "
     "conv_dbid INTEGER)"},
    {"Contacts",
     "CREATE TABLE Contacts (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, type INTEGER, "
     "skypename TEXT, pstnnumber TEXT, aliases TEXT, fullname TEXT, birthday INTEGER, gender INTEGER, "
     "languages TEXT, country TEXT, province TEXT, city TEXT, phone_home TEXT, phone_office TEXT, "
     "phone_mobile TEXT, emails TEXT, hashed_emails TEXT, homepage TEXT, about TEXT, avatar_image BLOB, "
     "mood_text TEXT, rich_mood_text TEXT, timezone INTEGER, capabilities BLOB, "
     "profile_timestamp INTEGER, nrof_authed_buddies INTEGER, ipcountry TEXT, avatar_timestamp INTEGER, "
     "mood_timestamp INTEGER, received_authrequest TEXT, authreq_timestamp INTEGER, "
     "lastonline_timestamp INTEGER, availability INTEGER, displayname TEXT, refreshing INTEGER, "
     "given_authlevel INTEGER, given_displayname TEXT, assigned_speeddial TEXT, assigned_comment TEXT, "
     "alertstring TEXT, lastused_timestamp INTEGER, authrequest_count INTEGER, assigned_phone1 TEXT, "
     "assigned_phone1_label TEXT, assigned_phone2 TEXT, assigned_phone2_label TEXT, assigned_phone3 TEXT, "
     "assigned_phone3_label TEXT, buddystatus INTEGER, isauthorized INTEGER, popularity_ord INTEGER, "
     "external_id TEXT, external_system_id TEXT, isblocked INTEGER, authorization_certificate BLOB, "
     "certificate_send_count INTEGER, account_modification_serial_nr INTEGER, saved_directory_blob BLOB, "
     "nr_of_buddies INTEGER, server_synced INTEGER, contactlist_track INTEGER, "
     "last_used_networktime INTEGER, authorized_time INTEGER, sent_authrequest TEXT, "
     "sent_authrequest_time INTEGER, sent_authrequest_serial INTEGER, buddyblob BLOB, cbl_future BLOB, "
     "node_capabilities INTEGER, revoked_auth INTEGER, added_in_shared_group INTEGER, "
     "in_shared_group INTEGER, authreq_history BLOB, profile_attachments BLOB, stack_version INTEGER, "
     "offline_authreq_id INTEGER, node_capabilities_and INTEGER, authreq_crc INTEGER, "
     "authreq_src INTEGER, pop_score INTEGER, authreq_nodeinfo BLOB, main_phone TEXT, "
     "unified_servants TEXT, phone_home_normalized TEXT, phone_office_normalized TEXT, "
     "phone_mobile_normalized TEXT, sent_authrequest_initmethod INTEGER, authreq_initmethod INTEGER, "
     "verified_email BLOB, verified_company BLOB, sent_authrequest_extrasbitmask INTEGER, "
     "liveid_cid TEXT, extprop_seen_birthday INTEGER, extprop_sms_target INTEGER, "
     "extprop_external_data TEXT, extprop_must_hide_avatar INTEGER)"},
    {"SMSes",
     "CREATE TABLE SMSes (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, type INTEGER, "
     "outgoing_reply_type INTEGER, status INTEGER, failurereason INTEGER, is_failed_unseen INTEGER, "
     "timestamp INTEGER, price INTEGER, price_precision INTEGER, price_currency TEXT, "
     "reply_to_number TEXT, target_numbers TEXT, target_statuses BLOB, body TEXT, chatmsg_id INTEGER, "
     "identity TEXT, notification_id INTEGER, event_flags INTEGER, reply_id_number TEXT, convo_name TEXT, "
     "extprop_hide_from_history INTEGER, extprop_extended INTEGER)"},
    {"Transfers",
     "CREATE TABLE Transfers (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, type INTEGER, "
     "partner_handle TEXT, partner_dispname TEXT, status INTEGER, failurereason INTEGER, "
     "starttime INTEGER, finishtime INTEGER, filepath TEXT, filename TEXT, filesize TEXT, "
     "bytestransferred TEXT, bytespersecond INTEGER, chatmsg_guid BLOB, chatmsg_index INTEGER, "
     "convo_id INTEGER, pk_id INTEGER, nodeid BLOB, last_activity INTEGER, flags INTEGER, "
     "old_status INTEGER, old_filepath INTEGER, accepttime INTEGER, parent_id INTEGER, "
     "offer_send_list TEXT, extprop_localfilename TEXT, extprop_hide_from_history INTEGER, "
     "extprop_window_visible INTEGER, extprop_handled_by_chat INTEGER)"},
    {"Voicemails",
     "CREATE TABLE Voicemails (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, type INTEGER, "
     "partner_handle TEXT, partner_dispname TEXT, status INTEGER, failurereason INTEGER, subject TEXT, "
     "timestamp INTEGER, duration INTEGER, allowed_duration INTEGER, playback_progress INTEGER, "
     "convo_id INTEGER, chatmsg_guid BLOB, notification_id INTEGER, flags INTEGER, size INTEGER, "
     "path TEXT, failures INTEGER, vflags INTEGER, xmsg TEXT, extprop_hide_from_history INTEGER)"},
    {"CallMembers",
     "CREATE TABLE CallMembers (id INTEGER NOT NULL PRIMARY KEY, is_permanent INTEGER, identity TEXT, "
     "dispname TEXT, languages TEXT, call_duration INTEGER, price_per_minute INTEGER, "
     "price_precision INTEGER, price_currency TEXT, payment_category TEXT, type INTEGER, status INTEGER, "
     "failurereason INTEGER, sounderror_code INTEGER, soundlevel INTEGER, pstn_statustext TEXT, "
     "pstn_feedback TEXT, forward_targets TEXT, forwarded_by TEXT, debuginfo TEXT, videostatus INTEGER, "
     "target_identity TEXT, mike_status INTEGER, is_read_only INTEGER, quality_status INTEGER, "
     "call_name TEXT, transfer_status INTEGER, transfer_active INTEGER, transferred_by TEXT, "
     "transferred_to TEXT, guid TEXT, next_redial_time INTEGER, nrof_redials_done INTEGER, "
     "nrof_redials_left INTEGER, transfer_topic TEXT, real_identity TEXT, start_timestamp INTEGER, "
     "is_conference INTEGER, quality_problems TEXT, identity_type INTEGER, country TEXT, "
     "creation_timestamp INTEGER, stats_xml TEXT, is_premium_video_sponsor INTEGER, "
     "is_multiparty_video_capable INTEGER, recovery_in_progress INTEGER, nonse_word TEXT, "
     "nr_of_delivered_push_notifications INTEGER, call_session_guid TEXT, version_string TEXT, "
     "pk_status INTEGER, call_db_id INTEGER, prime_status INTEGER)"},
};

}  // namespace

// Always appends exactly one entry, even when the statement does not read, and takes whatever
// columns were read. Example: CREATE TABLE Messages (id INTEGER, body_xml TEXT) gives ColumnList
// "ID,BODY_XML", TypeList "INT,TXT", kind 1 and case table "messages".
void AddSignature(std::vector<SigArray>& sigs, const std::string& createLine) {
    SigArray s;
    s.CreateSql = createLine;
    const CreateTableRead read = ReadCreateTable(createLine);
    const size_t count = read.Columns.size();
    s.ColumnNames.reserve(count);
    s.TypeClasses.reserve(count);
    s.MappedNames.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            s.ColumnList += ",";
            s.TypeList += ",";
        }
        const char* cls = TypeClass(read.Declared[i]);
        const std::string upper = UpperAscii(read.Columns[i]);
        s.ColumnList += upper;
        s.TypeList += cls;
        s.ColumnNames.push_back(read.Columns[i]);
        s.TypeClasses.emplace_back(cls);
        s.MappedNames.push_back(upper);
        ++s.ColumnCount;
    }
    // A statement that does not read is loaded but never matched: its
    // columns may not be the table's.
    const std::string name = read.Problem.empty() ? UpperAscii(read.Table) : std::string();
    // A name not found in kKnown leaves the entry's kind, case table and extras at SigArray's
    // defaults.
    for (size_t i = 0; i < std::size(kKnown); ++i) {
        const KnownTable& k = kKnown[i];
        if (name != k.Name) continue;
        s.Kind = k.Kind;
        s.CaseTable = k.CaseTable;
        s.ExtraColumns = k.ExtraColumns;
        s.ExtraValues = k.ExtraValues;
        s.ExtraColumnNames = KnownExtras()[i].Names;
        s.ExtraColumnValues = KnownExtras()[i].Values;
        break;
    }
    // One empty case column per column plus one more slot. MapColumn fills slot i for column i, so
    // a column that no mapping line names keeps "".
    s.CaseColumns.assign(static_cast<size_t>(s.ColumnCount) + 1, std::string());
    sigs.push_back(std::move(s));
}

void MapColumn(std::vector<SigArray>& sigs, const std::string& line) {
    // Lines shorter than three characters are ignored, and so are lines that come before any
    // signature. A mapping always goes to the last signature added.
    if (line.size() < 3 || sigs.empty()) return;
    SigArray& s = sigs.back();
    const std::string_view text = line;
    std::string_view source, target;
    const size_t blank = text.find(' ');
    // With no blank the whole line is the target and the source stays empty.
    if (blank == std::string_view::npos) {
        target = TrimControlsView(text);
    } else {
        source = TrimControlsView(text.substr(0, blank));
        target = TrimControlsView(text.substr(blank));
    }
    // Names compare upper-cased.
    std::string upperTarget;
    // Every column whose upper-cased name equals the source gets the target, so duplicate column
    // names are all mapped, and a later line with the same source overwrites an earlier one.
    // Example: "body_xml MESSAGE" gives column BODY_XML the case column "MESSAGE".
    for (size_t i = 0; i < s.MappedNames.size(); ++i) {
        const std::string& mapped = s.MappedNames[i];
        if (mapped.size() != source.size() || !StartsUpper(source, mapped)) continue;
        if (upperTarget.empty()) upperTarget = UpperAscii(std::string(target));
        s.CaseColumns[i] = upperTarget;
    }
}

// Appends to sigs without clearing it and returns the number of blocks added. An empty path reads
// the default text, and a file that cannot be read adds nothing and returns 0.
int32_t LoadSignatures(std::vector<SigArray>& sigs, const std::string& path) {
    std::string text;
    if (path.empty()) text = DefaultSignatureText();
    else if (!ReadWholeFile(path, text)) return 0;
    LineReader in(text);
    int32_t blocks = 0;
    int64_t number = 0;       // of the line just read
    int64_t blockLine = 0;    // of the open block's BEGIN or CREATE line
    std::string line;
    auto next = [&] {
        if (!in.Next(line)) return false;
        ++number;
        return true;
    };
    // One warning per line that cannot be read; the line is passed over
    // and the blocks after it load as they stand.
    auto unreadable = [&](const std::string& why) {
        std::string text = "LoadSignatures " + path;
        text.reserve(text.size() + why.size() + 100);
        text += " line ";
        text += std::to_string(number);
        text += ' ';
        text += why;
        text += ": \"";
        for (const char c : std::string_view(line).substr(0, 60))
            text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
        text += line.size() > 60 ? "...\"" : "\"";
        Log::Warning(text);
    };
    // Lines are trimmed already, so a line of control characters only counts as blank.
    auto skipped = [&] { return line.empty() || line[0] == '#'; };
    bool haveLine = next();
    bool restarted = false;  // the line was already warned about as ending the block before
    while (haveLine) {
        if (skipped()) {
            haveLine = next();
            continue;
        }
        // In the BEGIN TABLE branch this becomes the CREATE line. If the file ends first it stays
        // the last line read, because a failed Next leaves line unchanged.
        std::string create = line;
        if (StartsUpper(line, "BEGIN TABLE")) {
            blockLine = number;
            // Lines between BEGIN TABLE and CREATE are warned about and passed over, and an END
            // TABLE among them does not end the search.
            while (next()) {
                create = line;
                if (StartsUpper(line, "CREATE")) break;
                if (!skipped()) unreadable("is no CREATE line of the block begun at line " + std::to_string(blockLine));
            }
        } else if (StartsUpper(line, "CREATE")) {
            // Its BEGIN TABLE line was lost (an unreadable line before it, or
            // the block before it never ended): the block is read all the same.
            if (!restarted) unreadable("is a CREATE line outside a block, read as the start of one");
            blockLine = number;
        } else {
            unreadable("cannot be read outside a block");
            haveLine = next();
            continue;
        }
        // A statement written over several lines (or longer than one line
        // holds) reads on until it is whole, unless a line that begins a
        // block, ends one or begins another statement comes first: then the
        // first line alone is the block's CREATE line.
        if (StartsUpper(create, "CREATE") && ReadCreateTable(create).Unfinished) {
            // Reading goes through a copy, so the peeked lines are consumed only when a join
            // succeeds. Example: "CREATE TABLE m (id INTEGER," and then "body TEXT)" join with a
            // line feed, the reader moves past the second line and number grows by 1.
            LineReader ahead = in;
            std::string joined = create, more;
            bool cut = in.Cut();
            for (int extra = 0; extra < kMaxStatementLines && ahead.Next(more); ++extra) {
                if (StartsUpper(more, "BEGIN TABLE") || StartsUpper(more, "END TABLE") || StartsUpper(more, "CREATE"))
                    break;
                // A line cut at the length limit continues on the next piece, so no line feed goes
                // between them.
                if (!cut) joined += '\n';
                joined += more;
                cut = ahead.Cut();
                const CreateTableRead read = ReadCreateTable(joined);
                if (read.Unfinished) continue;
                // A joined text that is whole but has a Problem is dropped, and so is one still
                // unfinished after kMaxStatementLines lines; the first line alone then stands as
                // the CREATE line.
                if (read.Problem.empty()) {
                    create = std::move(joined);
                    in = ahead;
                    number += extra + 1;
                }
                break;
            }
        }
        // A block whose CREATE line does not read carves nothing for its table.
        if (!StartsUpper(create, "CREATE")) {
            unreadable("ends the file in the block begun at line " + std::to_string(blockLine) +
                       " before its CREATE line");
        } else if (const std::string why = CreateLineProblem(create); !why.empty()) {
            unreadable("is the CREATE line of the block begun at line " + std::to_string(blockLine) + " and " + why);
        }
        AddSignature(sigs, create);
        ++blocks;
        haveLine = false;
        restarted = false;
        // The block's lines run until END TABLE. If the file ends first, the block ends there
        // without a warning.
        while (next()) {
            if (StartsUpper(line, "END TABLE")) break;
            if (skipped()) continue;
            // The line stays current (haveLine) so the outer loop starts the next block with it,
            // and restarted keeps it from being warned about a second time as a CREATE outside a
            // block.
            if (StartsUpper(line, "BEGIN TABLE") || StartsUpper(line, "CREATE")) {
                // The block before was never ended: this line starts the next one.
                unreadable("begins a block while the block of line " + std::to_string(blockLine) +
                           " has no END TABLE");
                haveLine = true;
                restarted = true;
                break;
            }
            // A mapping line must be exactly two names split by one blank. A line that fails is
            // warned about but still handed to MapColumn.
            const size_t blank = line.find(' ');
            if (blank == std::string::npos || TrimControls(line.substr(blank)).find(' ') != std::string::npos)
                unreadable("is no mapping line (source column, blank, case column)");
            MapColumn(sigs, line);
        }
        // When END TABLE or the end of the file closed the block, the outer loop needs a fresh
        // line.
        if (!haveLine) haveLine = next();
    }
    return blocks;
}

// Returns "" for a table with no mapping lines. Otherwise it writes BEGIN TABLE, the statement
// upper-cased on one line, the mapping lines, END TABLE and an empty line, each ended by kLineEnd.
std::string SignatureBlockText(const std::string& sql, const std::string& tblName) {
    const std::vector<std::string>* mapping = MappingLines(UpperAscii(tblName));
    if (!mapping) return {};
    std::string out;
    auto put = [&](const std::string& l) {
        out += l;
        out += kLineEnd;
    };
    put("BEGIN TABLE");
    // Upper-casing covers the whole statement, quoted names included. ImportSignatures compares
    // upper-cased text, so a statement written here counts as already present on the next import.
    put(OneLine(UpperAscii(sql)));
    for (const std::string& l : *mapping) put(l);
    put("END TABLE");
    put("");
    return out;
}

// Returns the number of blocks appended, or -1 with the reason in whyOut. A row is skipped when
// its statement, in one line and upper case, is already loaded from the file, or when its table
// has no mapping lines.
int32_t ImportSignatures(const std::string& path, const std::vector<SchemaTable>& rows, std::string* whyOut) {
    std::vector<SigArray> loaded;
    LoadSignatures(loaded, path);
    std::string text;
    int32_t count = 0;
    for (const SchemaTable& row : rows) {
        const std::string upper = OneLine(UpperAscii(row.Sql));
        bool known = false;
        for (const SigArray& s : loaded)
            if (OneLine(s.CreateSql) == upper) known = true;
        if (known) continue;
        const std::string block = SignatureBlockText(row.Sql, row.TblName);
        if (block.empty()) continue;
        text += block;
        ++count;
    }
    std::string why;
    auto failed = [&](const std::string& text) {
        Log::Error("The signature file cannot be used: " + text);
        if (whyOut) *whyOut = text;
        return -1;
    };
    if (path.empty()) return failed("there is no signature file to write (no home folder)");
    // Appended only to a file the program wrote (its first line; one name,
    // no file this run reads, no link followed, no FIFO waited on), or to
    // a new one made where nothing is.
    int fd = home::OpenForAppend(path, why, kSignatureFileFirstLine);
    if (fd < 0 && errno == ENOENT) {
        fd = home::CreateNew(path, why);
        if (fd >= 0) text = std::string(kSignatureFileFirstLine) + "\n" + text;
    }
    if (fd < 0) return failed("cannot open " + path + " for appending: " + why);
    bool wrote = true;
    // Partial writes continue from where they stopped, EINTR is retried, and a write that returns
    // 0 or fails ends the loop as a failure.
    for (std::size_t done = 0; done < text.size() && wrote;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        wrote = n > 0;
        if (wrote) done += static_cast<std::size_t>(n);
    }
    // A failed close also counts as a failed write.
    if (::close(fd) != 0) wrote = false;
    if (!wrote) return failed("cannot write " + path + ": " + std::strerror(errno));
    return count;
}

// Returns "" with the reason in why when there is no data folder, and adds a "/" before the file's
// path when the base lacks one.
std::string SignatureFilePath(std::string* why) {
    std::string base = home::Folder(home::Base::Data, why);
    if (base.empty()) return "";
    if (base.back() != '/') base += '/';
    return base + "Orlenby/Vantrelle/sigs.OXDBDEF";
}

// The checks run in order: no path, nothing at the name, a link that leads nowhere, a file that
// cannot be read. The last text assumes the file was read.
std::string SignatureFileProblem(const std::string& path) {
    if (path.empty()) return "the default signatures hold no table";
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "there is no signature file at " + path + " and none could be made";
    std::error_code ec;
    if (S_ISLNK(st.st_mode) && !std::filesystem::exists(path, ec))
        return "the signature file " + path + " is a symbolic link to nothing (" +
               std::filesystem::read_symlink(path, ec).string() + ")";
    std::string text, why;
    if (!home::ReadWhole(path, text, why)) return "the signature file is not read: " + why;
    return "the signature file " + path + " holds no table signature";
}

// Every kDefaultTables entry has mapping lines in MappingLines, so the text holds all seven
// blocks.
std::string DefaultSignatureText() {
    std::string out;
    for (const DefaultTable& t : kDefaultTables) out += SignatureBlockText(t.Sql, t.TblName);
    return out;
}

// Returns true when something is already at path or the defaults were written; false means the
// caller goes on with the default text. An empty path takes its reason from SignatureFilePath.
bool EnsureDefaultSignatureFile(const std::string& path) {
    if (path.empty()) {
        std::string why;
        SignatureFilePath(&why);
        home::TellNotWritten("signature file", why + "; the default signatures are used");
        return false;
    }
    // Anything at the name (a link too, even one that leads nowhere) is
    // left as it is: the reader takes only a regular file.
    if (home::Exists(path)) return true;
    std::string why;
    const int fd = home::CreateNew(path, why);
    bool wrote = fd >= 0;
    // The file starts with kSignatureFileFirstLine, the line that ImportSignatures passes to
    // OpenForAppend when it appends later.
    const std::string text = std::string(kSignatureFileFirstLine) + "\n" + DefaultSignatureText();
    for (std::size_t done = 0; wrote && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        wrote = n > 0;
        if (wrote) done += static_cast<std::size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0) wrote = false;
    // A refused create (fd < 0) is told to the user as not written. A failed write or close on an
    // opened file is logged as an error instead.
    if (!wrote) {
        if (fd < 0) {
            // Refused (a link among the program's folders, the evidence's
            // folder): the run goes on with the default signatures.
            home::TellNotWritten("signature file", why + "; the default signatures are used");
            return false;
        }
        Log::Error("Cannot write the default signature file " + path + (why.empty() ? "" : ": " + why));
        return false;
    }
    Log::Send("Wrote the default signature file " + path);
    return true;
}

}  // namespace vt
