// One tab's grid: a table view over the grid view's model, the filter box
// under it, and the forwarding of clicks, keys, header clicks, selection and
// the Chats pop-up menu to the main form. It holds no logic of its own.
#pragma once

#include <QWidget>

class QLabel;
class QTableView;
class QToolButton;

namespace vt {
class TForm1;
struct TGridView;
}  // namespace vt

namespace vt::ui {

class GridTableModel;

class CaseGridView : public QWidget {
    Q_OBJECT
public:
    CaseGridView(vt::TForm1& form, vt::TGridView& view, QWidget* parent = nullptr);

    // Brings the table in line with the grid view (rows, values, sort,
    // filter text, focused row).
    void SyncFromView();
    QTableView* Table() const { return table_; }
    GridTableModel* Model() const { return model_; }
    vt::TGridView& View() const { return view_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    vt::TForm1& form_;
    vt::TGridView& view_;
    GridTableModel* model_ = nullptr;
    QTableView* table_ = nullptr;
    QWidget* filterBox_ = nullptr;
    QLabel* filterText_ = nullptr;
    QToolButton* filterClear_ = nullptr;
    bool syncing_ = false;
    bool widthsFitted_ = false;

    void HeaderClicked(int section);
    void SelectionToView();
    void FitVisibleRows();
    void FitColumnWidths();
    void KeyDown(int key, int shift);
};

}  // namespace vt::ui
