/*
 * Keeps the program's settings as an INI file: ParseIni turns the [General] lines, and any lines
 * before the first section, into an ordered list of name/value pairs, and IniText writes that list
 * back after kFirstLine, quoting values through StoredValue. Settings::Impl holds the open flag,
 * the path and that list. OpenKeyAt creates the file when allowed and loads it; the reads then see
 * the list as it was at the open or at the last write. Each Write takes an exclusive flock on the
 * folder, reloads the file, changes one value and hands the whole text to home::ReplaceOwn.
 */
#include "platform/qtcore/Settings.h"

#include <cstring>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/HomeFiles.h"
#include "platform/Log.h"

namespace vt {

namespace {

// Compares byte by byte after tolower, so "General" and "general" match but strings of different
// lengths never do.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The trailing '\r' is dropped as well, so files with CRLF line ends parse like LF ones.
std::string Trim(const std::string& t) {
    std::size_t b = 0, e = t.size();
    while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
    while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\r')) --e;
    return t.substr(b, e - b);
}

// A value as an INI writer stores it: quoted parts ("..." with backslash
// escapes) and plain parts (escapes too); an unquoted comma separates the
// items of a list, which reads back joined with ", ".
std::string ReadValue(const std::string& raw) {
    // Starts with one empty item so items.back() is always valid. Example: a, "b,c" ,d gives the
    // items "a", "b,c " and "d", which come back as "a, b,c, d".
    std::vector<std::string> items(1);
    bool quoted = false, anyComma = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // The quote marks themselves are dropped; they only switch the state that keeps commas and
        // leading blanks inside the quotes. A lone backslash at the end falls through and is kept
        // as it is.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i + 1 < raw.size()) {
            const char n = raw[++i];
            switch (n) {
                case 'n': items.back() += '\n'; break;
                case 'r': items.back() += '\r'; break;
                case 't': items.back() += '\t'; break;
                case 'a': items.back() += '\a'; break;
                case 'b': items.back() += '\b'; break;
                case 'f': items.back() += '\f'; break;
                case 'v': items.back() += '\v'; break;
                case 'x': {
                    std::size_t j = i + 1;
                    unsigned v = 0;
                    // At most two hex digits are read: \x41z gives 'A' and then 'z'.
                    while (j < raw.size() && j < i + 3 && std::isxdigit(static_cast<unsigned char>(raw[j])))
                        v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, raw[j++]), nullptr, 16));
                    items.back() += static_cast<char>(v);
                    // Leaves i on the last digit, so the loop's ++i moves to the first character
                    // after the escape.
                    i = j - 1;
                    break;
                }
                default: items.back() += n; break;
            }
        } else if (c == ',' && !quoted) {
            anyComma = true;
            items.emplace_back();
        } else if (!quoted && (c == ' ' || c == '\t') && items.back().empty()) {
            // blanks before an item
        } else {
            items.back() += c;
        }
    }
    // Without a comma, the one item is returned untrimmed; the whole line was already trimmed in
    // ParseIni.
    if (!anyComma) return items.front();
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) joined += (i ? ", " : "") + Trim(items[i]);
    return joined;
}

// The value as it is when it needs no quoting (numbers, plain words and
// paths of such characters, as an INI reader takes them back whole); else
// quoted, with backslash, quote and control characters escaped.
std::string StoredValue(const std::string& text) {
    // The empty string counts as not plain and is stored as "", so it reads back as empty rather
    // than as a missing value. "42" is stored as it is; "a b" becomes "a b" with quotes around it.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-.:/+@", c) != nullptr;
    });
    if (plain) return text;
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (u < 0x20 || u == 0x7f) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else out += c;
    }
    return out + "\"";
}

using Values = std::vector<std::pair<std::string, std::string>>;

// The [General] values of an INI text (lines outside a section count too).
Values ParseIni(const std::string& text) {
    Values values;
    std::string section;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trim(text.substr(at, end - at));
        // After the last line end goes past the text's size, which ends the loop.
        at = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        // A line like "[x" with no closing bracket is not a header and is read as a value line if
        // it holds '='.
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        if (!section.empty() && !SameName(section, "General")) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = Trim(line.substr(0, eq));
        const std::string value = ReadValue(Trim(line.substr(eq + 1)));
        bool replaced = false;
        // A later duplicate, in any case, overwrites the value but keeps the first spelling and
        // position, so the list never holds two equal names.
        for (auto& [n, v] : values)
            if (SameName(n, name)) {
                v = value;
                replaced = true;
            }
        if (!replaced) values.emplace_back(name, value);
    }
    return values;
}

std::string IniText(const Values& values) {
    std::string text = std::string(Settings::kFirstLine) + "\n";
    // With no values the file holds only the first line, without a [General] header.
    if (values.empty()) return text;
    text += "[General]\n";
    for (const auto& [n, v] : values) text += n + "=" + StoredValue(v) + "\n";
    return text;
}

}  // namespace

struct Settings::Impl {
    bool open = false;
    std::string path;
    Values values;

