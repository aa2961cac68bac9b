/*
 * Presents vt::TableBrowseGrid tables in Qt, in three layers. TableBrowseModel adapts one grid to
 * a table model and reads cell texts only when the view asks. TableBrowseView wraps a QTableView
 * on that model: it passes header clicks, double clicks and right presses to the grid, builds the
 * popup from grid.PopupMenu, and runs the chosen item through TForm1. After anything that may
 * change the grid, Sync must be called; it compares the grid's version counters and either resets
 * the model or only repaints. RecoveredTablesWindow holds one tab per entry of form_.TableGrids
 * and creates each view the first time its tab is shown.
 */
#include "ui/TableBrowseView.h"

#include <algorithm>
#include <climits>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "app/TableBrowseGrid.h"
#include "app/Unit1.h"
#include "recovery/Mytables.h"

namespace vt::ui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ------------------------------------------------------------------ model

TableBrowseModel::TableBrowseModel(vt::TableBrowseGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid) {
    Sync();
}

bool TableBrowseModel::Sync() {
    // Qt models count rows in int, so a larger grid is capped at INT_MAX rows.
    const int rows = static_cast<int>(std::min<int64_t>(grid_.RowCount(), INT_MAX));
    // When the row set and count are unchanged, only cell texts can differ, so a full-range
    // dataChanged repaints them and keeps the selection and scroll position. Anything else resets
    // the model. The return value is true only on a reset.
    if (rowsVersion_ == grid_.RowsVersion() && rows == rows_) {
        if (version_ != grid_.Version()) {
            version_ = grid_.Version();
            // This is skipped on an empty table, where index(rows_ - 1, ...) would be invalid.
            if (rows_ > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
        }
        return false;
    }
    beginResetModel();
    version_ = grid_.Version();
    rowsVersion_ = grid_.RowsVersion();
    rows_ = rows;
    endResetModel();
    return true;
}

// The table is flat, so no index has children.
int TableBrowseModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TableBrowseModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(grid_.Columns().size());
}

QVariant TableBrowseModel::data(const QModelIndex& index, int role) const {
    // Only display text is served, and every other role gets Qt's defaults.
    if (!index.isValid() || index.row() >= rows_ || role != Qt::DisplayRole) return {};
    try {
        return Q(grid_.DisplayText(index.row(), index.column()));
    } catch (const std::exception&) {
        return {};  // a cell that cannot be read shows empty
    }
}

QVariant TableBrowseModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row headers count from 1, so section 0 shows 1.
    if (orientation == Qt::Vertical) return section + 1;
    const auto& cols = grid_.Columns();
    if (section < 0 || section >= static_cast<int>(cols.size())) return {};
    return Q(cols[static_cast<std::size_t>(section)]);
}

// ------------------------------------------------------------------- view

TableBrowseView::TableBrowseView(vt::TForm1& form, vt::TableBrowseGrid& grid, QWidget* parent)
    : QWidget(parent), form_(form), grid_(grid) {
    setObjectName("Grid");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new QTableView(this);
    table_->setObjectName("SomeViewName");
    model_ = new TableBrowseModel(grid, this);
    table_->setModel(model_);
    // The view is read-only; clicks select whole rows, and Ctrl or Shift extend the selection.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->horizontalHeader()->setDefaultSectionSize(100);
    table_->horizontalHeader()->setSectionsClickable(true);
    table_->horizontalHeader()->setHighlightSections(false);
    // The viewport filter handles resizes, shows and mouse presses; see eventFilter.
    table_->viewport()->installEventFilter(this);
    table_->setWordWrap(true);
    layout->addWidget(table_);
    // Scrolling brings new rows on screen, and those rows need their heights fitted.
    connect(table_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { FitVisibleRows(); });

    // The label is a child of the viewport and ignores the mouse, so clicks over it still reach
    // the table.
    emptyText_ = new QLabel(Q(vt::TableBrowseGrid::kEmptyText), table_->viewport());
    emptyText_->setObjectName("EmptyText");
    emptyText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyText_->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The grid sorts itself, and the following Sync picks up the changed counters and the new
        // sort indicator.
        grid_.SortBy(section);
        QApplication::restoreOverrideCursor();
        Sync();
    });
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // Only the row reaches the grid, not the column.
        if (index.isValid()) grid_.CellDblClick(index.row());
    });
    Sync();
}

