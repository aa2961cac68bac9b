// A fuzz input as a file that the evidence sources can open by path: an
// anonymous in-memory file reached through /proc/self/fd.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

struct MemFile {
    int fd;
    std::string path;
    MemFile(const uint8_t* data, size_t size, const char* name = "fuzz") : fd(memfd_create(name, 0)) {
        if (fd < 0) std::abort();
        Write(data, size);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    // The file holds these bytes instead (one file kept for many inputs).
    void Replace(const uint8_t* data, size_t size) {
        if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
        Write(data, size);
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) std::abort();
    }
    ~MemFile() { close(fd); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

private:
    void Write(const uint8_t* data, size_t size) {
        for (size_t done = 0; done < size;) {
            ssize_t n = write(fd, data + done, size - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
};
