/*
 * Adapts one grid view to Qt's table model. The constructor fixes the list of visible columns
 * once. Sync compares the view's RowsVersion, Version and row count with the copies kept here,
 * then either resets the model or repaints every cell. data asks the view for a cell's text, tag
 * state, hint and colours only when Qt requests that cell. Picture decodes blob cells into a small
 * cache keyed by rowid, which each Sync that sees a change empties. A tag check box edited in the
 * table goes to the form's GridTagEdited, and the model then syncs again.
 */
#include "ui/GridTableModel.h"

#include <algorithm>
#include <climits>

#include <QBrush>
#include <QColor>

#include "app/Unit1.h"

namespace vt::ui {

namespace {

// A colour value (red in the lowest byte) as a Qt colour.
QColor FromTColor(vt::TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The money-green style of alternate rows.
const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);

}  // namespace

GridTableModel::GridTableModel(vt::TForm1& form, vt::TGridView& view, QObject* parent)
    : QAbstractTableModel(parent), form_(form), view_(view) {
    // The column list is fixed here; Sync never rebuilds it, so columns shown or hidden later are
    // not picked up.
    for (vt::TGridColumn& c : view_.Columns)
        if (c.Visible) columns_.push_back(&c);
    Sync();
}

bool GridTableModel::Sync() {
    // Qt counts rows in int, so a larger row count is capped at INT_MAX shown rows.
    const int rows = static_cast<int>(std::min<int64_t>(view_.RowCount(), INT_MAX));
    // Same RowsVersion and same count means the rows are unchanged and at most values differ, so
    // the reset, which drops the table's selection, is avoided.
    if (rowsVersion_ == view_.RowsVersion && rows == rows_) {
        if (version_ != view_.Version) {
            version_ = view_.Version;
            pictures_.clear();
            // dataChanged needs a valid range; with no rows or no columns, index(0, 0) would be
            // invalid.
            if (rows_ > 0 && !columns_.empty())
                emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1));
        }
        return false;
    }
    // rows_ changes only between the begin and end of the reset, so Qt never sees the row count
    // move without being told.
    beginResetModel();
    version_ = view_.Version;
    rowsVersion_ = view_.RowsVersion;
    rows_ = rows;
    pictures_.clear();
    endResetModel();
    return true;
}

int GridTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int GridTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

vt::TGridColumn* GridTableModel::ColumnAt(int column) const {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
    return columns_[static_cast<std::size_t>(column)];
}

int GridTableModel::ModelColumnOf(const vt::TGridColumn* column) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i] == column) return static_cast<int>(i);
    return -1;
}

QImage GridTableModel::Picture(int row, const vt::TGridColumn& column) const {
    // The cache key is the rowid, not the row number, so a cached picture follows its row; a row
    // without a rowid is neither cached nor loaded.
    const int64_t rowid = view_.Data ? view_.Data->RowId(row) : -1;
    if (rowid < 0) return {};
    if (QImage* cached = pictures_.object(rowid)) return *cached;
    QImage image;
    if (const auto* blob = std::get_if<vt::db::Blob>(&view_.Value(row, column)))
        image.loadFromData(blob->data(), static_cast<int>(std::min<std::size_t>(blob->size(), INT_MAX)));
    // A missing or undecodable picture is cached too, as a null image, so the blob is not read
    // again until a Sync that sees a change clears the cache.
    pictures_.insert(rowid, new QImage(image));
    return image;
}

QVariant GridTableModel::data(const QModelIndex& index, int role) const {
    vt::TGridColumn* col = ColumnAt(index.column());
    if (!col || !index.isValid() || index.row() >= rows_) return {};
    const int64_t row = index.row();
    try {
        switch (role) {
            case Qt::DisplayRole:
                // Tag cells show only their check box, and picture cells show no text.
                if (col->IsTag || col->IsPicture) return {};
                return QString::fromStdString(view_.DisplayText(row, *col));
            case Qt::CheckStateRole:
                if (!col->IsTag) return {};
                // Any tag state other than 1 or 0 shows as a partly checked box.
                switch (view_.TagState(row)) {
                    case 1: return Qt::Checked;
                    case 0: return Qt::Unchecked;
                    default: return Qt::PartiallyChecked;
                }
            case Qt::ToolTipRole: {
                const std::string hint = view_.Hint(row, *col);
                return hint.empty() ? QVariant() : QVariant(QString::fromStdString(hint));
            }
            case Qt::BackgroundRole: {
                const vt::TCellCanvas canvas = view_.Paint(row, *col);
                if (canvas.Set) return QBrush(FromTColor(canvas.BrushColor));
                // Every second row in the money-green style (counting from 1).
                const bool even = (row % 2) == 1;
                // With EvenRowsStyled set, rows 1, 3 and 5 (the second, fourth and sixth shown)
                // get the green; with it clear, rows 0, 2 and 4 do. A colour set by the view's
                // Paint overrides both.
                if (even == view_.EvenRowsStyled) return QBrush(kMoneyGreen);
                return {};
            }
            case Qt::ForegroundRole: {
                const vt::TCellCanvas canvas = view_.Paint(row, *col);
                if (canvas.Set) return QBrush(FromTColor(canvas.FontColor));
                return {};
            }
            default:
                return {};
        }
    } catch (const std::exception&) {
        // A cell that cannot be read shows empty; the grid goes on.
        return {};
    }
}

QVariant GridTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Row headers count from 1, so row 0 is labelled 1.
    if (orientation == Qt::Vertical) return section + 1;
    vt::TGridColumn* col = ColumnAt(section);
    return col ? QVariant(QString::fromStdString(col->Caption)) : QVariant();
}

Qt::ItemFlags GridTableModel::flags(const QModelIndex& index) const {
    vt::TGridColumn* col = ColumnAt(index.column());
    if (!col || !index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // While a command runs, tag boxes cannot be toggled, so no tag edit reaches the form during a
    // command.
    if (col->IsTag && !form_.CommandRunning()) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool GridTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    vt::TGridColumn* col = ColumnAt(index.column());
    if (!col || !col->IsTag || role != Qt::CheckStateRole || index.row() >= rows_) return false;
    // Only Checked sets the tag; Unchecked and PartiallyChecked both clear it.
    const int tag = value.toInt() == Qt::Checked ? 1 : 0;
    form_.GridTagEdited(view_, index.row(), tag);
    // The form's handler changes the view, so syncing here shows the new state at once; the model
    // may be reset by it.
    Sync();
    return true;
}

}  // namespace vt::ui
