#include "platform/qtcore/Settings.h"

#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "platform/Log.h"

namespace vt {

struct Settings::Impl {
    std::unique_ptr<QSettings> ini;
    std::string path;

    // The stored spelling of a value name, or the name itself when absent.
    QString Resolve(const std::string& name) const {
        const QString wanted = QString::fromStdString(name);
        for (const QString& k : ini->childKeys())
            if (k.compare(wanted, Qt::CaseInsensitive) == 0) return k;
        return wanted;
    }
    std::optional<QString> Raw(const std::string& name) const {
        if (!ini) return std::nullopt;
        const QString key = Resolve(name);
        if (!ini->contains(key)) return std::nullopt;
        const QVariant v = ini->value(key);
        // An unquoted text with commas reads back as a list; join it again.
        if (v.typeId() == QMetaType::QStringList) return v.toStringList().join(", ");
        return v.toString();
    }
};

Settings::Settings() : d_(std::make_unique<Impl>()) {}
Settings::~Settings() = default;

std::string Settings::DefaultPath() {
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::string(h) + "/.config";
    } else {
        base = ".";
    }
    return base + "/Orlenby/Vantrelle.conf";
}

bool Settings::OpenKey(bool canCreate) { return OpenKeyAt(DefaultPath(), canCreate); }

bool Settings::OpenKeyAt(const std::string& path, bool canCreate) {
    CloseKey();
    const QString qpath = QString::fromStdString(path);
    QFileInfo info(qpath);
    if (!info.exists()) {
        if (!canCreate) return false;
        if (!QDir().mkpath(info.absolutePath())) {
            Log::Warning("Settings::OpenKey cannot create folder " + info.absolutePath().toStdString());
            return false;
        }
        QFile f(qpath);
        if (!f.open(QIODevice::WriteOnly)) {
            Log::Warning("Settings::OpenKey cannot create " + path);
            return false;
        }
        f.close();
    } else if (!info.isFile() || !info.isReadable()) {
        Log::Warning("Settings::OpenKey cannot read " + path);
        return false;
    }
    d_->ini = std::make_unique<QSettings>(qpath, QSettings::IniFormat);
    if (d_->ini->status() != QSettings::NoError) {
        Log::Warning("Settings::OpenKey cannot parse " + path);
        d_->ini.reset();
        return false;
    }
    d_->path = path;
    return true;
}

void Settings::CloseKey() {
    if (d_->ini) d_->ini->sync();
    d_->ini.reset();
    d_->path.clear();
}

bool Settings::IsOpen() const { return d_->ini != nullptr; }
std::string Settings::FilePath() const { return d_->path; }

bool Settings::ValueExists(const std::string& name) const { return d_->Raw(name).has_value(); }

std::optional<int> Settings::ReadInteger(const std::string& name) const {
    auto raw = d_->Raw(name);
    if (!raw) return std::nullopt;
    bool ok = false;
    const int v = raw->trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<bool> Settings::ReadBool(const std::string& name) const {
    auto v = ReadInteger(name);
    if (!v) return std::nullopt;
    return *v != 0;
}

std::optional<std::string> Settings::ReadString(const std::string& name) const {
    auto raw = d_->Raw(name);
    if (!raw) return std::nullopt;
    return raw->toStdString();
}

bool Settings::Write(const std::string& name, const std::string& text) {
    if (!d_->ini) {
        Log::Warning("Settings: key not open, value not written: " + name);
        return false;
    }
    d_->ini->setValue(d_->Resolve(name), QString::fromStdString(text));
    d_->ini->sync();
    if (d_->ini->status() != QSettings::NoError) {
        Log::Warning("Settings: cannot write " + name + " to " + d_->path);
        return false;
    }
    return true;
}

bool Settings::WriteBool(const std::string& name, bool value) { return Write(name, value ? "1" : "0"); }
bool Settings::WriteString(const std::string& name, const std::string& value) { return Write(name, value); }
bool Settings::WriteInteger(const std::string& name, int value) { return Write(name, std::to_string(value)); }

}  // namespace vt
