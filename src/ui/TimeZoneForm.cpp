/*
 * A modal picker over the zone table of a TTZdlg. The runner first lets the dialog prepare itself,
 * and the form then copies every row into a read-only grid and preselects the current one. OK
 * writes the choice back through Confirm before accepting.
 */
#include "ui/TimeZoneForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/Timezone.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

TimeZoneForm::TimeZoneForm(vt::TTZdlg& dlg, QWidget* parent) : QDialog(parent), dlg_(dlg) {
    setWindowTitle(QString::fromStdString(dlg_.Caption));
    resize(760, 480);

    grid_ = new QTableWidget(this);
    grid_->setObjectName("TzGrid");
    grid_->setColumnCount(5);
    grid_->setHorizontalHeaderLabels({"TimeZone", "Std", "Dlt", "Bias", "DSTBias"});
    // Read-only, whole-row, single selection: a click picks one zone, and currentRow is that
    // zone's index.
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->verticalHeader()->setVisible(false);
    grid_->verticalHeader()->setDefaultSectionSize(22);
    grid_->setWordWrap(false);
    grid_->setColumnWidth(0, 241);
    grid_->setColumnWidth(1, 147);
    grid_->setColumnWidth(2, 137);
    // Row r of the grid is Tztab.Rows[r], so a grid index can be stored straight back as Current.
    const auto& rows = dlg_.Tztab.Rows;
    grid_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const vt::TzRow& row = rows[static_cast<std::size_t>(r)];
        grid_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(row.TimeZone)));
        grid_->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(row.Std)));
        grid_->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(row.Dlt)));
        grid_->setItem(r, 3, new QTableWidgetItem(QString::number(row.Bias)));
        grid_->setItem(r, 4, new QTableWidgetItem(QString::number(row.DSTBias)));
    }
    // A negative Current means no zone is chosen. Nothing is preselected then, and Confirm keeps
    // it negative unless a row is picked.
    if (dlg_.Tztab.Current >= 0) {
        grid_->selectRow(dlg_.Tztab.Current);
        grid_->scrollToItem(grid_->item(dlg_.Tztab.Current, 0), QAbstractItemView::PositionAtCenter);
    }

    dst_ = new QCheckBox("Adjust for DST", this);
    dst_->setObjectName("DstAdjust");
    dst_->setChecked(dlg_.DstAdjust);
    auto* cancel = new QPushButton("Cancel", this);
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OkBtn");
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] {
        Confirm();
        accept();
    });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(dst_);
    bottom->addStretch(1);
    bottom->addWidget(cancel);
    bottom->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(grid_, 1);
    layout->addLayout(bottom);
    grid_->setFocus();
}

void TimeZoneForm::Confirm() {
    // With no current row the earlier Current is kept. The check box state is always written
    // before OkBtnClick runs.
    if (grid_->currentRow() >= 0) dlg_.Tztab.Current = grid_->currentRow();
    dlg_.DstAdjust = dst_->isChecked();
    dlg_.OkBtnClick();
}

namespace {
int RunTimeZoneForm(vt::ModalForm& request, QWidget* parent) {
    auto& dlg = dynamic_cast<vt::TTZdlg&>(request);
    // FormShow runs before the form is built because the constructor reads Tztab and DstAdjust
    // only once; changes made later would not show.
    dlg.FormShow();
    TimeZoneForm form(dlg, parent);
    // Accepted is reached only through the OK lambda, after Confirm has run.
    return form.exec() == QDialog::Accepted ? vt::mrOk : vt::mrCancel;
}
}  // namespace

VT_REGISTER_QT_FORM("TTZdlg", RunTimeZoneForm);

}  // namespace vt::ui
