// The main form's grid handlers: the views and their columns, display and
// data texts, hints, participant colours, the page control, the picture
// panel, the conversation filter, tagging and "Update colours". The data
// behind each view is a GridData; the Qt grid views only show it.
#include <algorithm>
#include <map>

#include "app/ColourUpdate.h"
#include "app/GridDisplay.h"
#include "app/GridTagging.h"
#include "app/Timezone.h"
#include "app/Unit1.h"
#include "app/WholeCaseWrite.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "reports/reportoptions.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// The key code the KeyDown handlers compare against, so that Space toggles a tag.
constexpr int kSpaceKey = 32;

// The table name each tab's whole-table and row statements use.
const std::map<std::string, std::string>& TagTables() {
    // Tabs missing here, such as accounts, compound and log, make Tag All and Tag selected do
    // nothing.
    static const std::map<std::string, std::string> tables = {
        {"ContactsTab", "Contacts"}, {"MessagesTab", "messages"}, {"ChatsyncTab", "decodedchatsync"},
        {"VoicemailTab", "voicemail"}, {"ChatsTab", "chats"},     {"SmsTab", "sms"},
        {"TransfersTab", "transfer"}, {"CallHistoryTab", "callhistory"},
    };
    return tables;
}

// A stored value read as an integer as the data set's AsInteger does: Null
// is 0; text must be a number.
int64_t AsInteger(const db::Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return RealToInt64(*d).value_or(0);
    // Text goes through ReadInt32, so a number outside 32 bits throws like any other non-numeric
    // text; a real outside the 64-bit range reads as 0.
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty()) return 0;
        if (auto n = ReadInt32(*s)) return *n;
        throw std::runtime_error("'" + *s + "' is not a valid integer value");
    }
    if (std::holds_alternative<db::Null>(v)) return 0;
    throw std::runtime_error("a blob is not a valid integer value");
}

}  // namespace

