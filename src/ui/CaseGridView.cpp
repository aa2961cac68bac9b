/*
 * Shows one TGridView of the form as a QTableView fed by a GridTableModel, with a filter bar below
 * and a delegate that draws pictures. SyncFromView copies the view's state into the widgets: the
 * model's rows, the sort indicator, the filter text and the focused row. While it runs, syncing_
 * stops the selection signals this raises from writing back. After that, SelectionToView copies
 * Qt's selected row ranges into view_.Selection. Header clicks, keys, cell clicks and the filter's
 * clear button are passed to TForm1, followed by a resync wherever the form may have changed the
 * view. Column widths are fitted once rows first appear, and row heights only for the rows on
 * screen.
 */
#include "ui/CaseGridView.h"

#include <algorithm>
#include <map>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Unit1.h"
#include "ui/GridTableModel.h"

namespace vt::ui {

namespace {

// Draws a picture cell stretched proportionally into the cell.
class PictureDelegate : public QStyledItemDelegate {
public:
    PictureDelegate(GridTableModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
    // The base paint draws the background, selection and any text first. Picture cells then get
    // their image scaled to keep its aspect within the cell less 2 pixels and centred. For
    // example, a 200×100 image in a 92×22 cell becomes 40×20, drawn at the centre minus (20, 10).
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const vt::TGridColumn* col = model_.ColumnAt(index.column());
        if (!col || !col->IsPicture) return;
        const QImage image = model_.Picture(index.row(), *col);
        if (image.isNull()) return;
        const QImage scaled = image.scaled(option.rect.size() - QSize(2, 2), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QPoint at = option.rect.center() - QPoint(scaled.width() / 2, scaled.height() / 2);
        painter->drawImage(at, scaled);
    }

private:
    GridTableModel& model_;
};

using KeyHandler = void (vt::TForm1::*)(vt::TGridView&, int, int);

// The map is built once. A view name not in it gives nullptr, and KeyDown then does nothing.
KeyHandler KeyDownHandler(const std::string& view) {
    static const std::map<std::string, KeyHandler> handlers = {
        {"ContactsV", &vt::TForm1::ContactsVKeyDown},         {"MessagesV", &vt::TForm1::MessagesVKeyDown},
        {"ChatsV", &vt::TForm1::ChatsVKeyDown},               {"SmsV", &vt::TForm1::SmsVKeyDown},
        {"TransfersV", &vt::TForm1::TransfersVKeyDown},       {"CallHistoryV", &vt::TForm1::CallHistoryVKeyDown},
        {"VoicemailV", &vt::TForm1::VoicemailVKeyDown},       {"ChatsyncV", &vt::TForm1::ChatsyncVKeyDown},
        {"AccountsV", &vt::TForm1::AccountsVKeyDown},
    };
    auto it = handlers.find(view);
    return it == handlers.end() ? nullptr : it->second;
}

}  // namespace

CaseGridView::CaseGridView(vt::TForm1& form, vt::TGridView& view, QWidget* parent)
    : QWidget(parent), form_(form), view_(view) {
    setObjectName(QString::fromStdString(view.GridName));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    table_ = new QTableView(this);
    table_->setObjectName(QString::fromStdString(view.Name));
    model_ = new GridTableModel(form, view, this);
    table_->setModel(model_);
    table_->setItemDelegate(new PictureDelegate(*model_, table_));
    // With CellSelect single cells are selected; otherwise clicks select whole rows.
    table_->setSelectionBehavior(view.CellSelect ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
    table_->setSelectionMode(view.MultiSelect ? QAbstractItemView::ExtendedSelection
                                              : QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(true);
    table_->setAlternatingRowColors(false);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setDefaultSectionSize(110);
    table_->horizontalHeader()->setResizeContentsPrecision(200);
    // The filter on the table catches keys, and the one on the viewport catches resizes and shows
    // for FitVisibleRows.
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
    layout->addWidget(table_, 1);

    filterBox_ = new QWidget(this);
    filterBox_->setObjectName(QString::fromStdString(view.Name) + "FilterBox");
    auto* fl = new QHBoxLayout(filterBox_);
    fl->setContentsMargins(4, 2, 4, 2);
    filterClear_ = new QToolButton(filterBox_);
    filterClear_->setText("x");
    filterClear_->setToolTip("Clear the filter");
    filterText_ = new QLabel(filterBox_);
    fl->addWidget(filterClear_);
    fl->addWidget(filterText_, 1);
    layout->addWidget(filterBox_);
    // Clearing goes through the form, which changes the view, so the widgets are resynced from it.
    connect(filterClear_, &QToolButton::clicked, this, [this] {
        form_.ClearGridFilter(view_);
        SyncFromView();
    });

    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CaseGridView::HeaderClicked);
    // Only the row is passed on, and only for these two views.
    connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (view_.Name == "AccountsV") form_.AccountsVCellClick(index.row());
        if (view_.Name == "ContactsV") form_.ContactsVCellClick(index.row());
    });
    // Scrolling brings new rows on screen, and their heights need fitting.
    connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { FitVisibleRows(); });
    if (view.Name == "ChatsV") {
        table_->setContextMenuPolicy(Qt::CustomContextMenu);
        // The menu is built afresh on the stack each time. exec blocks until an item is chosen or
        // the menu is closed.
        connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            QMenu menu(this);
            menu.setObjectName(QString::fromStdString(form_.ChatPopup.Name));
            QAction* a = menu.addAction(QString::fromStdString(form_.Showjustselectedchat1.Caption));
            a->setObjectName(QString::fromStdString(form_.Showjustselectedchat1.Name));
            connect(a, &QAction::triggered, this, [this] { form_.Click(form_.Showjustselectedchat1); });
            menu.exec(table_->viewport()->mapToGlobal(at));
        });
    }
    auto watchSelection = [this] {
        connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex& current) {
                    // A current-row change made by the user becomes the view's focused row, with
                    // -1 when there is none. Changes made during a sync are ignored.
                    if (!syncing_) view_.SetFocusedRow(current.isValid() ? current.row() : -1);
                });
        connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { SelectionToView(); });
    };
    watchSelection();
    // The first sync fills the table and, when Sync reports true, fits widths and rows.
    SyncFromView();
}

