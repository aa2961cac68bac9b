/*
 * A modal device picker that binds to a vt::PhysDevs question, lists its MemData rows with a tick
 * box each, and returns mrOk or mrCancel. RunPicker calls ShowModalFor, which binds the question,
 * centres the window and runs exec(). The show event defers FormShow, which calls Enumerate, fills
 * the rows, copies the caption and OkEnabled, then calls ReportIfEmpty. A tick click goes to
 * SelectedPropertiesChange on the question, and then every tick is redrawn from MemData. The
 * filling_ flag stops edits made in code from coming back as clicks, and the first picker
 * constructed is reused through g_created.
 */
#include "ui/TPDDlg.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/QtFormRegistry.h"
#include "util/Zavivevu.h"

namespace vt::ui {

namespace {

// Holds the first picker constructed; RunPicker reuses it, and that picker's destructor clears it.
TPDDlg* g_created = nullptr;

enum Column { ColSelected = 0, ColName = 1, ColDescription = 2, ColSize = 3 };

const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);
const QColor kNavy(0x00, 0x00, 0x80);
const QColor kRed(0xFF, 0x00, 0x00);

// For example, Size 500 with SizeUnit "MB" shows the number followed by " MB", while a "GB" row
// shows the number alone, matching the column header.
QString SizeText(const vt::PhysDevRow& row) {
    const QString value = QString::fromStdString(vt::IntToStrThousands(row.Size));
    // The column counts gigabytes; a device below one gigabyte says so.
    return row.SizeUnit == "GB" ? value : value + " " + QString::fromStdString(row.SizeUnit);
}

}  // namespace

TPDDlg::TPDDlg(QWidget* parent) : QDialog(parent) {
    // Only the first instance is recorded, and later pickers never replace it.
    if (!g_created) g_created = this;
    setObjectName("PDDlg");
    setModal(true);
    setFont(QFont("Tahoma"));
    resize(497, 314);

    cxDBTreeList1 = new QTreeWidget(this);
    cxDBTreeList1->setObjectName("cxDBTreeList1");
    cxDBTreeList1->setColumnCount(4);
    cxDBTreeList1->setHeaderLabels({"Selected", "Name", "Description", "Size (GB)"});
    cxDBTreeList1->setRootIsDecorated(false);
    cxDBTreeList1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cxDBTreeList1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    cxDBTreeList1->setSelectionMode(QAbstractItemView::SingleSelection);
    cxDBTreeList1->header()->setSectionResizeMode(ColSelected, QHeaderView::Fixed);
    cxDBTreeList1->header()->setDefaultAlignment(Qt::AlignLeft);
    cxDBTreeList1->setColumnWidth(ColSelected, 64);
    cxDBTreeList1->setColumnWidth(ColName, 140);
    cxDBTreeList1->setColumnWidth(ColDescription, 170);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(46);
    OkBtn = new QPushButton("OK", Panel1);
    OkBtn->setObjectName("OkBtn");
    // OK stays disabled until FormShow copies the question's OkEnabled.
    OkBtn->setEnabled(false);
    OkBtn->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", Panel1);
    BitBtn2->setObjectName("BitBtn2");
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(BitBtn2);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(cxDBTreeList1);
    layout->addWidget(Panel1);

    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    // itemChanged also fires for the texts, colours and ticks set by FillRows and RefreshTicks;
    // the handler drops those while filling_ is true.
    connect(cxDBTreeList1, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) { cxDBTreeList1SelectedPropertiesChange(item, column); });
}

TPDDlg::~TPDDlg() {
    if (g_created == this) g_created = nullptr;
}

TPDDlg* TPDDlg::Created() { return g_created; }

int TPDDlg::ShowModalFor(vt::PhysDevs& question) {
    // The question is bound only for the length of exec(), so a reused picker holds no pointer to
    // it after returning.
    Bind(&question);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r = frameGeometry();
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
    // Any result other than Accepted, including closing the window, becomes mrCancel.
    const int result = exec() == QDialog::Accepted ? vt::mrOk : vt::mrCancel;
    Bind(nullptr);
    return result;
}

void TPDDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // List once the window is up, so the no-device message appears over it.
    QTimer::singleShot(0, this, [this] { FormShow(); });
}

void TPDDlg::FormShow() {
    // With no question bound, a show does nothing.
    if (!question_) return;
    OkBtn->setEnabled(false);
    // The wait cursor covers enumeration and filling only, and it is restored before ReportIfEmpty
    // so any message it raises does not appear under a busy cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    question_->Enumerate();
    FillRows();
    QApplication::restoreOverrideCursor();
    setWindowTitle(QString::fromStdString(question_->Caption));
    OkBtn->setEnabled(question_->OkEnabled);
    question_->ReportIfEmpty();
}

void TPDDlg::FillRows() {
    // Set before clear() and the row inserts, so every itemChanged raised while building is
    // ignored.
    filling_ = true;
    cxDBTreeList1->clear();
    int index = 0;
    for (const vt::PhysDevRow& row : question_->MemData) {
        auto* item = new QTreeWidgetItem(cxDBTreeList1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(ColSelected, row.Selected ? Qt::Checked : Qt::Unchecked);
        item->setText(ColName, QString::fromStdString(row.Name));
        item->setText(ColDescription, QString::fromStdString(row.Description));
        item->setText(ColSize, SizeText(row));
        item->setToolTip(ColName, QString::fromStdString(row.Path));
        item->setForeground(ColSelected, QBrush(kRed));
        // Rows 1, 3, 5 and so on get a green background with navy text, but the tick column keeps
        // its red foreground.
        if (index % 2 == 1) {
            for (int c = 0; c < 4; ++c) {
                item->setBackground(c, QBrush(kMoneyGreen));
                if (c != ColSelected) item->setForeground(c, QBrush(kNavy));
            }
        }
        ++index;
    }
    filling_ = false;
}

void TPDDlg::RefreshTicks() {
    filling_ = true;
    // The loop stops at the shorter of the list and MemData, so differing counts never index past
    // either one.
    for (int i = 0; i < cxDBTreeList1->topLevelItemCount() && i < static_cast<int>(question_->MemData.size()); ++i)
        cxDBTreeList1->topLevelItem(i)->setCheckState(
            ColSelected, question_->MemData[static_cast<std::size_t>(i)].Selected ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
}

void TPDDlg::cxDBTreeList1SelectedPropertiesChange(QTreeWidgetItem* item, int column) {
    // Only user clicks on the tick column of a bound question reach the question.
    if (filling_ || !question_ || column != ColSelected || !item) return;
    const int row = cxDBTreeList1->indexOfTopLevelItem(item);
    if (row < 0) return;
    cxDBTreeList1->setCurrentItem(item);
    // The question applies its tick rule, which can change other rows too, so all ticks are
    // redrawn from MemData and OK is re-read.
    question_->SelectedPropertiesChange(static_cast<std::size_t>(row));
    RefreshTicks();
    OkBtn->setEnabled(question_->OkEnabled);
}

namespace {
int RunPicker(vt::ModalForm& form, QWidget* parent) {
    auto* question = dynamic_cast<vt::PhysDevs*>(&form);
    // A form that is not a PhysDevs gets its default answer without any window.
    if (!question) return form.DefaultAnswer();
    // The picker made earlier is reused rather than constructing a second one.
    if (TPDDlg* made = TPDDlg::Created()) return made->ShowModalFor(*question);
    TPDDlg dlg(parent);
    return dlg.ShowModalFor(*question);
}
}  // namespace

VT_REGISTER_QT_FORM("TPDDlg", RunPicker);

}  // namespace vt::ui