// GridDescriptions() is read by position: its i-th entry describes GridViews[i], so both lists
// must stay in the same order.
void TForm1::CreateGridViews() {
    GridViews = {&AccountsV, &ContactsV, &ChatsV, &MessagesV, &SmsV, &TransfersV,
                 &CallHistoryV, &VoicemailV, &ChatsyncV, &CompoundV, &cxGrid1DBTableView1};
    const std::map<std::string, TGridColumn::DrawHandler> painters = {
        {"ContactsVSkypeName", &TForm1::ContactsVSkypeNameCustomDrawCell},
        {"MessagesVAuthor", &TForm1::MessagesVAuthorCustomDrawCell},
        {"ChatsVDialogPartner", &TForm1::ChatsVDialogPartnerCustomDrawCell},
        {"TransfersVPartnerSkypeName", &TForm1::TransfersVPartnerSkypeNameCustomDrawCell},
        {"CallHistoryVIdentity", &TForm1::CallHistoryVIdentityCustomDrawCell},
        {"ChatsyncVusername", &TForm1::ChatsyncVusernameCustomDrawCell},
    };
    const auto& descriptions = GridDescriptions();
    for (std::size_t i = 0; i < GridViews.size(); ++i) {
        const GridDescription& d = descriptions[i];
        TGridView& v = *GridViews[i];
        v.Name = d.View;
        v.GridName = d.Grid;
        v.DataSet = d.DataSet;
        v.Table = d.Table;
        v.Form = this;
        // The view takes the page whose name matches the description's tab; with no match the loop
        // leaves Tab untouched.
        for (TTabSheet* tab : PC.Pages)
            if (tab->Name == d.TabName) v.Tab = tab;
        std::vector<std::string> fields;
        for (const GridColumnDescription& c : d.Columns) {
            TGridColumn col;
            col.Name = c.Name;
            col.FieldName = c.FieldName;
            col.Caption = c.Caption;
            col.Visible = c.Visible;
            col.IsTime = c.IsTime;
            col.RawHint = c.RawHint;
            col.IsTag = c.IsTag;
            col.IsPicture = c.IsPicture;
            col.WholeText = c.WholeText;
            col.ColourField = c.ColourField;
            // Wrapping and filtering follow the handler name: participant columns wrap but cannot
            // be filtered, and picture columns cannot be filtered.
            col.WordWrap = c.Handlers == "linebreaks" || c.Handlers == "participants";
            col.Filtering = c.Handlers != "participants" && !c.IsPicture;
            if (c.Handlers == "time") col.OnGetDisplayText = &TForm1::SmsVTimeGetDisplayText;
            if (c.Handlers == "blocked") col.OnGetDisplayText = &TForm1::ContactsVisblockedGetDisplayText;
            if (c.Handlers == "linebreaks") col.OnGetDisplayText = &TForm1::MessagesVMessageGetDisplayText;
            if (c.Handlers == "status") col.OnGetDisplayText = &TForm1::MessagesVStatusGetDisplayText;
            if (c.Handlers == "participants") col.OnGetDataText = &TForm1::MessagesVDialogPartnerGetDataText;
            if (c.RawHint) col.OnGetCellHint = &TForm1::MessagesVTimeGetCellHint;
            if (auto p = painters.find(c.Name); p != painters.end()) col.OnCustomDrawCell = p->second;
            // Field is the column's index in the list handed to GridData, which is the index
            // GridData's Value and HasField expect.
            col.Field = static_cast<int>(fields.size());
            fields.push_back(c.FieldName);
            v.Columns.push_back(std::move(col));
        }
        // View pointers are set only after every column is added, because push_back may reallocate
        // the vector and move columns whose pointers were set earlier.
        for (TGridColumn& c : v.Columns) c.View = &v;
        // A view without a data set gets no GridData, and the handlers below skip views whose Data
        // is null.
        if (!d.DataSet.empty()) v.Data = std::make_unique<GridData>(Case.Conn, d.Table, fields);
    }
    for (TGridView* v : {&AccountsV, &ContactsV, &ChatsV, &MessagesV, &SmsV, &TransfersV, &CallHistoryV})
        v->MultiSelect = true;
    for (TGridView* v : {&ContactsV, &ChatsV, &MessagesV, &SmsV, &TransfersV, &CallHistoryV})
        v->FilterBoxAlways = true;
    MessagesV.CellSelect = true;
    CompoundV.EvenRowsStyled = false;
    cxGrid1DBTableView1.EvenRowsStyled = false;
    cxGrid1DBTableView1.CaseInsensitive = false;

    // Contact pictures come from ContactsV and account pictures from AccountsV.
    cxDBImage1.Source = &ContactsV;
    cxDBImage2.Source = &AccountsV;

    ChatPopup.Name = "ChatPopup";
    Showjustselectedchat1.Name = "Showjustselectedchat1";
    Showjustselectedchat1.Caption = "Show (filter) on selected conversation";
    Showjustselectedchat1.OnClick = &TForm1::Showjustselectedchat1Click;
    ChatPopup.Items = {&Showjustselectedchat1};
}

TGridView* TForm1::ViewForTab(const TTabSheet* tab) {
    for (TGridView* v : GridViews)
        if (v->Tab == tab) return v;
    return nullptr;
}

// False while the report options form does not exist.
bool TForm1::JustTagged() const { return ropts && ropts->JustTagged.Checked; }

void TForm1::ReportGridFailure(const std::string& what, const std::exception& e) {
    Log::Exception("TForm1 " + what, e);
    Ui().MessageBox(what + " failed: " + e.what(), "Error", MB_OK);
}

// ---- texts ----

void TForm1::SmsVTimeGetDisplayText(TGridColumn&, int64_t, std::string& text) {
    // Old-style cases show the stored number unchanged.
    if (OldStyleCase) return;
    text = TimeDisplayText(text, [this](int64_t seconds) {
        // Without a time-zone form the seconds show in decimal, unadjusted.
        return TZdlg ? TZdlg->AdjustForTZ64(seconds, CaseBias) : std::to_string(seconds);
    });
}

void TForm1::MessagesVTimeGetCellHint(TGridColumn& column, int64_t row, std::string& hint) {
    try {
        // The hint shows the stored value as text, without any display handler; any exception is
        // swallowed, so a failed read leaves the hint as it was.
        if (column.View) hint = GridData::ValueText(column.View->Value(row, column));
    } catch (...) {
    }
}

