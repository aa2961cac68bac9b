#include "ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Unit1.h"

namespace vt::ui {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

MainWindow::MainWindow(vt::TForm1& form, QWidget* parent) : QMainWindow(parent), form_(form) {
    resize(1000, 640);

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    picturePanel_ = new QWidget(central);
    picturePanel_->setObjectName("Panel1");
    pc_ = new QTabWidget(central);
    pc_->setObjectName("PC");
    for (vt::TTabSheet* page : form_.PC.Pages) {
        auto* sheet = new QWidget(pc_);
        sheet->setObjectName(Q(page->Name));
        pc_->addTab(sheet, Q(page->Caption));
    }
    connect(pc_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(form_.PC.Pages.size()))
            form_.PC.ActivePage = form_.PC.Pages[static_cast<std::size_t>(index)];
    });
    row->addWidget(picturePanel_);
    row->addWidget(pc_, 1);
    outer->addLayout(row, 1);
    pb_ = new QProgressBar(central);
    pb_->setObjectName("PB");
    outer->addWidget(pb_);
    setCentralWidget(central);

    for (int i = 0; i < 2; ++i) {
        panels_[i] = new QLabel(this);
        panels_[i]->setObjectName(QString("SB%1").arg(i));
        panels_[i]->setMinimumWidth(form_.SB.Panels[static_cast<std::size_t>(i)].Width);
        statusBar()->addWidget(panels_[i]);
    }

    BuildMenus();
    form_.OnChange = [this] { SyncFromForm(); };
    form_.CloseWindow = [this] {
        closeRequested_ = true;
        close();
    };
    SyncFromForm();
}

MainWindow::~MainWindow() {
    form_.OnChange = nullptr;
    form_.CloseWindow = nullptr;
}

void MainWindow::BuildMenus() {
    for (vt::TMenuItem* top : form_.MainMenu) {
        QMenu* menu = menuBar()->addMenu(Q(top->Caption));
        menu->setObjectName(Q(top->Name));
        actions_.emplace_back(top, menu->menuAction());
        for (vt::TMenuItem* item : top->Items) {
            QAction* a = item->IsSeparator() ? menu->addSeparator() : menu->addAction(Q(item->Caption));
            a->setObjectName(Q(item->Name));
            if (!item->ShortCut.empty()) a->setShortcut(QKeySequence(Q(item->ShortCut)));
            if (!item->IsSeparator())
                connect(a, &QAction::triggered, this, [this, item] { form_.Click(*item); });
            actions_.emplace_back(item, a);
        }
    }
}

void MainWindow::SyncFromForm() {
    setWindowTitle(Q(form_.Caption));
    const bool busy = form_.CommandRunning();
    for (auto& [item, action] : actions_) {
        // While a command runs only Cancel (and its menu) can be used.
        const bool allowedWhileBusy = item == &form_.Cancel1 || item == &form_.Carve1;
        action->setEnabled(item->Enabled && (!busy || allowedWhileBusy));
        action->setVisible(item->Visible);
        if (item->IsSeparator()) continue;
        action->setCheckable(item->Checked || action->isCheckable());
        action->setChecked(item->Checked);
    }
    for (int i = 0; i < 2; ++i) panels_[i]->setText(Q(form_.SB.Panels[static_cast<std::size_t>(i)].Text));
    pb_->setRange(form_.PB.Min, form_.PB.Max);
    pb_->setValue(form_.PB.Position);
    pb_->setVisible(form_.PB.Height > 0);
    if (form_.PB.Height > 0) pb_->setFixedHeight(form_.PB.Height);
    picturePanel_->setVisible(form_.Panel1.Width > 0);
    picturePanel_->setFixedWidth(form_.Panel1.Width);
    pc_->setEnabled(form_.PC.Enabled);
    for (std::size_t i = 0; i < form_.PC.Pages.size(); ++i)
        pc_->setTabVisible(static_cast<int>(i), form_.PC.Pages[i]->TabVisible);
    for (std::size_t i = 0; i < form_.PC.Pages.size(); ++i)
        if (form_.PC.Pages[i] == form_.PC.ActivePage && pc_->currentIndex() != static_cast<int>(i))
            pc_->setCurrentIndex(static_cast<int>(i));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    try {
        form_.FormShow();
    } catch (const std::exception& e) {
        form_.ShowException(e.what());
    }
    SyncFromForm();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A running command is not cut off by the window's close button.
    if (form_.CommandRunning() && !closeRequested_) {
        event->ignore();
        return;
    }
    form_.FormClose();
    event->accept();
}

}  // namespace vt::ui
