// The device picker window: a list of the machine's disks and partitions
// with one tick box per row, OK and Cancel. The rows, the tick rule and the
// messages come from vt::PhysDevs; this window only shows them.
#pragma once

#include <QDialog>

#include "evidence/PhysDevs.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace vt::ui {

class TPDDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPDDlg(QWidget* parent = nullptr);
    ~TPDDlg() override;

    // Shows the window modally for the question; returns mrOk or mrCancel.
    int ShowModalFor(vt::PhysDevs& question);
    // Binds the question without showing (the show event then lists the
    // devices).
    void Bind(vt::PhysDevs* question) { question_ = question; }

    // The picker made at program start, when one was made.
    static TPDDlg* Created();

    // Components.
    QTreeWidget* cxDBTreeList1 = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* BitBtn2 = nullptr;

    // Lists the devices again (each showing), then tells the user when none
    // was found.
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void cxDBTreeList1SelectedPropertiesChange(QTreeWidgetItem* item, int column);
    void FillRows();
    void RefreshTicks();

    vt::PhysDevs* question_ = nullptr;
    bool filling_ = false;
};

}  // namespace vt::ui