// Only the shown text changes; the stored value keeps its line breaks.
void TForm1::MessagesVMessageGetDisplayText(TGridColumn&, int64_t, std::string& text) {
    text = RemoveLineBreaks(std::move(text));
}

// Leaves the status text as the grid produced it.
void TForm1::MessagesVStatusGetDisplayText(TGridColumn&, int64_t, std::string&) {}

void TForm1::ContactsVisblockedGetDisplayText(TGridColumn&, int64_t, std::string& text) {
    text = BlockedDisplayText(text);
}

void TForm1::MessagesVDialogPartnerGetDataText(TGridColumn&, int64_t row, std::string& text) {
    // The conversation id comes from the MessagesVConvo_ID column of the same row; without that
    // column the text stays as it is.
    const TGridColumn* convoColumn = MessagesV.Column("MessagesVConvo_ID");
    if (!convoColumn) return;
    // One query per conversation: the answer is kept until the grids are
    // connected again.
    participants_.Apply(MessagesV.Value(row, *convoColumn), text);
}

// ---- participant colours ----

void TForm1::PaintParticipantCell(TGridView& view, TCellCanvas& canvas, int64_t row, const char* colourField) {
    const db::Value& v = view.Value(row, colourField);
    // Null, a blob or any other type counts as no stored colour; text is read as a 32-bit integer
    // and a real is truncated, with unreadable values becoming 0. PaintForStoredColour decides
    // whether the cell is painted at all, and canvas.Set tells the grid to use the colours.
    bool has = !std::holds_alternative<db::Null>(v);
    int64_t stored = 0;
    if (const auto* i = std::get_if<int64_t>(&v)) stored = *i;
    else if (const auto* d = std::get_if<double>(&v)) stored = RealToInt64(*d).value_or(0);
    else if (const auto* s = std::get_if<std::string>(&v)) stored = ReadInt32(*s).value_or(0);
    else has = false;
    const CellPaint paint = PaintForStoredColour(has, stored);
    if (!paint.Painted) return;
    canvas.Set = true;
    canvas.BrushColor = paint.Brush;
    canvas.FontColor = paint.Font;
}

void TForm1::ContactsVSkypeNameCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool&) {
    PaintParticipantCell(view, canvas, row, "colour");
}
void TForm1::MessagesVAuthorCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool&) {
    PaintParticipantCell(view, canvas, row, "acolour");
}
void TForm1::ChatsVDialogPartnerCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool&) {
    PaintParticipantCell(view, canvas, row, "dcolour");
}
void TForm1::TransfersVPartnerSkypeNameCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool&) {
    PaintParticipantCell(view, canvas, row, "dcolour");
}
void TForm1::CallHistoryVIdentityCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool&) {
    PaintParticipantCell(view, canvas, row, "dcolour");
}
void TForm1::ChatsyncVusernameCustomDrawCell(TGridView& view, TCellCanvas& canvas, int64_t row, bool&) {
    PaintParticipantCell(view, canvas, row, "acolour");
}

// ---- page control ----

void TForm1::SelectPage(TTabSheet* tab) {
    // A null tab or the current one does nothing, and PCPageChanging may veto the change before
    // PCChange runs.
    if (!tab || tab == PC.ActivePage) return;
    bool allow = true;
    PCPageChanging(allow);
    if (!allow) return;
    PC.ActivePage = tab;
    PCChange();
    Changed();
}

void TForm1::PCPageChanging(bool& allowChange) {
    FocusFirstRows();
    allowChange = true;
}

void TForm1::PCChange() {
    FocusFirstRows();
    // Width 0 hides the picture panel; DoImageStuff opens it again for a row with a picture.
    Panel1.Width = 0;
    const TTabSheet* tab = PC.ActivePage;
    try {
        // The log re-reads its row set and record count (rowsChanged) and clears the status.
        // Accounts and compound tabs show no count; other tabs show the table's record count,
        // which ignores the view's filter.
        if (tab == &LogTab) {
            cxGrid1DBTableView1.Refresh(true);
            SB.Panels[0].Text = "";
        } else if (tab != &AccTab && tab != &CompoundTab) {
            if (TGridView* v = ViewForTab(tab))
                SB.Panels[0].Text = "Total Records = " + IntToStrThousands(v->RecordCount());
        }
    } catch (const std::exception& e) {
        Log::Exception("The tab could not be shown:", e);
    }
    Changed();
}

