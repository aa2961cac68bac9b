/*
 * Mirrors the form object in Qt widgets. The constructor builds a page control with one grid for
 * each tab that has a grid view, a picture panel to its right, a progress bar and two status
 * panels, then builds the menus from the form's items. The form asks for updates through callbacks
 * set here. Each of them runs SyncFromForm, which copies caption, menu states, status texts,
 * progress and tab state into the widgets, then syncs the grids, the recovered-tables window and
 * the two pictures. User actions go back as calls on the form.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <climits>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Unit1.h"
#include "ui/CaseGridView.h"
#include "ui/TableBrowseView.h"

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
    auto* pictures = new QVBoxLayout(picturePanel_);
    pictures->setContentsMargins(1, 0, 1, 0);
    // Index 0 shows cxDBImage2 and index 1 shows cxDBImage1; SyncPictures reads its controls in
    // the same order.
    for (int i = 0; i < 2; ++i) {
        images_[i] = new QLabel(picturePanel_);
        images_[i]->setObjectName(i == 0 ? "cxDBImage2" : "cxDBImage1");
        images_[i]->setFixedSize(198, 176);
        images_[i]->setAlignment(Qt::AlignCenter);
        pictures->addWidget(images_[i]);
    }
    pictures->addStretch(1);
    pc_ = new QTabWidget(central);
    pc_->setObjectName("PC");
    // Tabs are added in the order of form_.PC.Pages, so a tab index equals a page index; the
    // currentChanged handler and SyncFromForm rely on that.
    for (vt::TTabSheet* page : form_.PC.Pages) {
        auto* sheet = new QWidget(pc_);
        sheet->setObjectName(Q(page->Name));
        auto* sheetLayout = new QVBoxLayout(sheet);
        sheetLayout->setContentsMargins(0, 0, 0, 0);
        // A page without a grid view still gets a tab but no entry in grids_, so positions in
        // grids_ need not match tab indexes.
        if (vt::TGridView* view = form_.ViewForTab(page)) {
            auto* grid = new CaseGridView(form_, *view, sheet);
            sheetLayout->addWidget(grid);
            grids_.push_back(grid);
        }
        pc_->addTab(sheet, Q(page->Caption));
    }
    connect(pc_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(form_.PC.Pages.size()))
            form_.SelectPage(form_.PC.Pages[static_cast<std::size_t>(index)]);
    });
    // The picture panel sits on the right of the page control.
    row->addWidget(pc_, 1);
    row->addWidget(picturePanel_);
    outer->addLayout(row, 1);
    pb_ = new QProgressBar(central);
    pb_->setObjectName("PB");
    outer->addWidget(pb_);
    setCentralWidget(central);

    for (int i = 0; i < 2; ++i) {
        panels_[i] = new QLabel(this);
        panels_[i]->setObjectName(QString("SB%1").arg(i));
        // Panel widths are taken once here; later syncs update only the texts.
        panels_[i]->setMinimumWidth(form_.SB.Panels[static_cast<std::size_t>(i)].Width);
        statusBar()->addWidget(panels_[i]);
    }

    BuildMenus();
    // Every one of these callbacks resyncs the whole window; the destructor sets them back to null
    // so the form never calls into a destroyed window.
    form_.OnChange = [this] { SyncFromForm(); };
    form_.OnConnectGrids = [this] { SyncFromForm(); };
    form_.OnDisconnectGrids = [this] { SyncFromForm(); };
    // closeRequested_ marks a close that the form asked for, which closeEvent lets through even
    // while a command runs.
    form_.CloseWindow = [this] {
        closeRequested_ = true;
        close();
    };
    form_.ShowTableGrids = [this] {
        // The window is created on the first request and kept; later requests rebuild the same
        // window and bring it forward.
        if (!tables_) tables_ = new RecoveredTablesWindow(form_, this);
        tables_->Rebuild();
        tables_->show();
        tables_->raise();
        tables_->activateWindow();
    };
    form_.ReleaseTableGrids = [this] {
        if (tables_) tables_->Release();
    };
    SyncFromForm();
}

MainWindow::~MainWindow() {
    form_.OnChange = nullptr;
    form_.CloseWindow = nullptr;
    form_.OnConnectGrids = nullptr;
    form_.OnDisconnectGrids = nullptr;
    form_.ShowTableGrids = nullptr;
    form_.ReleaseTableGrids = nullptr;
    // Override cursors stack, so a wait cursor still set by SyncFromForm is popped here.
    if (busyCursor_) QApplication::restoreOverrideCursor();
}

void MainWindow::BuildMenus() {
    for (vt::TMenuItem* top : form_.MainMenu) {
        QMenu* menu = menuBar()->addMenu(Q(top->Caption));
        menu->setObjectName(Q(top->Name));
        // Top menus are recorded too, so SyncFromForm enables and hides them like items.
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
    // The cursor is pushed or popped only when busy changes, so each setOverrideCursor is matched
    // by exactly one restore.
    if (busy != busyCursor_) {
        if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
        busyCursor_ = busy;
    }
    for (auto& [item, action] : actions_) {
        // While a command runs only Cancel (and its menu) can be used.
        const bool allowedWhileBusy = item == &form_.Cancel1 || item == &form_.Carve1;
        action->setEnabled(item->Enabled && (!busy || allowedWhileBusy));
        action->setVisible(item->Visible);
        if (item->IsSeparator()) continue;
        // Once an action is checkable it stays checkable, so an item whose Checked returns to
        // false shows an empty check rather than none.
        action->setCheckable(item->Checkable || item->Checked || action->isCheckable());
        action->setChecked(item->Checked);
    }
    for (int i = 0; i < 2; ++i) panels_[i]->setText(Q(form_.SB.Panels[static_cast<std::size_t>(i)].Text));
    pb_->setRange(form_.PB.Min, form_.PB.Max);
    pb_->setValue(form_.PB.Position);
    // A Height of 0 hides the bar; any other height is applied as the bar's fixed height.
    pb_->setVisible(form_.PB.Height > 0);
    if (form_.PB.Height > 0) pb_->setFixedHeight(form_.PB.Height);
    // A panel width of 0 hides the pictures and also stops SyncPictures from loading them.
    picturePanel_->setVisible(form_.Panel1.Width > 0);
    picturePanel_->setFixedWidth(form_.Panel1.Width);
    pc_->setEnabled(form_.PC.Enabled);
    for (std::size_t i = 0; i < form_.PC.Pages.size(); ++i)
        pc_->setTabVisible(static_cast<int>(i), form_.PC.Pages[i]->TabVisible);
    for (std::size_t i = 0; i < form_.PC.Pages.size(); ++i)
        if (form_.PC.Pages[i] == form_.PC.ActivePage && pc_->currentIndex() != static_cast<int>(i)) {
            // Blocked so that setting the tab does not fire currentChanged and call SelectPage
            // back into the form during its own sync.
            const QSignalBlocker block(pc_);
            pc_->setCurrentIndex(static_cast<int>(i));
        }
    for (CaseGridView* grid : grids_) grid->SyncFromView();
    if (tables_) tables_->SyncFromForm();
    SyncPictures();
}

void MainWindow::SyncPictures() {
    const vt::TDBImage* controls[2] = {&form_.cxDBImage2, &form_.cxDBImage1};
    for (int i = 0; i < 2; ++i) {
        const vt::TDBImage& c = *controls[i];
        images_[i]->setVisible(c.Visible);
        const bool shows = c.Visible && c.Source && c.Source->FocusedRow >= 0 && form_.Panel1.Width > 0;
        const Shown now{shows ? c.Source : nullptr,
                        shows && c.Source->Data ? c.Source->Data->RowId(c.Source->FocusedRow) : -1,
                        shows ? c.Source->Version : -1};
        // SyncFromForm runs on every form change, so decoding and scaling are skipped while the
        // same view, rowid and Version are shown.
        if (now.view == shownPicture_[i].view && now.rowid == shownPicture_[i].rowid &&
            now.version == shownPicture_[i].version)
            continue;
        shownPicture_[i] = now;
        QPixmap picture;
        if (shows) {
            if (const auto* blob = std::get_if<vt::db::Blob>(&c.Source->Value(c.Source->FocusedRow, "Image"));
                blob && blob->size() < static_cast<std::size_t>(INT_MAX)) {
                QImage image;
                // The image is scaled to the label's 198 by 176 size, keeping its aspect ratio: a
                // 396 by 176 image becomes 198 by 88.
                if (image.loadFromData(blob->data(), static_cast<int>(blob->size())))
                    picture = QPixmap::fromImage(image.scaled(images_[i]->size(), Qt::KeepAspectRatio,
                                                              Qt::SmoothTransformation));
            }
        }
        // An empty pixmap clears the label when nothing is shown or decoding failed.
        images_[i]->setPixmap(picture);
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // FormShow runs only on the first show; later show events only reach the base class.
    if (shown_) return;
    shown_ = true;
    try {
        form_.FormShow();
    } catch (const std::exception& e) {
        // An exception from FormShow is reported through the form, and the window is still synced
        // afterwards.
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
    // FormClose runs only for a close that is accepted.
    form_.FormClose();
    event->accept();
}

}  // namespace vt::ui
