// The About box: product picture, version line, OK.
#pragma once

#include <string>

#include "platform/UiHost.h"

namespace vt {

class TAboutBox : public ModalForm {
public:
    std::string FormName() const override { return "TAboutBox"; }
    std::string Caption = "About Vantrelle";
    std::string Version = "Version 1.x";  // label; start-up puts the version banner here
};

}  // namespace vt