    std::optional<std::string> Raw(const std::string& name) const {
        // A closed key reads as having no values at all.
        if (!open) return std::nullopt;
        for (const auto& [n, v] : values)
            if (SameName(n, name)) return v;
        return std::nullopt;
    }
    // The file's values now (another run may have written since).
    bool Load(std::string& why) {
        std::string text;
        if (!home::ReadWhole(path, text, why, 1u << 20)) return false;
        // Replaces the list wholesale; when reading fails, the list is left as it was.
        values = ParseIni(text);
        return true;
    }
};

Settings::Settings() : d_(std::make_unique<Impl>()) {}
Settings::~Settings() = default;

std::string Settings::DefaultPath(std::string* why) {
    const std::string base = home::Folder(home::Base::Config, why);
    return base.empty() ? "" : base + "/Orlenby/Vantrelle.conf";
}

bool Settings::OpenKey(bool canCreate) {
    std::string why;
    const std::string path = DefaultPath(&why);
    if (path.empty()) {
        // Never the current folder: that may be the evidence folder.
        CloseKey();
        home::TellNotWritten("settings file", why);
        return false;
    }
    return OpenKeyAt(path, canCreate);
}

bool Settings::OpenKeyAt(const std::string& path, bool canCreate) {
    CloseKey();
    std::string why;
    if (!home::Exists(path)) {
        if (!canCreate) return false;
        const int fd = home::CreateNew(path, why);
        // The new file starts with kFirstLine, the same line IniText writes and ReplaceOwn is
        // given.
        const std::string first = std::string(kFirstLine) + "\n";
        const bool made = fd >= 0 && ::write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
        if (fd >= 0) ::close(fd);
        if (!made) {
            // The run goes on without settings, and says why.
            if (why.empty()) why = path + " cannot be written: " + std::strerror(errno);
            home::TellNotWritten("settings file", why);
            return false;
        }
    }
    d_->path = path;
    if (!d_->Load(why)) {
        Log::Warning("The settings cannot be read from " + path + ": " + why);
        // The path is cleared so that FilePath reports "" and the key stays closed after a failed
        // read.
        d_->path.clear();
        return false;
    }
    d_->open = true;
    return true;
}

void Settings::CloseKey() {
    d_->open = false;
    d_->values.clear();
    d_->path.clear();
}

bool Settings::IsOpen() const { return d_->open; }
std::string Settings::FilePath() const { return d_->path; }

bool Settings::ValueExists(const std::string& name) const { return d_->Raw(name).has_value(); }

std::optional<int> Settings::ReadInteger(const std::string& name) const {
    auto raw = d_->Raw(name);
    if (!raw) return std::nullopt;
    const std::string text = Trim(*raw);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The isspace test rejects blanks that Trim leaves, such as a leading newline or '\v', which
    // strtol would skip. "12x" fails on end, and "99999999999" fails on errno or the int range.
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX || std::isspace(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    return static_cast<int>(v);
}

std::optional<bool> Settings::ReadBool(const std::string& name) const {
    auto v = ReadInteger(name);
    if (!v) return std::nullopt;
    // Any non-zero integer reads as true ("2" gives true); "yes" gives nothing.
    return *v != 0;
}

std::optional<std::string> Settings::ReadString(const std::string& name) const {
    auto raw = d_->Raw(name);
    if (!raw) return std::nullopt;
    return *raw;
}

bool Settings::Write(const std::string& name, const std::string& text) {
    if (!d_->open) {
        Log::Warning("Settings: key not open, value not written: " + name);
        return false;
    }
    // Runs writing at once take turns on the folder; each writes the
    // values it finds in the file with its own one changed.
    const std::string folder = std::filesystem::path(d_->path).parent_path().string();
    // If the folder cannot be opened, the write goes ahead without the lock; closing lockFd
    // releases the lock.
    const int lockFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
    std::string why;
    // Reloading keeps values that another run wrote since; if the file is missing, or the reload
    // fails (logged), the in-memory list is written instead.
    if (home::Exists(d_->path) && !d_->Load(why)) Log::Warning("Settings: " + why);
    bool found = false;
    for (auto& [n, v] : d_->values)
        if (SameName(n, name)) {
            v = text;
            found = true;
        }
    if (!found) d_->values.emplace_back(name, text);
    const bool written = home::ReplaceOwn(d_->path, IniText(d_->values), kFirstLine, why);
    if (lockFd >= 0) ::close(lockFd);
    if (!written) {
        if (!home::WriteRefusal(d_->path).empty()) home::TellNotWritten("settings file", why);
        Log::Warning("Settings: cannot write " + name + " to " + d_->path + ": " + why);
        return false;
    }
    return true;
}

// Booleans are stored as "1" and "0", which ReadBool reads back through ReadInteger.
bool Settings::WriteBool(const std::string& name, bool value) { return Write(name, value ? "1" : "0"); }
bool Settings::WriteString(const std::string& name, const std::string& value) { return Write(name, value); }
bool Settings::WriteInteger(const std::string& name, int value) { return Write(name, std::to_string(value)); }

}  // namespace vt
