/*
 * Builds the fixed description of every grid from a compact table of views and letter-flagged
 * columns, and runs each TGridView over its GridData: values and texts, the form's member-pointer
 * handlers, connecting, refreshing, filtering, sorting and selection. A change to what is shown
 * bumps Version, and also RowsVersion where the shown rows or their order may change. Refresh,
 * SetFilter and the sort map the focused record's row id through Data->RowOf to keep focus on the
 * same record. A view with no Data, or one not Connected, reads as Null values and zero rows.
 */
#include "app/GridViews.h"

#include <algorithm>
#include <cctype>

#include "app/Unit1.h"

namespace vt {

namespace {

// Compares byte by byte through std::tolower on unsigned char, so "tag" matches "Tag"; names of
// different length fail at once.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One column of the table below. Flags: T time text, H raw-value hint, K tag
// check box, I picture, W word wrap, N no filtering, h hidden, F its whole
// text shown (as wide as its text, stretching to the grid's edge); handlers:
// B blocked text, L line breaks removed, S type text as stored, R the
// conversation's participants.
struct ColSpec {
    const char* Field;
    const char* Flags = "";
    // Names the field holding the colour of this column's participant cell; empty for none.
    const char* Colour = "";
    // Null means the header shows Field.
    const char* Caption = nullptr;
};

// One grid: view, grid, data set, case table, tab name and caption, then its columns in display
// order. The Compound view has an empty DataSet and Table.
struct ViewSpec {
    const char* View;
    const char* Grid;
    const char* DataSet;
    const char* Table;
    const char* TabName;
    const char* TabCaption;
    std::vector<ColSpec> Columns;
};

// Built once on first call as a function-local static and never changed afterwards.
// GridDescriptions keeps this order, the tab order of the eleven grids.
const std::vector<ViewSpec>& ViewSpecs() {
    static const std::vector<ViewSpec> specs = {
        {"AccountsV", "AccountsG", "AccountsT", "Accounts", "AccTab", "Accounts",
         {{"SkypeName"}, {"FullName"}, {"Languages"}, {"Country"}, {"Mood_Text"}, {"Birthday"}, {"TimeZone"},
          {"DisplayName"}, {"LastOnline", "TH"}, {"LastUsed", "TH"}, {"Avatar", "TH"},
          {"ProfileTimeStamp", "TH"}, {"Province"}, {"City"}, {"PhoneHome"}, {"PhoneOffice"}, {"PhoneMobile"},
          {"HomePage"}, {"About"}, {"AssignedPhone1"}, {"AssignedPhone1Label"}, {"AssignedPhone2"},
          {"AssignedPhone2Label"}, {"AssignedPhone3"}, {"AssignedPhone3Label"}, {"email"}, {"website"},
          {"source"}, {"RecId", "h"}, {"Colour", "h"}, {"image", "h"}, {"hasimage", "h"}, {"ofs", "h"},
          {"id", "h"}}},
        {"ContactsV", "ContactsG", "ContactsT", "Contacts", "ContactsTab", "Contacts",
         {{"Tag", "K"}, {"SkypeName", "", "colour"}, {"FullName"}, {"Languages"}, {"Country"}, {"Mood_Text"},
          {"Birthday"}, {"TimeZone"}, {"DisplayName"}, {"LastOnline", "TH"}, {"LastUsed", "TH"}, {"Avatar", "T"},
          {"Province"}, {"City"}, {"PhoneHome"}, {"PhoneOffice"}, {"PhoneMobile"}, {"HomePage"}, {"About"},
          {"ProfileTimeStamp", "TH"}, {"AssignedPhone1"}, {"AssignedPhone1Label"}, {"AssignedPhone2"},
          {"AssignedPhone2Label"}, {"AssignedPhone3"}, {"AssignedPhone3Label"}, {"email"}, {"Website"},
          {"isblocked", "B"}, {"Image", "IN"}, {"ofs"}, {"source"}, {"Colour", "h"}, {"RecId", "h"},
          {"HasImage", "h"}, {"dcolour", "h"}, {"id", "h"}}},
        {"ChatsV", "ChatsG", "ChatsT", "Chats", "ChatsTab", "Chats",
         {{"Tag", "K"}, {"Time", "TH"}, {"DialogPartner", "", "dcolour"}, {"FriendlyName"}, {"Posters"},
          {"Participants"}, {"ActiveMembers"}, {"ActivityTimestamp", "T"}, {"LastChange", "T"}, {"Convo_ID"},
          {"ofs"}, {"source"}, {"RecId", "h"}, {"dcolour", "h"}, {"id", "h"}}},
        {"MessagesV", "MessagesG", "MessagesT", "Messages", "MessagesTab", "Messages",
         {{"Tag", "K"}, {"Time", "TH"}, {"Author", "", "acolour"}, {"AuthorDisplayName"},
          {"DialogPartner", "RWN", "", "Participants"}, {"Message", "LW"}, {"Convo_ID"}, {"type", "S"}, {"Ofs"},
          {"source"}, {"RecId", "h"}, {"File", "h"}, {"acolour", "h"}, {"dcolour", "h"}, {"name", "h"},
          {"id", "h"}}},
        {"SmsV", "SmsG", "SmsT", "Sms", "SmsTab", "SMS",
         {{"Tag", "K"}, {"Time", "TH"}, {"TargetNumbers"}, {"ReplyToNumber"}, {"Message"}, {"Status"}, {"Price"},
          {"Currency"}, {"ofs"}, {"source"}, {"RecId", "h"}, {"id", "h"}}},
        {"TransfersV", "TransfersG", "TransferT", "Transfer", "TransfersTab", "Transfers",
         {{"Tag", "K"}, {"StartTime", "TH"}, {"FinishTime", "TH"}, {"Direction"},
          {"PartnerSkypeName", "", "dcolour"}, {"PartnerDisplayName"}, {"Status"}, {"Filename"}, {"FilePath"},
          {"FileSize"}, {"BytesTransferred"}, {"Convo_id"}, {"ofs"}, {"source"}, {"RecId", "h"},
          {"dcolour", "h"}, {"id", "h"}}},
        {"CallHistoryV", "CallHistoryG", "CallHistoryT", "CallHistory", "CallHistoryTab", "Call History",
         {{"Tag", "K"}, {"Time", "TH"}, {"Identity", "", "dcolour"}, {"DisplayName"}, {"Type"}, {"Status"},
          {"Duration"}, {"IsConference"}, {"source"}, {"RecId", "h"}, {"dcolour", "h"}, {"durationsecs", "h"},
          {"ofs", "h"}, {"id", "h"}}},
        {"VoicemailV", "VoicemailG", "VoicemailT", "voicemail", "VoicemailTab", "Voicemail",
         {{"tag", "K"}, {"Time", "TH"}, {"PartnerDispname"}, {"PartnerHandle"}, {"Path"}, {"duration"},
          {"size"}, {"Ofs"}, {"source"}, {"recid", "h"}, {"dcolour", "h"}, {"id", "h"}}},
        {"ChatsyncV", "ChatsyncG", "ChatsyncT", "decodedchatsync", "ChatsyncTab", "Chatsync IPs",
         {{"tag", "K"}, {"filename"}, {"filedate", "TH"}, {"username", "", "acolour"}, {"LanIP"}, {"WanIP"},
          {"id", "h"}, {"recid", "h"}, {"ofs", "h"}, {"acolour", "h"}, {"dcolour", "h"}, {"source", "h"}}},
        {"CompoundV", "CompoundG", "", "", "CompoundTab", "Compound report",
         {{"tag"}, {"time", "TH"}, {"type"}, {"duration"}, {"description"}, {"recid", "h"}}},
        {"cxGrid1DBTableView1", "cxGrid1", "LogT", "Logs", "LogTab", "Log",
         {{"Time"}, {"Data", "HF"}, {"recid", "h"}}},
    };
    return specs;
}

// True when the letter appears anywhere in the flags. Letters are case-sensitive, so 'h' (hidden)
// and 'H' (raw hint) differ.
bool Has(const char* flags, char f) { return std::string_view(flags).find(f) != std::string_view::npos; }

// One handler name by precedence T, B, L, S, R, where the first letter present wins. "TH" gives
// "time" (the H only sets RawHint), and "RWN" gives "participants".
std::string HandlerName(const ColSpec& c) {
    if (Has(c.Flags, 'T')) return "time";
    if (Has(c.Flags, 'B')) return "blocked";
    if (Has(c.Flags, 'L')) return "linebreaks";
    if (Has(c.Flags, 'S')) return "status";
    if (Has(c.Flags, 'R')) return "participants";
    return "";
}

}  // namespace

// The lambda runs once and its result is cached. Each column's Name joins the view name and the
// field, so "ContactsV" and "Tag" give "ContactsVTag".
const std::vector<GridDescription>& GridDescriptions() {
    static const std::vector<GridDescription> all = [] {
        std::vector<GridDescription> out;
        for (const ViewSpec& v : ViewSpecs()) {
            GridDescription d{v.View, v.Grid, v.DataSet, v.Table, v.TabName, v.TabCaption, {}};
            for (const ColSpec& c : v.Columns) {
                GridColumnDescription col;
                col.Name = std::string(v.View) + c.Field;
                col.FieldName = c.Field;
                // Messages' DialogPartner is the only column that gives a Caption of its own,
                // "Participants"; every other header is its field name.
                col.Caption = c.Caption ? c.Caption : c.Field;
                col.Visible = !Has(c.Flags, 'h');
                col.IsTime = Has(c.Flags, 'T');
                col.RawHint = Has(c.Flags, 'H');
                col.IsTag = Has(c.Flags, 'K');
                col.IsPicture = Has(c.Flags, 'I');
                col.WholeText = Has(c.Flags, 'F');
                // Empty unless the spec names one, e.g. "dcolour" for the Chats grid's
                // DialogPartner.
                col.ColourField = c.Colour;
                col.Handlers = HandlerName(c);
                d.Columns.push_back(std::move(col));
            }
            out.push_back(std::move(d));
        }
        return out;
    }();
    return all;
}

// ---- TGridView ----

std::vector<const TGridColumn*> TGridView::VisibleColumns() const {
    // Pointers into Columns stay valid only while that vector is not resized.
    std::vector<const TGridColumn*> out;
    for (const TGridColumn& c : Columns)
        if (c.Visible) out.push_back(&c);
    return out;
}

// Matches the component Name exactly, case included, unlike ColumnForField, which ignores case.
TGridColumn* TGridView::Column(std::string_view name) {
    for (TGridColumn& c : Columns)
        if (c.Name == name) return &c;
    return nullptr;
}

TGridColumn* TGridView::ColumnForField(std::string_view field) {
    for (TGridColumn& c : Columns)
        if (SameName(c.FieldName, field)) return &c;
    return nullptr;
}

// Returns a function-local static Null when not connected or without data, so a caller may keep
// the reference. The field name is looked up through FieldIndex on every call.
const db::Value& TGridView::Value(int64_t row, std::string_view field) const {
    static const db::Value null{};
    if (!Connected || !Data) return null;
    return Data->Value(row, Data->FieldIndex(field));
}

// Uses the column's stored Field index instead of looking up its name.
const db::Value& TGridView::Value(int64_t row, const TGridColumn& column) const {
    static const db::Value null{};
    if (!Connected || !Data) return null;
    return Data->Value(row, column.Field);
}

// The handler is called through the member pointer on Form and may rewrite text in place. Without
// a form or a handler, the stored value's text comes back as it is.
std::string TGridView::DataText(int64_t row, TGridColumn& column) {
    std::string text = GridData::ValueText(Value(row, column));
    if (Form && column.OnGetDataText) (Form->*column.OnGetDataText)(column, row, text);
    return text;
}

// The data-text handler runs first, then the display-text handler on its result.
std::string TGridView::DisplayText(int64_t row, TGridColumn& column) {
    std::string text = DataText(row, column);
    if (Form && column.OnGetDisplayText) (Form->*column.OnGetDisplayText)(column, row, text);
    return text;
}

std::string TGridView::Hint(int64_t row, TGridColumn& column) {
    std::string hint;
    if (Form && column.OnGetCellHint) (Form->*column.OnGetCellHint)(column, row, hint);
    return hint;
}

// The canvas starts with Set false, so without a handler the grid keeps its own colours.
TCellCanvas TGridView::Paint(int64_t row, TGridColumn& column) {
    TCellCanvas canvas;
    bool done = false;
    if (Form && column.OnCustomDrawCell) (Form->*column.OnCustomDrawCell)(*this, canvas, row, done);
    return canvas;
}

// Only the first tag column counts. Null or the text "0" gives 0, "1" gives 1, and any other text
// such as "2" gives -1; a view with no tag column gives 0.
int TGridView::TagState(int64_t row) const {
    for (const TGridColumn& c : Columns) {
        if (!c.IsTag) continue;
        const db::Value& v = Value(row, c);
        if (std::holds_alternative<db::Null>(v)) return 0;
        const std::string t = GridData::ValueText(v);
        if (t == "1") return 1;
        if (t == "0") return 0;
        return -1;
    }
    return 0;
}

// Disconnect closes the data and resets focus and selection first, so a second Connect starts
// afresh. If Open throws, Connected stays false.
void TGridView::Connect() {
    Disconnect();
    if (!Data) return;
    Data->Open();
    Connected = true;
    ++Version;
    ++RowsVersion;
}

void TGridView::Disconnect() {
    if (Data) Data->Close();
    Connected = false;
    FocusedRow = -1;
    Selection.clear();
    ++Version;
    ++RowsVersion;
}

// The focused record's row id is taken before the reread. If that record is gone, focus keeps its
// old index clamped to the last row, so row 9 becomes row 4 when five rows remain.
void TGridView::Refresh(bool rowsChanged) {
    if (!Connected || !Data) return;
    const int64_t focusedId = Data->RowId(FocusedRow);
    Data->Refresh(rowsChanged);
    if (focusedId >= 0) {
        const int64_t row = Data->RowOf(focusedId);
        FocusedRow = row >= 0 ? row : std::min(FocusedRow, Data->RowCount() - 1);
    }
    ++Version;
    // An active filter or sort also moves RowsVersion, since a reread under them may drop or
    // reorder rows.
    if (rowsChanged || !Data->Filter().empty() || !Data->Sort().empty()) ++RowsVersion;
}

// Selection ranges are row positions, so they are cleared. Focus goes to the same record if it is
// still shown, else to row 0 when any row is shown, else to -1.
void TGridView::SetFilter(std::vector<GridFilterCriterion> criteria) {
    if (!Data) return;
    const int64_t focusedId = Connected ? Data->RowId(FocusedRow) : -1;
    Data->SetFilter(std::move(criteria));
    Selection.clear();
    FocusedRow = -1;
    if (Connected) {
        if (focusedId >= 0) FocusedRow = Data->RowOf(focusedId);
        if (FocusedRow < 0 && Data->RowCount() > 0) FocusedRow = 0;
    }
    ++Version;
    ++RowsVersion;
}

const std::vector<GridFilterCriterion>& TGridView::Filter() const {
    static const std::vector<GridFilterCriterion> none;
    return Data ? Data->Filter() : none;
}

// Criteria are joined with " AND ", each written as caption, " = " and display text. A field that
// matches no column is written by its raw name, and when several columns match, the last one's
// caption is used.
std::string TGridView::FilterText() const {
    std::string out;
    for (const GridFilterCriterion& c : Filter()) {
        if (!out.empty()) out += " AND ";
        const TGridColumn* col = nullptr;
        for (const TGridColumn& k : Columns)
            if (SameName(k.FieldName, c.Field)) col = &k;
        out += (col ? col->Caption : c.Field) + " = " + c.DisplayText;
    }
    return out;
}

// Without add, every column's sort is cleared first. The column then leaves the priority list, and
// the columns ranked after its old index move up one; with a real order it takes the next free
// index. With A0 B1 C2, sorting A again with add gives B0 C1 A2.
void TGridView::SortBy(TGridColumn& column, TSortOrder order, bool add) {
    if (!add) {
        for (TGridColumn& c : Columns) {
            c.SortOrder = TSortOrder::None;
            c.SortIndex = -1;
        }
    }
    const int previous = column.SortIndex;
    column.SortOrder = order;
    column.SortIndex = -1;
    // Priorities stay dense: 0, 1, 2 ... in the order the columns were sorted.
    for (TGridColumn& c : Columns)
        if (previous >= 0 && c.SortIndex > previous) --c.SortIndex;
    if (order != TSortOrder::None) {
        int next = 0;
        for (const TGridColumn& c : Columns) next = std::max(next, c.SortIndex + 1);
        column.SortIndex = next;
    }
    ApplySort();
}

// Keys follow SortIndex, not column order, with the flag true for descending. The selection is
// cleared because row positions change, and focus is looked up again by the record's row id.
void TGridView::ApplySort() {
    if (!Data) return;
    std::vector<const TGridColumn*> sorted;
    for (const TGridColumn& c : Columns)
        if (c.SortOrder != TSortOrder::None && c.SortIndex >= 0) sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(),
              [](const TGridColumn* a, const TGridColumn* b) { return a->SortIndex < b->SortIndex; });
    std::vector<GridSortKey> keys;
    for (const TGridColumn* c : sorted) keys.push_back({c->FieldName, c->SortOrder == TSortOrder::Descending});
    const int64_t focusedId = Connected ? Data->RowId(FocusedRow) : -1;
    Data->SetSort(std::move(keys));
    Selection.clear();
    if (Connected && focusedId >= 0) FocusedRow = Data->RowOf(focusedId);
    ++Version;
    ++RowsVersion;
}

