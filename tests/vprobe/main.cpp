// vprobe: exposes the engine to shell scripts so that its output can be
// compared with real tools. Exit status 0 on success, 1 with a message on
// standard error otherwise. The engine's warnings and errors, and the
// message boxes it would show, go to standard error as well.
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

#include "Vprobe.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/process.h"

namespace vprobe {

namespace {
struct Entry {
    std::string Usage;
    Handler Fn;
};
std::map<std::string, Entry>& Registry() {
    static std::map<std::string, Entry> r;
    return r;
}
int g_messages = 0;

// Answers like the unattended host, and shows each message box on standard
// error instead of a window.
class StderrUiHost : public vt::HeadlessUiHost {
public:
    int MessageBox(const std::string& text, const std::string& caption, int buttons) override {
        std::cerr << "vprobe: " << (caption.empty() ? "" : caption + ": ") << text << "\n";
        ++g_messages;
        vt::Log::Send("Message box (unattended) [" + caption + "] " + text);
        return buttons == vt::MB_YESNO || buttons == vt::MB_YESNOCANCEL ? vt::IDYES : vt::IDOK;
    }
};

void EchoToStderr(const vt::LogEntry& e) {
    switch (e.Kind) {
        case vt::LogKind::Warning:
            std::cerr << "vprobe: warning: " << e.Text << "\n";
            // A program's own headless host shows its message boxes here.
            if (e.Text.rfind("Message box (unattended)", 0) == 0) ++g_messages;
            break;
        case vt::LogKind::Error:
        case vt::LogKind::Exception: std::cerr << "vprobe: error: " << e.Text << "\n"; break;
        default: break;
    }
}

}  // namespace

int MessagesShown() { return g_messages; }

Registration::Registration(const char* name, const char* usage, Handler handler) {
    Registry()[name] = {usage, std::move(handler)};
}

void WriteOut(const void* data, std::size_t n) {
    if (n) std::fwrite(data, 1, n, stdout);
}
void WriteOut(const std::string& s) { WriteOut(s.data(), s.size()); }

}  // namespace vprobe

static void PrintUsage() {
    std::cerr << "usage: vprobe COMMAND ARGS...\n";
    for (const auto& [name, e] : vprobe::Registry()) std::cerr << "  vprobe " << e.Usage << "\n";
}

int main(int argc, char** argv) {
    vt::IgnoreFileSizeSignal();
    if (argc < 2) {
        PrintUsage();
        return 1;
    }
    if (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cout << "usage: vprobe COMMAND ARGS...\n";
        for (const auto& [name, e] : vprobe::Registry()) std::cout << "  vprobe " << e.Usage << "\n";
        return 0;
    }
    auto it = vprobe::Registry().find(argv[1]);
    if (it == vprobe::Registry().end()) {
        std::cerr << "vprobe: unknown command '" << argv[1] << "'\n";
        PrintUsage();
        return 1;
    }
    vprobe::Args args(argv + 2, argv + argc);
    // "--help" asks; it is never taken as a path to write.
    for (const std::string& arg : args)
        if (arg == "--help" || arg == "-h") {
            std::cout << "usage: vprobe " << it->second.Usage << "\n";
            return 0;
        }
    static vprobe::StderrUiHost host;
    vt::SetUi(&host);
    vt::Log::SetEcho(vprobe::EchoToStderr);
    try {
        int rc = it->second.Fn(args);
        std::fflush(stdout);
        return rc;
    } catch (const vprobe::AlreadyReported&) {
        return 1;
    } catch (const vprobe::UsageError& e) {
        std::cerr << "vprobe " << argv[1] << ": " << e.what() << "\nusage: vprobe " << it->second.Usage << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "vprobe " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
}
