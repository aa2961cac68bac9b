// The question asked when a backup's Skype database cannot be read whole
// and the backup holds another Skype database SQLite reads whole: read that
// one in its place? Unattended, none is read in its place.
#pragma once

#include <string>

#include "platform/UiHost.h"

namespace vt {

class TBackupStandIn : public ModalForm {
public:
    std::string FormName() const override { return "TBackupStandIn"; }
    int DefaultAnswer() override { return mrNo; }

    std::string Caption = "Skype database cannot be read whole";
    std::string Text;       // the databases that cannot be read, and the one offered
    std::string StandIn;    // the database offered in their place
};

}  // namespace vt