// Clamps into -1 .. RowCount()-1, so with no rows any value becomes -1.
void TGridView::SetFocusedRow(int64_t row) {
    if (row < -1) row = -1;
    if (row >= RowCount()) row = RowCount() - 1;
    FocusedRow = row;
}

// Ranges may come in either order and are clipped to 0 .. RowCount()-1. Ranges (5,3) and (4,6)
// over 10 rows give 3,4,5,4,5,6, reduced to 3,4,5,6.
std::vector<int64_t> TGridView::SelectedRows() const {
    std::vector<int64_t> out;
    const int64_t n = RowCount();
    for (auto [first, last] : Selection) {
        if (first > last) std::swap(first, last);
        for (int64_t r = std::max<int64_t>(first, 0); r <= last && r < n; ++r) out.push_back(r);
    }
    // Each row once, the first occurrence kept.
    std::vector<int64_t> sorted = out;
    std::sort(sorted.begin(), sorted.end());
    // The sorted copy only finds duplicates; when there are none, the rows come back in selection
    // order untouched.
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return out;
    std::vector<int64_t> unique;
    unique.reserve(out.size());
    std::vector<bool> taken;
    for (int64_t r : out) {
        const auto i = static_cast<std::size_t>(r);
        // The taken flags grow to the largest row number seen, whatever the selection's size.
        if (taken.size() <= i) taken.resize(i + 1, false);
        if (taken[i]) continue;
        taken[i] = true;
        unique.push_back(r);
    }
    return unique;
}

// Builds the whole row list only to count it.
int64_t TGridView::SelectedRowCount() const { return static_cast<int64_t>(SelectedRows().size()); }

// Walks columns in their view order, not by SortIndex. Time descending and Author ascending give "
// order by  Time DESC,  Author ASC" with the doubled blanks.
std::string GridOrderByClause(const TGridView& view) {
    std::string list;
    for (const TGridColumn& c : view.Columns) {
        if (c.SortOrder == TSortOrder::None) continue;
        if (!list.empty()) list += ", ";
        list += " " + c.FieldName + (c.SortOrder == TSortOrder::Ascending ? " ASC" : " DESC");
    }
    return list.empty() ? "" : " order by " + list;
}

}  // namespace vt
