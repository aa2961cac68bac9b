// The grid of one recovered table (a table view over a TableBrowseGrid with
// its popup menu), and the window that holds one such grid per table on its
// tabs. They reflect the grids the main form keeps (TForm1::TableGrids) and
// hand every press, double click and menu choice to them.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <vector>

class QLabel;
class QMenu;
class QTabWidget;
class QTableView;

namespace vt {
class TForm1;
class TableBrowseGrid;
}  // namespace vt

namespace vt::ui {

class TableBrowseModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TableBrowseModel(vt::TableBrowseGrid& grid, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Follows the grid: a reset when its rows changed, a repaint when only
    // texts changed. True when the model was reset.
    bool Sync();

private:
    vt::TableBrowseGrid& grid_;
    int rows_ = 0;
    qint64 version_ = -1, rowsVersion_ = -1;
};

class TableBrowseView : public QWidget {
    Q_OBJECT
public:
    TableBrowseView(vt::TForm1& form, vt::TableBrowseGrid& grid, QWidget* parent = nullptr);

    void Sync();
    QTableView* Table() const { return table_; }
    TableBrowseModel* Model() const { return model_; }
    vt::TableBrowseGrid& Grid() const { return grid_; }
    // The popup menu last shown (null before the first).
    QMenu* Menu() const { return menu_; }
    // The shown rows the view has highlighted, in ascending order.
    std::vector<int64_t> SelectedRows() const;
    int64_t SelectedCount() const;

signals:
    // The grid's caption may have changed.
    void CaptionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    vt::TForm1& form_;
    vt::TableBrowseGrid& grid_;
    TableBrowseModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QMenu* menu_ = nullptr;
    bool widthsFitted_ = false;
    int menuColumn_ = -1;  // the column the menu was opened on

    void ShowMenu(const QPoint& globalPos);
    void RunItem(int action);
    void PlaceEmptyText();
    void FitVisibleRows();
};

class RecoveredTablesWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecoveredTablesWindow(vt::TForm1& form, QWidget* parent = nullptr);

    // One tab per grid of the form (made when a tab is first shown).
    void Rebuild();
    // Lets go of every grid (they are about to go) and hides.
    void Release();
    // Follows the form: busy while a command runs.
    void SyncFromForm();
    QTabWidget* Tabs() const { return tabs_; }
    // The view on a tab, made on demand.
    TableBrowseView* ViewAt(int index);

private:
    vt::TForm1& form_;
    QTabWidget* tabs_ = nullptr;
    std::vector<TableBrowseView*> views_;
};

}  // namespace vt::ui
