// The program's settings key: an INI file under the user's config folder
// ($XDG_CONFIG_HOME/Orlenby/Vantrelle.conf, else ~/.config/...). Value names
// are compared without regard to case, as the registry did: "DefaultBrowser"
// and "defaultBrowser" are one value, kept under the spelling first written.
// Booleans are stored as the integers 0 and 1 and any non-zero integer reads
// as true. Every write reaches the file at once: a new file beside it
// renamed over it, only where nothing is or over a file that starts with
// kFirstLine (never through a link, never over anybody else's file; no
// lock file is made or removed). Without a home folder there is no key
// and standard error says why.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vt {

class Settings {
public:
    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // "$XDG_CONFIG_HOME/Orlenby/Vantrelle.conf" (else "$HOME/.config/...");
    // "" (why says so) without a home folder.
    static std::string DefaultPath(std::string* why = nullptr);
    // The first line of the settings file the program writes.
    static constexpr const char* kFirstLine = "; Vantrelle settings";

    // Opens the key at DefaultPath() (or at path), creating the file and its
    // folder when canCreate is set. False when it cannot be opened or created;
    // the object then finds no values and drops writes (with a log warning).
    bool OpenKey(bool canCreate);
    bool OpenKeyAt(const std::string& path, bool canCreate);
    void CloseKey();
    bool IsOpen() const;
    std::string FilePath() const;

    bool ValueExists(const std::string& name) const;
    // Absent or unreadable values give nothing.
    std::optional<bool> ReadBool(const std::string& name) const;
    std::optional<std::string> ReadString(const std::string& name) const;
    std::optional<int> ReadInteger(const std::string& name) const;

    // Return false when the key is not open or the file cannot be written.
    bool WriteBool(const std::string& name, bool value);
    bool WriteString(const std::string& name, const std::string& value);
    bool WriteInteger(const std::string& name, int value);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    bool Write(const std::string& name, const std::string& text);
};

}  // namespace vt
