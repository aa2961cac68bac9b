// vprobe: exposes the engine to shell scripts so that its output can be
// compared with real tools. Exit status 0 on success, 1 with a message on
// standard error otherwise.
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

#include "Vprobe.h"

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
}  // namespace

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
    if (argc < 2) {
        PrintUsage();
        return 1;
    }
    auto it = vprobe::Registry().find(argv[1]);
    if (it == vprobe::Registry().end()) {
        std::cerr << "vprobe: unknown command '" << argv[1] << "'\n";
        PrintUsage();
        return 1;
    }
    vprobe::Args args(argv + 2, argv + argc);
    try {
        int rc = it->second.Fn(args);
        std::fflush(stdout);
        return rc;
    } catch (const vprobe::UsageError& e) {
        std::cerr << "vprobe " << argv[1] << ": " << e.what() << "\nusage: vprobe " << it->second.Usage << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "vprobe " << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
}
