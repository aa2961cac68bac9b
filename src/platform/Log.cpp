#include "platform/Log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

namespace vt {

namespace {
struct LogState {
    std::mutex mu;
    std::shared_ptr<spdlog::logger> logger;
    std::string path;
    std::vector<Log::Capture*> captures;
    std::function<void(const LogEntry&)> echo;
};
LogState& State() {
    static LogState s;
    return s;
}
const char* KindPrefix(LogKind k) {
    switch (k) {
        case LogKind::Warning: return "WARNING ";
        case LogKind::Error: return "ERROR ";
        case LogKind::Exception: return "EXCEPTION ";
        default: return "";
    }
}
}  // namespace

bool Log::Open(const std::string& path, std::size_t maxBytes, std::size_t parts) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.logger) {
        s.logger->flush();
        s.logger.reset();
    }
    try {
        std::error_code ec;
        auto parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        // parts counts the live file too: 2 parts = the file plus one rotated copy.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path, maxBytes, parts > 1 ? parts - 1 : 1);
        s.logger = std::make_shared<spdlog::logger>("vantrelle", sink);
        s.logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
        s.logger->flush_on(spdlog::level::trace);
        s.path = path;
        return true;
    } catch (const std::exception&) {
        s.logger.reset();
        s.path.clear();
        return false;
    }
}

void Log::Close() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.logger) s.logger->flush();
    s.logger.reset();
    s.path.clear();
}

void Log::Flush() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.logger) s.logger->flush();
}

std::string Log::FilePath() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.path;
}

std::string Log::DefaultPath() {
    namespace fs = std::filesystem;
    std::string dir;
    if (const char* d = std::getenv("XDG_DOCUMENTS_DIR"); d && *d) {
        dir = d;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        std::error_code ec;
        fs::path docs = fs::path(h) / "Documents";
        dir = fs::is_directory(docs, ec) ? docs.string() : std::string(h);
    } else {
        dir = ".";
    }
    return (fs::path(dir) / "Vantrelle.csl").string();
}

void Log::Write(LogKind kind, const std::string& text) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    for (Capture* c : s.captures) {
        std::lock_guard<std::mutex> cl(c->mu_);
        c->entries_.push_back({kind, text});
    }
    if (s.echo) s.echo(LogEntry{kind, text});
    if (!s.logger) return;
    switch (kind) {
        case LogKind::Warning: s.logger->warn("{}{}", KindPrefix(kind), text); break;
        case LogKind::Error:
        case LogKind::Exception: s.logger->error("{}{}", KindPrefix(kind), text); break;
        default: s.logger->info("{}", text); break;
    }
}

void Log::SetEcho(std::function<void(const LogEntry&)> fn) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.echo = std::move(fn);
}

void Log::Send(const std::string& text) { Write(LogKind::Message, text); }
void Log::Send(const std::string& text, const std::string& value) {
    Write(LogKind::Value, text + " = " + value);
}
void Log::Send(const std::string& text, int64_t value) {
    Write(LogKind::Value, text + " = " + std::to_string(value));
}
void Log::Warning(const std::string& text) { Write(LogKind::Warning, text); }
void Log::Error(const std::string& text) { Write(LogKind::Error, text); }
void Log::Exception(const std::string& text, const std::exception& e) {
    Write(LogKind::Exception, text + " " + e.what());
}
void Log::Exception(const std::string& text, const std::string& what) {
    Write(LogKind::Exception, text + " " + what);
}

Log::Capture::Capture() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.captures.push_back(this);
}
Log::Capture::~Capture() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    s.captures.erase(std::remove(s.captures.begin(), s.captures.end(), this), s.captures.end());
}
std::vector<LogEntry> Log::Capture::Entries() const {
    std::lock_guard<std::mutex> l(mu_);
    return entries_;
}
bool Log::Capture::Contains(const std::string& fragment) const { return Count(fragment) > 0; }
int Log::Capture::Count(const std::string& fragment) const {
    std::lock_guard<std::mutex> l(mu_);
    int n = 0;
    for (const auto& e : entries_)
        if (e.Text.find(fragment) != std::string::npos) ++n;
    return n;
}
void Log::Capture::Clear() {
    std::lock_guard<std::mutex> l(mu_);
    entries_.clear();
}

}  // namespace vt
