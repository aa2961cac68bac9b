// Qt forms that answer a modal question register here under the form's
// class name; QtUiHost::ShowModal looks them up. Each form file registers
// itself with VT_REGISTER_QT_FORM (the ui layer is linked whole, so static
// registrations are kept).
#pragma once

#include <functional>
#include <string>

#include "platform/UiHost.h"

class QWidget;

namespace vt::ui {

// Shows the Qt form for the request modally, fills its answer fields and
// returns the modal result.
using QtFormRunner = std::function<int(vt::ModalForm& request, QWidget* parent)>;

void RegisterQtForm(const std::string& formName, QtFormRunner runner);
// nullptr when no Qt form is registered for the name.
const QtFormRunner* FindQtForm(const std::string& formName);

struct QtFormRegistration {
    QtFormRegistration(const char* formName, QtFormRunner runner) {
        RegisterQtForm(formName, std::move(runner));
    }
};

}  // namespace vt::ui

#define VT_QTFORM_CONCAT2(a, b) a##b
#define VT_QTFORM_CONCAT(a, b) VT_QTFORM_CONCAT2(a, b)
#define VT_REGISTER_QT_FORM(name, runner) \
    static vt::ui::QtFormRegistration VT_QTFORM_CONCAT(vt_qtform_reg_, __LINE__)(name, runner)
