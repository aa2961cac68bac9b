// Points HOME, XDG_CONFIG_HOME, XDG_DOCUMENTS_DIR and XDG_DATA_HOME at a fresh temporary
// folder for the lifetime of the object, so that settings and log files of a
// test never touch the real home folder. The old values come back after.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace vt::test {

class IsolatedHome {
public:
    IsolatedHome() {
        Set("HOME", dir_.Path().string());
        Set("XDG_CONFIG_HOME", (dir_.Path() / "config").string());
        Set("XDG_DOCUMENTS_DIR", (dir_.Path() / "Documents").string());
        Set("XDG_DATA_HOME", (dir_.Path() / "data").string());
    }
    ~IsolatedHome() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;

    const std::filesystem::path& Path() const { return dir_.Path(); }
    std::string SettingsFile() const { return (dir_.Path() / "config/Orlenby/Vantrelle.conf").string(); }
    std::string LogFile() const { return (dir_.Path() / "Documents/Vantrelle.csl").string(); }
    std::string SignatureFile() const { return (dir_.Path() / "data/Orlenby/Vantrelle/sigs.OXDBDEF").string(); }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    void Set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
};

}  // namespace vt::test
