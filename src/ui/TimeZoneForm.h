// The time-zone form: the zone table, "Adjust for DST", Cancel and OK.
// OK writes the chosen row and the check box back to the TTZdlg and runs
// its OK handler; Cancel leaves the TTZdlg as it was.
#pragma once

#include <QDialog>

class QCheckBox;
class QTableWidget;

namespace vt {
class TTZdlg;
}

namespace vt::ui {

class TimeZoneForm : public QDialog {
    Q_OBJECT
public:
    TimeZoneForm(vt::TTZdlg& dlg, QWidget* parent = nullptr);
    QTableWidget* TzGrid() const { return grid_; }
    QCheckBox* DstAdjust() const { return dst_; }
    // Writes the examiner's choice to the TTZdlg (the OK button's work).
    void Confirm();

private:
    vt::TTZdlg& dlg_;
    QTableWidget* grid_;
    QCheckBox* dst_;
};

}  // namespace vt::ui