// Only connected views with data and at least one row are moved. HasRows spares reading the row
// set, and any failure is ignored so that focusing never blocks a page change.
void TForm1::FocusFirstRows() {
    try {
        for (TGridView* v : {&ContactsV, &ChatsV, &MessagesV, &VoicemailV, &SmsV, &TransfersV, &CallHistoryV})
            if (v->Connected && v->Data && v->Data->HasRows()) v->SetFocusedRow(0);
    } catch (...) {
    }
}

// ---- picture panel ----

void TForm1::DoImageStuff(bool account) {
    try {
        TGridView& view = account ? AccountsV : ContactsV;
        cxDBImage1.Visible = !account;
        cxDBImage2.Visible = account;
        // HasImage is read with AsInteger, so a non-numeric text throws and is logged; a non-zero
        // value opens the 200-pixel panel.
        const int64_t hasImage = view.FocusedRow >= 0 ? AsInteger(view.Value(view.FocusedRow, "HasImage")) : 0;
        Panel1.Width = hasImage != 0 ? 200 : 0;
    } catch (const std::exception& e) {
        Log::Exception("The picture could not be shown:", e);
    }
    Changed();
}

void TForm1::AccountsVCellClick(int64_t row) {
    AccountsV.SetFocusedRow(row);
    DoImageStuff(true);
}
void TForm1::AccountsVKeyUp(int) { DoImageStuff(true); }
void TForm1::ContactsVCellClick(int64_t row) {
    ContactsV.SetFocusedRow(row);
    DoImageStuff(false);
}
void TForm1::ContactsVKeyUp(int) { DoImageStuff(false); }

// ---- conversation filter ----

void TForm1::Showjustselectedchat1Click() {
    // Without a focused conversation the filter value is empty text. The id goes to both views'
    // filters as text, matched without regard to case.
    const std::string convo =
        ChatsV.FocusedRow >= 0 ? GridData::ValueText(ChatsV.Value(ChatsV.FocusedRow, "Convo_id")) : "";
    MessagesV.SetFilter({{"Convo_ID", convo, convo}});
    TransfersV.SetFilter({{"Convo_id", convo, convo}});
    Changed();
}

void TForm1::ClearGridFilter(TGridView& view) {
    try {
        view.SetFilter({});
    } catch (const std::exception& e) {
        ReportGridFailure("Clearing the filter", e);
    }
    Changed();
}

void TForm1::SortGrid(TGridView& view, TGridColumn& column, TSortOrder order, bool add) {
    // Nothing runs while another command is active; commandDepth_ stays raised across
    // ProcessPendingEvents, so a sort clicked in the meantime is refused.
    if (CommandRunning() || column.IsPicture || !view.Data) return;
    ++commandDepth_;
    SB.Panels[0].Text = "Sorting " + column.Caption;
    Changed();
    // Lets the "Sorting" status paint before the sort blocks.
    Ui().ProcessPendingEvents();
    try {
        view.SortBy(column, order, add);
        SB.Panels[0].Text = "Total Records = " + IntToStrThousands(view.RecordCount());
    } catch (const std::exception& e) {
        ReportGridFailure("Sorting", e);
    }
    // Lowered after the catch, so a failed sort still releases the command.
    --commandDepth_;
    Changed();
}

// ---- tagging ----

