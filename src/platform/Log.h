// The diagnostic logger: plain messages, messages with a value, warnings,
// errors and exceptions, written to a rotating file ("Vantrelle.csl" in the
// user's documents folder, 512000 bytes, 2 parts) once Log::Open has run.
// Before that, and in tests, lines go only to the capture sinks. The file
// starts with kFirstLine; a file at the log's or a rotated log's name that
// does not (or a link, a folder, a FIFO) is never written, rotated over or
// removed.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vt {

enum class LogKind { Message, Value, Warning, Error, Exception };

struct LogEntry {
    LogKind Kind;
    std::string Text;  // the message exactly as the caller gave it
};

class Log {
public:
    // Opens (or reopens) the log file with rotation; returns false, with the
    // reason in why, when the file cannot be opened or is not the program's
    // (messages then go only to captures).
    static bool Open(const std::string& path, std::size_t maxBytes = 512000, std::size_t parts = 2,
                     std::string* why = nullptr);
    static void Close();
    static void Flush();
    static std::string FilePath();
    // "Vantrelle.csl" in $XDG_DOCUMENTS_DIR, else ~/Documents, else home;
    // "" (why says so) without a home folder.
    static std::string DefaultPath(std::string* why = nullptr);
    // The first line of every log file the program writes.
    static constexpr const char* kFirstLine = "Vantrelle diagnostic log";

    static void Send(const std::string& text);
    static void Send(const std::string& text, const std::string& value);
    static void Send(const std::string& text, int64_t value);
    static void Warning(const std::string& text);
    static void Error(const std::string& text);
    static void Exception(const std::string& text, const std::exception& e);
    static void Exception(const std::string& text, const std::string& what);

    // Hands every entry also to fn (a command-line tool shows warnings and
    // errors on standard error); an empty fn stops it. fn must not log.
    static void SetEcho(std::function<void(const LogEntry&)> fn);
    // True while such a fn is set.
    static bool Echoes();

    // Records every entry sent while it lives (tests; nested captures all record).
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        std::vector<LogEntry> Entries() const;
        // True when some entry's text contains the fragment.
        bool Contains(const std::string& fragment) const;
        // Number of entries whose text contains the fragment.
        int Count(const std::string& fragment) const;
        void Clear();
    private:
        friend class Log;
        mutable std::mutex mu_;
        std::vector<LogEntry> entries_;
    };

private:
    static void Write(LogKind kind, const std::string& text);
};

}  // namespace vt
