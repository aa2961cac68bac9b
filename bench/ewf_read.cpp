// Reads a whole EWF set front to back through EvfDev::ReadAbs, in the
// carvers' block size, and prints MB/s. With --compare it also times
// `ewfexport -u -q -f raw -t <tmp>` on the same set (writing a raw file, as
// an export does) and `ewfexport ... -t -` into /dev/null, and prints the
// ratios.
//
//   bench_ewf_read [--compare] [--block BYTES] [SET.E01]
//
// Without a set, one is made in a temporary folder: 512 MiB of media (a
// third random, a third text, a third zeros) acquired by ewfacquire with
// fast compression in 1.4 GiB segments.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "evidence/Evfdev.h"

namespace fs = std::filesystem;

namespace {

// Runs argv without a shell; stdout goes to outPath when given.
int RunTool(const std::vector<std::string>& args, const char* outPath = nullptr) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (outPath) {
            int fd = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd >= 0) ::dup2(fd, 1);
        }
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0 && !outPath) ::dup2(devnull, 1);
        if (devnull >= 0) ::dup2(devnull, 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string MakeSet(const fs::path& dir) {
    const std::string raw = (dir / "media.raw").string();
    FILE* f = std::fopen(raw.c_str(), "wb");
    if (!f) return {};
    std::mt19937_64 rng(1);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (int mib = 0; mib < 512; ++mib) {
        if (mib % 3 == 0) {
            for (auto& w : block) w = rng();
        } else if (mib % 3 == 1) {
            std::string text;
            for (int i = 0; text.size() < block.size() * 8; ++i)
                text += "record " + std::to_string(mib * 100000 + i) + " user=skype.name message text\n";
            std::memcpy(block.data(), text.data(), block.size() * 8);
        } else {
            std::fill(block.begin(), block.end(), 0);
        }
        std::fwrite(block.data(), 8, block.size(), f);
    }
    std::fclose(f);
    const std::string target = (dir / "bench").string();
    if (RunTool({"ewfacquire", "-u", "-q", "-t", target, "-f", "encase6", "-c", "fast", raw}) != 0) return {};
    fs::remove(raw);
    return target + ".E01";
}

}  // namespace

int main(int argc, char** argv) {
    bool compare = false;
    int32_t block = 655360;
    std::string set;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--compare") compare = true;
        else if (a == "--block" && i + 1 < argc) block = std::atoi(argv[++i]);
        else set = a;
    }
    fs::path tmp = fs::temp_directory_path() / ("ewf_bench_" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    if (set.empty()) {
        std::printf("making a 512 MiB set with ewfacquire...\n");
        set = MakeSet(tmp);
        if (set.empty()) {
            std::fprintf(stderr, "cannot make the set (is ewfacquire installed?)\n");
            return 1;
        }
    }

    std::vector<uint8_t> buf(static_cast<std::size_t>(block));
    double best = 1e30;
    int64_t size = 0;
    for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        vt::EvfDev dev(set);
        size = dev.DeviceSize();
        uint64_t sum = 0;
        for (int64_t off = 0; off < size;) {
            int32_t n = dev.ReadAbs(off, buf.data(), block);
            if (n <= 0) {
                std::fprintf(stderr, "read failed at %lld\n", static_cast<long long>(off));
                return 1;
            }
            sum += buf[0];
            off += n;
        }
        best = std::min(best, Seconds(t0));
        if (sum == 42) std::printf(" ");
    }
    const double mb = size / 1e6;
    std::printf("EvfDev::ReadAbs   %10.1f MB/s  (%.1f MB in %.3f s, block %d)\n", mb / best, mb, best, block);

    if (compare) {
        double toFile = 1e30, toNull = 1e30;
        for (int run = 0; run < 3; ++run) {
            const std::string target = (tmp / "export").string();
            auto t0 = std::chrono::steady_clock::now();
            int rc = RunTool({"ewfexport", "-u", "-q", "-f", "raw", "-t", target, set});
            toFile = std::min(toFile, Seconds(t0));
            for (auto& e : fs::directory_iterator(tmp))
                if (e.path().filename().string().rfind("export", 0) == 0) fs::remove(e.path());
            if (rc != 0) {
                std::fprintf(stderr, "ewfexport failed (%d)\n", rc);
                return 1;
            }
            t0 = std::chrono::steady_clock::now();
            RunTool({"ewfexport", "-u", "-q", "-f", "raw", "-t", "-", set}, "/dev/null");
            toNull = std::min(toNull, Seconds(t0));
        }
        std::printf("ewfexport -t tmp  %10.1f MB/s  (%.3f s)  EvfDev is %.2fx\n", mb / toFile, toFile, toFile / best);
        std::printf("ewfexport -t -    %10.1f MB/s  (%.3f s)  EvfDev is %.2fx\n", mb / toNull, toNull, toNull / best);
    }
    fs::remove_all(tmp);
    return 0;
}
