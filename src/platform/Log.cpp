/*
 * Sends every entry, under one mutex, to the live captures, the optional echo and, once Open has
 * run, an spdlog logger whose only sink is GuardedLogSink. The sink writes through a descriptor
 * from HomeFiles and checks the path again whenever a new source has been recorded. It rotates
 * when the next line would pass maxBytes, and it counts the lines the disk refused. Open replaces
 * any earlier logger. After Close, lines reach only the captures and the echo.
 */
#include "platform/Log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform/FileGate.h"
#include "platform/HomeFiles.h"

namespace vt {

namespace {

using gate::WriteAll;

// The log file: appended to only when it is a regular file of the user's
// that the program wrote (its first line is Log::kFirstLine), made where
// nothing is, never through a link, never a FIFO. Rotation renames it to
// "<name>.1<ext>" (and so on), only over rotated logs the program wrote;
// when anything else is at such a name the log goes on without rotating
// and says so in itself, once.
class GuardedLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static std::shared_ptr<GuardedLogSink> Open(const std::string& path, std::size_t maxBytes,
                                                std::size_t rotated, std::string& why) {
        // The constructor is private, so a sink is handed out only after OpenFile has succeeded.
        auto sink = std::shared_ptr<GuardedLogSink>(new GuardedLogSink(path, maxBytes, rotated));
        if (!sink->OpenFile(why)) return nullptr;
        return sink;
    }
    ~GuardedLogSink() override {
        if (fd_ >= 0) ::close(fd_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (fd_ < 0) return;
        // A source recorded since the file was opened (evidence opened from
        // the log's folder): the log is not written beside it any longer.
        if (const unsigned version = gate::SourcesVersion(); version != checkedSources_) {
            checkedSources_ = version;
            if (const std::string why = home::WriteRefusal(path_); !why.empty()) {
                ::close(fd_);
                fd_ = -1;
                std::fprintf(stderr, "Warning: the diagnostic log is written no further: %s\n", why.c_str());
                std::fflush(stderr);
                return;
            }
        }
        struct stat st {};
        // With 511900 bytes on file, a 200-byte line passes the default 512000, so Rotate runs
        // before that line is written. When fstat fails, the line is written without rotating.
        if (::fstat(fd_, &st) == 0 && static_cast<std::size_t>(st.st_size) + formatted.size() > maxBytes_) Rotate();
        // Rotate leaves fd_ at -1 when its reopen failed, and the line is then dropped.
        if (fd_ < 0) return;
        // A line the file does not take (a full disk, an I/O error) is
        // counted: the first one is said on standard error, and the count
        // goes into the log once it takes lines again.
        if (lost_ > 0) {
            const std::string note = "WARNING " + std::to_string(lost_) + (lost_ == 1 ? " line" : " lines") +
                                     " of this log could not be written (" + lostWhy_ + ")\n";
            // When the note fails too, this line is counted as lost as well and is not tried.
            // Lines never reach the file ahead of the note about the ones lost before them.
            if (!WriteAll(fd_, note.data(), note.size())) {
                ++lost_;
                return;
            }
            lost_ = 0;
        }
        if (WriteAll(fd_, formatted.data(), formatted.size())) return;
        // A failed write that left errno at 0 is reported as EIO, so lostWhy_ always names an
        // error.
        const int e = errno ? errno : EIO;
        // Only the first loss of a run sets lostWhy_. Standard error hears of a loss only once in
        // the sink's life.
        if (lost_++ == 0) {
            lostWhy_ = std::strerror(e);
            if (!toldLost_) {
                toldLost_ = true;
                std::fprintf(stderr, "Warning: the diagnostic log %s could not be written (%s): its lines are lost "
                                     "until it takes them again\n", path_.c_str(), lostWhy_.c_str());
                std::fflush(stderr);
            }
        }
    }
    void flush_() override {}

private:
    GuardedLogSink(std::string path, std::size_t maxBytes, std::size_t rotated)
        : path_(std::move(path)), maxBytes_(maxBytes), rotated_(rotated) {}
    // Lines the file did not take since the last it took, and why.
    std::size_t lost_ = 0;
    std::string lostWhy_;
    bool toldLost_ = false;

    bool OpenFile(std::string& why) {
        std::string appendWhy;
        // OpenForAppend's errno chooses the case. EACCES passes its reason on, EPERM is taken as a
        // file that is not the program's log, and only ENOENT leads to making the file.
        int fd = home::OpenForAppend(path_, appendWhy, Log::kFirstLine);
        if (fd >= 0) {
        } else if (errno == EACCES) {
            why = appendWhy;
            return false;
        } else if (errno == EPERM) {
            why = path_ + " is not a log this program wrote: it is left as it is";
            return false;
        } else if (errno == ENOENT) {
            // CreateNew makes the file only where nothing is, so a file that appears after the
            // failed append is refused, not overwritten.
            fd = home::CreateNew(path_, why);
            if (fd < 0) return false;
            // The first line is written at once, so that later opens and rotations recognise the
            // file as the program's.
            const std::string first = std::string(Log::kFirstLine) + "\n";
            if (!WriteAll(fd, first.data(), first.size())) {
                why = path_ + " cannot be written: " + std::strerror(errno);
                ::close(fd);
                return false;
            }
        } else {
            why = appendWhy + ": it is left as it is";
            return false;
        }
        fd_ = fd;
        // Only a source recorded after this open makes the next line check the path again.
        checkedSources_ = gate::SourcesVersion();
        return true;
    }

    // "Vantrelle.csl" -> "Vantrelle.<n>.csl".
    std::string RotatedName(std::size_t n) const {
        const std::filesystem::path p(path_);
        return (p.parent_path() / (p.stem().string() + "." + std::to_string(n) + p.extension().string())).string();
    }

    void Rotate() {
        // noRotation_ is never cleared, so a sink that gave up rotating goes on appending past
        // maxBytes.
        if (noRotation_) return;
        // Another run may have rotated already: then its new file is used.
        struct stat mine {}, named {};
        // If the name no longer leads to the open file (another run rotated it, or it is gone),
        // nothing is renamed. The file now at the name is opened, or made when nothing is there.
        if (::fstat(fd_, &mine) != 0 || ::lstat(path_.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
            mine.st_ino != named.st_ino) {
            Reopen();
            return;
        }
        // Every rotated name is checked before any log is moved, so a foreign file stops rotation
        // before any log has been shifted.
        for (std::size_t n = 1; n <= rotated_; ++n) {
            const std::string name = RotatedName(n);
            std::string why;
            if (home::Exists(name) && !home::StartsWithLine(name, Log::kFirstLine, why)) {
                noRotation_ = true;
                const std::string line = "WARNING The log is not rotated and grows past its size: " + why +
                                         ", and the program replaces only its own rotated logs\n";
                WriteAll(fd_, line.data(), line.size());
                return;
            }
        }
        // Moves the oldest first. With rotated_ 2, ".1" goes to ".2" and then the live file goes
        // to ".1". With rotated_ 1, the live file only replaces ".1". rotated_ is at least 1, and
        // the unsigned n stops at 0.
        for (std::size_t n = rotated_; n >= 1; --n) {
            const std::string from = n == 1 ? path_ : RotatedName(n - 1);
            if (home::Exists(from) && !MoveOwnLog(from, RotatedName(n))) {
                noRotation_ = true;
                return;
            }
        }
        Reopen();
    }

    // Moves a log of the program's (it starts with the log's first line)
    // over another one, or where nothing is.
    static bool MoveOwnLog(const std::string& from, const std::string& to) {
        std::string why;
        // A file that gate::IsOwn already knows is moved as it is. Any other file must start with
        // kFirstLine and be adopted first.
        if (!gate::IsOwn(from) && (!home::StartsWithLine(from, Log::kFirstLine, why) || !gate::Adopt(from, why)))
            return false;
        // Passed to gate::Rename as the test that a path holds one of the program's logs.
        const gate::Proof proof = [](const std::string& p) {
            std::string ignored;
            return home::StartsWithLine(p, Log::kFirstLine, ignored);
        };
        return gate::Rename(from, to, why, proof);
    }

    void Reopen() {
        ::close(fd_);
        fd_ = -1;
        std::string why;
        // After a failure fd_ stays -1, so the sink drops every later line.
        if (!OpenFile(why)) noRotation_ = true;
    }

    std::string path_;
    std::size_t maxBytes_, rotated_;
    int fd_ = -1;
    bool noRotation_ = false;
    unsigned checkedSources_ = 0;
};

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

bool Log::Open(const std::string& path, std::size_t maxBytes, std::size_t parts, std::string* why) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.logger) {
        s.logger->flush();
        s.logger.reset();
    }
    // The path is cleared before the sink is opened, so a failed Open leaves FilePath empty, just
    // as Close does.
    s.path.clear();
    std::string reason;
    // parts counts the live file, so parts 2 keeps one rotated log. Parts 0 or 1 still keep one.
    auto sink = GuardedLogSink::Open(path, maxBytes, parts > 1 ? parts - 1 : 1, reason);
    if (!sink) {
        if (why) *why = reason;
        return false;
    }
    s.logger = std::make_shared<spdlog::logger>("vantrelle", sink);
    s.logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    // Flushing at trace means flushing after every line. flush_ does nothing, because WriteAll has
    // already handed each line to the descriptor.
    s.logger->flush_on(spdlog::level::trace);
    s.path = path;
    return true;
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

std::string Log::DefaultPath(std::string* why) {
    const std::string dir = home::Folder(home::Base::Documents, why);
    return dir.empty() ? "" : dir + "/Vantrelle.csl";
}

void Log::Write(LogKind kind, const std::string& text) {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    // The captures and the echo run while s.mu is held, so an echo that logged would lock s.mu a
    // second time from the same thread.
    for (Capture* c : s.captures) {
        std::lock_guard<std::mutex> cl(c->mu_);
        c->entries_.push_back({kind, text});
    }
    if (s.echo) s.echo(LogEntry{kind, text});
    if (!s.logger) return;
    // Only the file line carries the kind prefix; the captures and the echo get the bare text.
    // Message and Value both go out at info level.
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

bool Log::Echoes() {
    auto& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    return static_cast<bool>(s.echo);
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
    // Removes this capture by its address, whatever position it holds among nested captures.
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
