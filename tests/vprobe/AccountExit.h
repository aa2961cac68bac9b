// The end of every vprobe command that reads evidence into a case: the
// command's account told as the program tells it (standard error, exit
// status).
#pragma once

#include <iostream>

#include "app/RunAccount.h"

namespace vprobe {

inline int AccountExit(const vt::RunAccount& account) {
    const vt::AccountTelling told = vt::TellAccount(account);
    for (const std::string& line : told.StandardError) std::cerr << line << "\n";
    std::cerr.flush();
    return told.ExitCode;
}

}  // namespace vprobe