void CaseGridView::SyncFromView() {
    syncing_ = true;
    const bool reset = model_->Sync();
    // Sort indicator: the first sorted column.
    const vt::TGridColumn* primary = nullptr;
    // The sort indicator follows the last column with an order whose SortIndex is 0. If there is
    // none, the indicator is hidden.
    for (const vt::TGridColumn& c : view_.Columns)
        if (c.SortOrder != vt::TSortOrder::None && c.SortIndex == 0) primary = &c;
    QHeaderView* header = table_->horizontalHeader();
    header->setSortIndicatorShown(primary != nullptr);
    if (primary)
        header->setSortIndicator(model_->ModelColumnOf(primary), primary->SortOrder == vt::TSortOrder::Ascending
                                                                     ? Qt::AscendingOrder
                                                                     : Qt::DescendingOrder);
    const QString filter = QString::fromStdString(view_.FilterText());
    filterText_->setText(filter);
    filterClear_->setEnabled(!filter.isEmpty());
    filterBox_->setVisible(view_.FilterBoxAlways || !filter.isEmpty());

    // The focused record.
    const int focused = static_cast<int>(view_.FocusedRow);
    const QModelIndex current = table_->currentIndex();
    // The current cell moves only when its row differs, keeping its column. NoUpdate is zero, so
    // with CellSelect ClearAndSelect selects just that cell, while the Rows flag selects the whole
    // row.
    if (focused >= 0 && focused < model_->rowCount()) {
        if (!current.isValid() || current.row() != focused) {
            const int column = current.isValid() ? current.column() : 0;
            table_->selectionModel()->setCurrentIndex(
                model_->index(focused, column),
                QItemSelectionModel::ClearAndSelect |
                    (view_.CellSelect ? QItemSelectionModel::NoUpdate : QItemSelectionModel::Rows));
            table_->scrollTo(model_->index(focused, column));
        }
    } else if (reset || focused < 0) {
        table_->selectionModel()->clearCurrentIndex();
    }
    // syncing_ is cleared first, so the selection this sync made is written to the view once,
    // here.
    syncing_ = false;
    SelectionToView();
    if (reset) {
        FitColumnWidths();
        FitVisibleRows();
    }
}