void TableBrowseView::Sync() {
    // Widths are fitted once per view, on the first reset that has rows; later resets keep any
    // widths the user set.
    const bool reset = model_->Sync();
    QHeaderView* header = table_->horizontalHeader();
    header->setSortIndicatorShown(grid_.SortColumn() >= 0);
    if (grid_.SortColumn() >= 0)
        header->setSortIndicator(grid_.SortColumn(), grid_.SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    emptyText_->setVisible(model_->rowCount() == 0);
    PlaceEmptyText();
    if (reset && !widthsFitted_ && model_->rowCount() > 0) {
        // Widths from the rows on screen, no column wider than 500.
        widthsFitted_ = true;
        table_->resizeColumnsToContents();
        for (int c = 0; c < model_->columnCount(); ++c)
            table_->setColumnWidth(c, std::clamp(table_->columnWidth(c), 50, 500));
    }
    FitVisibleRows();
    // The window listens to this signal and refreshes the tab text from the grid's caption.
    emit CaptionChanged();
}

// Rows grow with their texts (auto height); only the rows on screen are
// fitted, so a table of millions of rows costs nothing more.
void TableBrowseView::FitVisibleRows() {
    if (model_->rowCount() == 0) return;
    const int first = table_->rowAt(0);
    if (first < 0) return;
    // rowAt returns -1 when the rows end above the viewport bottom. In that case up to 60 rows
    // past the first are fitted, bounded by the last row; for example, first 0 with 10 rows gives
    // last = min(9, 60) = 9.
    int last = table_->rowAt(table_->viewport()->height());
    if (last < 0) last = std::min(model_->rowCount() - 1, first + 60);
    for (int r = first; r <= last; ++r) table_->resizeRowToContents(r);
}

void TableBrowseView::PlaceEmptyText() {
    // The label spans the viewport width, 8 pixels below its top.
    emptyText_->setGeometry(0, 8, table_->viewport()->width(), emptyText_->sizeHint().height());
}

std::vector<int64_t> TableBrowseView::SelectedRows() const {
    std::vector<int64_t> rows;
    // Selection ranges can overlap or repeat rows, so the rows are sorted and duplicates removed,
    // giving ascending unique rows.
    rows.reserve(static_cast<std::size_t>(SelectedCount()));
    for (const QItemSelectionRange& r : table_->selectionModel()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int64_t TableBrowseView::SelectedCount() const {
    // Counted from the selection's ranges, so a selection of millions of
    // rows costs nothing here.
    std::vector<std::pair<int, int>> ranges;
    for (const QItemSelectionRange& r : table_->selectionModel()->selection()) ranges.emplace_back(r.top(), r.bottom());
    std::sort(ranges.begin(), ranges.end());
    int64_t n = 0;
    int64_t end = -1;  // last row counted
    // Each sorted range counts only rows after the last one already counted. For example, ranges
    // (0,4), (2,6) and (10,10) give 5 + 2 + 1 = 8.
    for (const auto& [top, bottom] : ranges) {
        const int64_t from = std::max<int64_t>(top, end + 1);
        if (bottom >= from) n += bottom - from + 1;
        end = std::max<int64_t>(end, bottom);
    }
    return n;
}

void TableBrowseView::ShowMenu(const QPoint& globalPos) {
    const QModelIndex current = table_->currentIndex();
    // Which items the menu offers depends on how many rows are selected and whether there is a
    // current cell.
    const auto items = grid_.PopupMenu(SelectedCount(), current.isValid());
    // The menu is made once; clear() removes the previous actions together with their connections
    // before it is refilled.
    if (!menu_) {
        menu_ = new QMenu(this);
        menu_->setObjectName("PopupMenu");
    }
    menu_->clear();
    for (const vt::TableMenuItem& i : items) {
        if (i.Separator()) {
            menu_->addSeparator();
            continue;
        }
        QAction* a = menu_->addAction(Q(i.Caption));
        // Every item is disabled while the form is running a command.
        a->setEnabled(i.Enabled && !form_.CommandRunning());
        const int action = static_cast<int>(i.Action);
        connect(a, &QAction::triggered, this, [this, action] { RunItem(action); });
    }
    menu_->popup(globalPos);
}

void TableBrowseView::RunItem(int action) {
    // Selection and current row are read when the item runs, not when the menu opened.
    const std::vector<int64_t> selected = SelectedRows();
    const QModelIndex current = table_->currentIndex();
    const vt::TableBrowseGrid::Result r = form_.RunTableGridItem(
        grid_, static_cast<vt::TableMenuAction>(action), selected, current.isValid() ? current.row() : -1);
    Sync();
    // Clearing comes before selecting all, so a result asking for both ends with everything
    // selected.
    if (r.ClearSelection) table_->clearSelection();
    if (r.SelectAll) table_->selectAll();
    // A converted column is widened to its new texts.
    if (static_cast<vt::TableMenuAction>(action) == vt::TableMenuAction::ViewColumnAs && menuColumn_ >= 0) {
        table_->resizeColumnToContents(menuColumn_);
        table_->setColumnWidth(menuColumn_, std::clamp(table_->columnWidth(menuColumn_), 50, 500));
        FitVisibleRows();
    }
}

bool TableBrowseView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table_->viewport()) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            PlaceEmptyText();
            FitVisibleRows();
        }
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            const QModelIndex index = table_->indexAt(at);
            const bool right = mouse->button() == Qt::RightButton;
            // The grid decides whether a press opens the menu, and -1, -1 stands for a press
            // outside any cell.
            const bool show = grid_.MouseDown(right, index.isValid() ? index.row() : -1,
                                              index.isValid() ? index.column() : -1);
            if (right) {
                // menuColumn_ records the pressed column for a later ViewColumnAs, or -1 when no
                // menu opens.
                menuColumn_ = show ? index.column() : -1;
                if (show) {
                    // A right press on a row outside the selection makes it
                    // the only highlighted row, as a left press would.
                    if (!table_->selectionModel()->isRowSelected(index.row(), QModelIndex()))
                        table_->selectionModel()->setCurrentIndex(
                            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    else
                        table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
                    ShowMenu(table_->viewport()->mapToGlobal(at));
                }
                // Every right press is consumed so the table does not change the selection by
                // itself, while left presses go on to the table.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ----------------------------------------------------------------- window

RecoveredTablesWindow::RecoveredTablesWindow(vt::TForm1& form, QWidget* parent)
    : QWidget(parent, Qt::Window), form_(form) {
    setObjectName("RecoveredTables");
    setWindowTitle("Recovered tables");
    resize(900, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("Tab");
    tabs_->setUsesScrollButtons(true);
    layout->addWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { ViewAt(index); });
}

void RecoveredTablesWindow::Release() {
    // Blocking signals keeps currentChanged from calling ViewAt while tabs are being removed.
    const QSignalBlocker block(tabs_);
    while (tabs_->count() > 0) {
        QWidget* page = tabs_->widget(0);
        tabs_->removeTab(0);
        // Deleting the page also deletes its view, so the stale pointers in views_ are cleared
        // next.
        delete page;
    }
    views_.clear();
    hide();
}

// Each tab starts as an empty page with a null views_ slot, and its view is made on the first
// visit.
void RecoveredTablesWindow::Rebuild() {
    Release();
    const QSignalBlocker block(tabs_);
    for (const auto& grid : form_.TableGrids) {
        auto* page = new QWidget(tabs_);
        page->setObjectName(Q(grid->Table().Name));
        auto* l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        tabs_->addTab(page, Q(grid->Caption()));
        views_.push_back(nullptr);
    }
    if (tabs_->count() > 0) {
        // Signals are still blocked here, so the first tab's view is built by a direct call.
        tabs_->setCurrentIndex(0);
        ViewAt(0);
    }
    // With no Recovery, the title ends with an empty path.
    setWindowTitle("Recovered tables - " + Q(form_.Recovery ? form_.Recovery->DbPath : std::string()));
}

TableBrowseView* RecoveredTablesWindow::ViewAt(int index) {
    // The index must be valid for both views_ and form_.TableGrids.
    if (index < 0 || index >= static_cast<int>(views_.size()) ||
        index >= static_cast<int>(form_.TableGrids.size()))
        return nullptr;
    auto& view = views_[static_cast<std::size_t>(index)];
    if (!view) {
        QWidget* page = tabs_->widget(index);
        vt::TableBrowseGrid& grid = *form_.TableGrids[static_cast<std::size_t>(index)];
        view = new TableBrowseView(form_, grid, page);
        page->layout()->addWidget(view);
        // The tab text then follows the grid's caption on every Sync of this view.
        connect(view, &TableBrowseView::CaptionChanged, this,
                [this, index, &grid] { tabs_->setTabText(index, Q(grid.Caption())); });
    }
    return view;
}

// Tab switching is disabled while the form runs a command.
void RecoveredTablesWindow::SyncFromForm() { tabs_->setEnabled(!form_.CommandRunning()); }

}  // namespace vt::ui
