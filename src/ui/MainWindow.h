// The main window: shows TForm1's state (caption, menus, status bar,
// progress bar, page control) and hands every action and event to it.
#pragma once

#include <utility>
#include <vector>

#include <QMainWindow>

class QAction;
class QLabel;
class QProgressBar;
class QTabWidget;
class QWidget;

namespace vt::ui {
class CaseGridView;
class RecoveredTablesWindow;
}

namespace vt {
class TForm1;
struct TMenuItem;
}

namespace vt::ui {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(vt::TForm1& form, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Brings every widget in line with the form's state.
    void SyncFromForm();
    QTabWidget* PageControl() const { return pc_; }
    // The grid on each tab, in tab order.
    const std::vector<CaseGridView*>& Grids() const { return grids_; }
    // The window of the recovered tables' grids (null until first shown).
    RecoveredTablesWindow* RecoveredTables() const { return tables_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    vt::TForm1& form_;
    std::vector<std::pair<vt::TMenuItem*, QAction*>> actions_;
    QLabel* panels_[2] = {nullptr, nullptr};
    QProgressBar* pb_ = nullptr;
    QTabWidget* pc_ = nullptr;
    QWidget* picturePanel_ = nullptr;
    QLabel* images_[2] = {nullptr, nullptr};  // cxDBImage2 (accounts) above cxDBImage1 (contacts)
    std::vector<CaseGridView*> grids_;
    RecoveredTablesWindow* tables_ = nullptr;
    bool busyCursor_ = false;
    struct Shown { const void* view = nullptr; int64_t rowid = -1, version = -1; };
    Shown shownPicture_[2];
    bool shown_ = false;
    bool closeRequested_ = false;

    void BuildMenus();
    void SyncPictures();
};

}  // namespace vt::ui