void TForm1::ToggleTagOfFocusedRow(TGridView& view) {
    if (CommandRunning() || !view.Connected || !view.Data || view.FocusedRow < 0) return;
    try {
        const int64_t rowid = view.Data->RowId(view.FocusedRow);
        if (rowid < 0) return;
        // A stored tag of 0 becomes 1, and any other value becomes 0.
        const int value = ReadTag(Case.Conn, view.Table, rowid) == 0 ? 1 : 0;
        TagRows(Case.Conn, view.Table, {rowid}, value);
        view.Refresh();
        const int64_t row = view.Data->RowOf(rowid);
        // Focus moves to the row after the toggled one, clamped to the last row: on row 5 of 10 it
        // moves to 6, and on row 9 it stays. A row the view no longer shows gives RowOf -1, so
        // focus goes to row 0.
        view.SetFocusedRow(std::min(row + 1, view.RowCount() - 1));
    } catch (const std::exception& e) {
        // The view is refreshed on failure too, so the grid shows what was stored.
        view.Refresh();
        ReportGridFailure("Tagging the row", e);
    }
    Changed();
}

void TForm1::GridTagEdited(TGridView& view, int64_t row, int value) {
    if (CommandRunning() || !view.Connected || !view.Data) return;
    try {
        const int64_t rowid = view.Data->RowId(row);
        // A row outside the row set writes nothing, but the view is still refreshed.
        if (rowid >= 0) TagRows(Case.Conn, view.Table, {rowid}, value);
        view.Refresh();
    } catch (const std::exception& e) {
        view.Refresh();
        ReportGridFailure("Tagging the row", e);
    }
    Changed();
}

void TForm1::ContactsVKeyDown(TGridView& view, int key, int) {
    // Contacts also update the picture panel before the Space check.
    DoImageStuff(false);
    if (key == kSpaceKey) ToggleTagOfFocusedRow(ContactsV);
}
void TForm1::MessagesVKeyDown(TGridView&, int key, int) {
    if (key == kSpaceKey) ToggleTagOfFocusedRow(MessagesV);
}
void TForm1::ChatsVKeyDown(TGridView&, int key, int) {
    if (key == kSpaceKey) ToggleTagOfFocusedRow(ChatsV);
}
void TForm1::SmsVKeyDown(TGridView&, int key, int) {
    if (key == kSpaceKey) ToggleTagOfFocusedRow(SmsV);
}
void TForm1::TransfersVKeyDown(TGridView&, int key, int) {
    if (key == kSpaceKey) ToggleTagOfFocusedRow(TransfersV);
}
void TForm1::CallHistoryVKeyDown(TGridView&, int key, int) {
    if (key == kSpaceKey) ToggleTagOfFocusedRow(CallHistoryV);
}
void TForm1::VoicemailVKeyDown(TGridView&, int key, int) {
    if (key == kSpaceKey) ToggleTagOfFocusedRow(VoicemailV);
}
void TForm1::ChatsyncVKeyDown(TGridView&, int key, int) {
    if (key == kSpaceKey) ToggleTagOfFocusedRow(ChatsyncV);
}
// Accounts have no tag: Space changes nothing.
void TForm1::AccountsVKeyDown(TGridView&, int, int) {}

// Tags every row of the tab's table, whatever the view's filter and selection; the table name
// comes from TagTables, not from the view.
void TForm1::SetTagOnActiveTable(int value) {
    TGridView* view = ActiveView();
    if (!view || !view->Tab) return;
    const auto it = TagTables().find(view->Tab->Name);
    if (it == TagTables().end() || !Case.IsOpen()) return;
    const std::string verb = value ? "Tagged " : "Untagged ";
    ChangeCaseWhole(value ? "Tag All" : "Untag all", *view, [&] {
        const int64_t n = TagWholeTable(Case.Conn, it->second, value);
        LogLine(verb + IntToStrThousands(n) + " rows of " + it->second);
    });
}

void TForm1::SetTagOnSelected(int value) {
    TGridView* view = ActiveView();
    if (!view || !view->Tab || !view->Connected || !view->Data) return;
    const auto it = TagTables().find(view->Tab->Name);
    if (it == TagTables().end()) return;
    std::vector<int64_t> rowids;
    // Selected rows become rowids; rows outside the row set are dropped, and an empty list changes
    // nothing.
    for (int64_t row : view->SelectedRows())
        if (const int64_t id = view->Data->RowId(row); id >= 0) rowids.push_back(id);
    if (rowids.empty()) return;
    const std::string verb = value ? "Tagged " : "Untagged ";
    ChangeCaseWhole(value ? "Tag selected" : "Untag selected", *view, [&] {
        const int64_t n = TagRows(Case.Conn, view->Table, rowids, value);
        LogLine(verb + IntToStrThousands(n) + " selected rows of " + it->second);
    });
}

