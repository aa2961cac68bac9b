/*
 * Implements the UI host on Qt. Message boxes, file and folder dialogs and modal forms all open
 * over Parent, and messages are passed on to Sink. Modal forms are looked up in a registry keyed
 * by form name, which static registrations fill. File filters given as alternating description and
 * pattern parts are turned into Qt's filter strings. With AnswerBoxesOnStderr set, boxes are
 * printed to standard error and forms take their default answers, so nothing waits for a click.
 */
#include "ui/QtUiHost.h"

#include <map>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <cstdio>

#include "platform/Log.h"
#include "ui/QtFormRegistry.h"

namespace vt::ui {

namespace {
std::map<std::string, QtFormRunner>& Forms() {
    // A function-local static is built on first use, so registrations made from other files'
    // static initializers find it ready whatever order those run in.
    static std::map<std::string, QtFormRunner> forms;
    return forms;
}
}  // namespace

void RegisterQtForm(const std::string& formName, QtFormRunner runner) {
    // A second registration under the same name replaces the first.
    Forms()[formName] = std::move(runner);
}

const QtFormRunner* FindQtForm(const std::string& formName) {
    auto it = Forms().find(formName);
    return it == Forms().end() ? nullptr : &it->second;
}

// For example "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log);;All (*.*)". An odd last part
// without a pattern is dropped, and an empty filter gives an empty string.
std::string QtFilterFromPairs(const std::string& filter) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : filter) {
        if (c == '|') { parts.push_back(cur); cur.clear(); }
        else cur += c;
    }
    parts.push_back(cur);
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (!out.empty()) out += ";;";
        std::string pattern = parts[i + 1];
        for (auto& ch : pattern) if (ch == ';') ch = ' ';
        out += parts[i] + " (" + pattern + ")";
    }
    return out;
}

void QtUiHost::SendMessage(int msg, int64_t wParam, int64_t lParam) {
    // Messages sent while no Sink is set are dropped.
    if (Sink) Sink(msg, wParam, lParam);
}

int QtUiHost::MessageBox(const std::string& text, const std::string& caption, int buttons) {
    if (AnswerBoxesOnStderr) {
        std::fprintf(stderr, "vantrelle: %s%s\n", caption.empty() ? "" : (caption + ": ").c_str(), text.c_str());
        std::fflush(stderr);
        // Yes/no questions are answered Yes; all other boxes are answered OK.
        return buttons == vt::MB_YESNO || buttons == vt::MB_YESNOCANCEL ? vt::IDYES : vt::IDOK;
    }
    QMessageBox box(Parent);
    box.setWindowTitle(QString::fromStdString(caption));
    // Texts carry names from evidence and cases: shown as text, never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    switch (buttons) {
        case vt::MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case vt::MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        case vt::MB_YESNOCANCEL:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    switch (box.exec()) {
        case QMessageBox::Yes: return vt::IDYES;
        case QMessageBox::No: return vt::IDNO;
        case QMessageBox::Cancel: return vt::IDCANCEL;
        // Ok, and any result other than Yes, No or Cancel, maps to IDOK.
        default: return vt::IDOK;
    }
}

std::optional<std::string> QtUiHost::OpenFileDialog(const vt::FileDialogRequest& req) {
    QString p = QFileDialog::getOpenFileName(Parent, QString::fromStdString(req.Title),
                                             QString::fromStdString(req.InitialDir),
                                             QString::fromStdString(QtFilterFromPairs(req.Filter)));
    // Qt returns an empty path when the dialog is cancelled, which becomes nullopt.
    if (p.isEmpty()) return std::nullopt;
    return p.toStdString();
}

std::optional<std::string> QtUiHost::SaveFileDialog(const vt::FileDialogRequest& req) {
    QString start = QString::fromStdString(req.InitialDir);
    // The file name is joined to the folder, so the dialog opens in that folder with the name
    // filled in.
    if (!req.FileName.empty()) start += "/" + QString::fromStdString(req.FileName);
    QString p = QFileDialog::getSaveFileName(Parent, QString::fromStdString(req.Title), start,
                                             QString::fromStdString(QtFilterFromPairs(req.Filter)));
    if (p.isEmpty()) return std::nullopt;
    return p.toStdString();
}

std::optional<std::string> QtUiHost::FolderDialog(const std::string& title, const std::string& initialDir) {
    QString p = QFileDialog::getExistingDirectory(Parent, QString::fromStdString(title),
                                                  QString::fromStdString(initialDir));
    if (p.isEmpty()) return std::nullopt;
    return p.toStdString();
}

int QtUiHost::ShowModal(vt::ModalForm& form) {
    // Nobody at the window: the form takes its unattended answer.
    if (AnswerBoxesOnStderr) return form.DefaultAnswer();
    if (const QtFormRunner* runner = FindQtForm(form.FormName())) return (*runner)(form, Parent);
    // A form with no Qt window is logged and given its default answer, the same answer an
    // unattended run gets.
    vt::Log::Warning("No window can show the form " + form.FormName());
    return form.DefaultAnswer();
}

// Runs pending Qt events, such as repaints, from inside code that keeps the event loop from
// returning.
void QtUiHost::ProcessPendingEvents() { QApplication::processEvents(); }

}  // namespace vt::ui
