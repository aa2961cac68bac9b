#include "ui/ProgramEntry.h"

#include <QApplication>
#include <QMainWindow>

namespace vt::ui {

int ProgramMain(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vantrelle");
    QApplication::setOrganizationName("Orlenby");
    QMainWindow window;
    window.setWindowTitle("Vantrelle");
    window.show();
    return QApplication::exec();
}

}  // namespace vt::ui
