// The Qt item model of one grid view: shows the view's shown columns and its
// rows as the main form's handlers give them (texts, hints, colours, tag
// check boxes, pictures). It reads only the rows Qt asks for; the row count
// is taken when the model is reset (Sync), so it never changes between Qt's
// reset signals.
#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractTableModel>
#include <QCache>
#include <QImage>

namespace vt {
class TForm1;
struct TGridView;
struct TGridColumn;
}  // namespace vt

namespace vt::ui {

class GridTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    GridTableModel(vt::TForm1& form, vt::TGridView& view, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    vt::TGridView& View() const { return view_; }
    // The grid column of a model column.
    vt::TGridColumn* ColumnAt(int column) const;
    int ModelColumnOf(const vt::TGridColumn* column) const;
    // Follows the view: a reset when its rows changed, a repaint of every
    // cell when only values changed. True when the model was reset.
    bool Sync();
    // The picture of a blob cell (cached by rowid); null when none.
    QImage Picture(int row, const vt::TGridColumn& column) const;

private:
    vt::TForm1& form_;
    vt::TGridView& view_;
    std::vector<vt::TGridColumn*> columns_;
    int rows_ = 0;
    int64_t version_ = -1;
    int64_t rowsVersion_ = -1;
    mutable QCache<qint64, QImage> pictures_{64};
};

}  // namespace vt::ui