// Column widths from the first rows' texts, once a grid has rows; narrow
// check boxes, no column wider than a third of a screen, but for a column
// that shows its whole text: that one takes its longest text's width again
// whenever the rows change, and the last column of the grid, when it is one,
// stretches to the grid's edge.
void CaseGridView::FitColumnWidths() {
    // Returning before widthsFitted_ is set makes the first fit wait until rows exist.
    if (model_->rowCount() == 0) return;
    const bool first = !widthsFitted_;
    widthsFitted_ = true;
    // The header's resize precision of 200 limits the measuring to about 200 rows.
    if (first) table_->resizeColumnsToContents();
    const int last = model_->columnCount() - 1;
    for (int c = 0; c <= last; ++c) {
        const vt::TGridColumn* col = model_->ColumnAt(c);
        if (col && col->WholeText) {
            table_->resizeColumnToContents(c);
            table_->setColumnWidth(c, std::max(table_->columnWidth(c), 50));
            if (c == last) table_->horizontalHeader()->setStretchLastSection(true);
            continue;
        }
        // After the first fit, only whole-text columns are refitted, so widths the user set stay.
        if (!first) continue;
        int w = table_->columnWidth(c);
        // Tag columns are held to 36–48, so 120 becomes 48 and 20 becomes 36. Other text columns
        // go to 50–260 when they wrap and 50–320 otherwise, so 400 becomes 320.
        if (col && col->IsTag) w = std::max(36, std::min(w, 48));
        else if (col && col->IsPicture) w = 90;
        else w = std::clamp(w, 50, col && col->WordWrap ? 260 : 320);
        table_->setColumnWidth(c, w);
    }
}

void CaseGridView::HeaderClicked(int section) {
    vt::TGridColumn* col = model_->ColumnAt(section);
    if (!col) return;
    // Ascending flips to descending, and both no order and descending become ascending. Holding
    // Shift asks the form to add the column to the current sort.
    const vt::TSortOrder next =
        col->SortOrder == vt::TSortOrder::Ascending ? vt::TSortOrder::Descending : vt::TSortOrder::Ascending;
    const bool add = QApplication::keyboardModifiers() & Qt::ShiftModifier;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    form_.SortGrid(view_, *col, next, add);
    QApplication::restoreOverrideCursor();
    SyncFromView();
}

// Only each range's top and bottom rows are kept; its columns are dropped.
void CaseGridView::SelectionToView() {
    if (syncing_) return;
    view_.Selection.clear();
    for (const QItemSelectionRange& r : table_->selectionModel()->selection())
        view_.Selection.emplace_back(r.top(), r.bottom());
}

// Views whose rows grow with wrapped text: only the rows on screen are fitted,
// so a table of millions of rows costs nothing more.
void CaseGridView::FitVisibleRows() {
    bool wraps = false;
    for (const vt::TGridColumn& c : view_.Columns) wraps |= c.WordWrap || c.IsPicture;
    // Fitting is skipped unless some column wraps text or shows a picture.
    if (!wraps || model_->rowCount() == 0) return;
    const int first = table_->rowAt(0);
    if (first < 0) return;
    int last = table_->rowAt(table_->viewport()->height());
    // rowAt gives -1 when the viewport's bottom lies below the last row. The range then ends at
    // the last row or 60 rows on, whichever comes first; with 10 rows and first 0, that is row 9.
    if (last < 0) last = std::min(model_->rowCount() - 1, first + 60);
    for (int r = first; r <= last; ++r) table_->resizeRowToContents(r);
}

void CaseGridView::KeyDown(int key, int shift) {
    // The handler for this view's name is called on the form with the view, key and modifiers.
    if (KeyHandler h = KeyDownHandler(view_.Name)) (form_.*h)(view_, key, shift);
}

bool CaseGridView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        FitVisibleRows();
    if (watched == table_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int shift = static_cast<int>(key->modifiers());
        if (event->type() == QEvent::KeyPress) {
            // While the form runs a command, key presses are swallowed.
            if (form_.CommandRunning()) return true;
            const int code = key->key() == Qt::Key_Space ? 32 : key->key();
            // The form's key-down handler sees the key first; Space is its own.
            KeyDown(code, shift);
            // Space is consumed after the form is told of a change, so the table never acts on it
            // itself.
            if (code == 32) {
                form_.Changed();
                return true;
            }
        } else {
            // Key releases go to the form for these two views, then continue to the table.
            if (view_.Name == "AccountsV") form_.AccountsVKeyUp(key->key());
            if (view_.Name == "ContactsV") form_.ContactsVKeyUp(key->key());
        }
    }
    // Every event not returned above goes on to the table as usual.
    return QWidget::eventFilter(watched, event);
}

}  // namespace vt::ui