// Runs change as one unit with its history line: only the outermost WholeCaseWrite begins case
// writes, Finish keeps the result or rolls it back, and the return value says whether it was kept.
bool TForm1::ChangeCaseWhole(const std::string& what, TGridView& view, const std::function<void()>& change) {
    LastChangeError.clear();
    // The rows and their history line, or neither.
    WholeCaseWrite whole(*this, what);
    if (whole.Outer()) BeginCaseWrites();
    std::string failure;
    try {
        change();
        // A change that returns normally still fails when a case write inside it failed.
        if (!CaseWritesSucceeded()) failure = CaseWriteFailure;
    } catch (const std::exception& e) {
        Log::Exception("TForm1 " + what, e);
        // When a case write has already failed, its message is used instead of the exception's.
        failure = CaseWritesSucceeded() ? std::string(e.what()) : CaseWriteFailure;
    }
    // The page is remembered before Finish, since a rollback can change the active page.
    TTabSheet* const page = PC.ActivePage;
    const bool kept = whole.Finish(failure.empty(), failure);
    // A rollback shows the grids again from the case: the examiner stays on the tab.
    if (PC.ActivePage != page) {
        PC.ActivePage = page;
        PCChange();
    }
    view.Refresh();
    Changed();
    if (kept) return true;
    // A change that was not kept but recorded no failure takes the history failure, or else the
    // case write failure.
    if (failure.empty()) failure = !HistoryFailure.empty() ? HistoryFailure : CaseWriteFailure;
    LastChangeError = what + " failed: " + failure + "; nothing of it was kept." +
                      (CaseAfterFailure.empty() ? "" : " " + CaseAfterFailure);
    Ui().MessageBox(LastChangeError, "Error", MB_OK);
    return false;
}

void TForm1::agAll1Click() { SetTagOnActiveTable(1); }
void TForm1::Untagall1Click() { SetTagOnActiveTable(0); }
void TForm1::agselected1Click() { SetTagOnSelected(1); }
void TForm1::Untagselected1Click() { SetTagOnSelected(0); }

// The hidden "Invert Tags": every row of the tab's table flipped, in one
// transaction.
void TForm1::InvertTags1Click() {
    TGridView* view = ActiveView();
    if (!view || !view->Tab || !Case.IsOpen()) return;
    // Voicemail and chatsync are not among these tabs, although TagTables lists them.
    static const char* const kTabs[] = {"ContactsTab", "ChatsTab", "MessagesTab", "SmsTab", "TransfersTab",
                                        "CallHistoryTab"};
    if (std::none_of(std::begin(kTabs), std::end(kTabs), [&](const char* t) { return view->Tab->Name == t; }))
        return;
    ChangeCaseWhole("Invert Tags", *view, [&] {
        const int64_t n = InvertTags(Case.Conn, view->Table);
        LogLine("Inverted the tags of " + IntToStrThousands(n) + " rows of " + view->Table);
    });
}

// ---- colours ----

void TForm1::UpdateColours() {
    // Cleared first, so it holds only the result of a run that was kept.
    LastColourUpdate.reset();
    if (!Case.IsOpen()) return;
    std::optional<ColourUpdateResult> done;
    // ChangeCaseWhole refreshes MessagesV; four more views are refreshed after it, whether the
    // change was kept or not.
    const bool kept = ChangeCaseWhole("Update colours", MessagesV, [&] {
        const ColourUpdateResult r = UpdateParticipantColours(Case.Conn);
        done = r;
        LogLine("Updated colours of " + IntToStrThousands(r.Contacts) + " contacts in " + IntToStrThousands(r.Rows) +
                " rows");
    });
    if (kept) LastColourUpdate = done;
    for (TGridView* v : {&TransfersV, &CallHistoryV, &ChatsV, &ChatsyncV}) v->Refresh();
    Changed();
}

void TForm1::Updatecolours1Click() { UpdateColours(); }

}  // namespace vt
