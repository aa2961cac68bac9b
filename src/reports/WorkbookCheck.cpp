/*
 * Checks a finished workbook file by reading it back as a zip archive. It reads the central
 * directory, following the zip64 records when a 32-bit field is saturated. It then inflates every
 * member in 64 KiB chunks through PartScan and compares each member's size and CRC-32 with what
 * the directory records. Every .xml and .rels part must end with the closing tag of its root
 * element. Each worksheet xl/worksheets/sheetN.xml must hold exactly the number of closed cells
 * the caller expects for sheet N. CheckWorkbook returns an empty string when all of this holds;
 * otherwise it returns a phrase saying what is wrong.
 */
#include "reports/WorkbookCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace vt {

namespace {

// Zip fields are little-endian, so the low byte comes first, whatever the byte order of the host.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

class File {
public:
    // With O_NOFOLLOW, the open fails when the path's last component is a symbolic link, so a link
    // is never checked in place of the file.
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) {
        struct stat st {};
        // If fstat fails, Size stays 0 and every later Read fails, so a file of unknown size is
        // reported as too short.
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    uint64_t Size() const { return size_; }
    // Exactly n bytes at offset inside the file, or false.
    bool Read(uint64_t offset, uint8_t* out, std::size_t n) const {
        // The bound is written as n > size_ - offset rather than offset + n > size_, so a huge
        // offset or count cannot wrap around.
        if (offset > size_ || n > size_ - offset) return false;
        for (std::size_t done = 0; done < n;) {
            const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) continue;
            // A return of 0 means the file ended before its recorded size, for example because it
            // shrank after the fstat; the read then fails.
            if (r <= 0) return false;
            done += static_cast<std::size_t>(r);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

struct Member {
    std::string Name;
    uint16_t Method = 0;
    uint32_t Crc = 0;
    uint64_t Packed = 0, Size = 0, Offset = 0;
};

// What one part holds, read as it inflates.
struct PartScan {
    uint32_t Crc = 0;
    uint64_t Size = 0;
    std::string Head, Tail;  // the first and the last bytes
    int64_t Cells = 0;       // closed cells ("</c>")
    std::string carry;

    void Add(const uint8_t* p, std::size_t n) {
        Crc = static_cast<uint32_t>(crc32(Crc, p, static_cast<uInt>(n)));
        Size += n;
        const std::string_view chunk(reinterpret_cast<const char*>(p), n);
        // Head keeps the first 1024 bytes for RootName, and Tail the last 256 for EndsWithRoot.
        // Neither grows with the part.
        if (Head.size() < 1024) Head.append(chunk.substr(0, 1024 - Head.size()));
        Tail.append(chunk.size() > 256 ? chunk.substr(chunk.size() - 256) : chunk);
        if (Tail.size() > 256) Tail.erase(0, Tail.size() - 256);
        // "</c>" across the chunks: the last three bytes go on with the next.
        std::string scan = carry;
        scan.append(chunk);
        for (std::size_t at = 0; (at = scan.find("</c>", at)) != std::string::npos; at += 4) ++Cells;
        // The carry is three bytes, one fewer than "</c>", so a tag split across chunks is found
        // and none is counted twice. For example, a chunk ending in "x</" followed by one starting
        // "c>" gives one cell.
        carry = scan.size() > 3 ? scan.substr(scan.size() - 3) : scan;
    }
};

// The name of the root element of an XML part ("" when none is seen).
std::string RootName(const std::string& head) {
    std::size_t at = 0;
    for (;;) {
        at = head.find('<', at);
        if (at == std::string::npos || at + 1 >= head.size()) return "";
        const char c = head[at + 1];
        // Declarations ("<?") and "<!" constructs are skipped. For example, "<?xml
        // ...?>\r\n<worksheet xmlns=...>" gives "worksheet".
        if (c != '?' && c != '!') break;
        at = head.find('>', at);
        if (at == std::string::npos) return "";
    }
    const std::size_t end = head.find_first_of(" \t\r\n/>", at + 1);
    return end == std::string::npos ? "" : head.substr(at + 1, end - at - 1);
}

bool EndsWithRoot(const PartScan& s) {
    const std::string root = RootName(s.Head);
    if (root.empty()) return false;
    std::string tail = s.Tail;
    while (!tail.empty() && std::strchr(" \t\r\n", tail.back())) tail.pop_back();
    const std::string close = "</" + root + ">";
    return tail.size() >= close.size() && tail.compare(tail.size() - close.size(), close.size(), close) == 0;
}

bool EndsWith(const std::string& s, const char* end) {
    const std::size_t n = std::strlen(end);
    return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

// Reads the central directory; "" or what is wrong.
std::string ReadDirectory(const File& f, std::vector<Member>& members) {
    // The end record lies in the last 64 KiB + 22 bytes.
    const uint64_t span = std::min<uint64_t>(f.Size(), 65557);
    std::vector<uint8_t> tail(span);
    if (span < 22 || !f.Read(f.Size() - span, tail.data(), span)) return "the file is too short for a workbook";
    int64_t eocd = -1;
    // The scan runs backwards from the last possible start, so the record nearest the end of the
    // file is used.
    for (int64_t i = static_cast<int64_t>(span) - 22; i >= 0; --i)
        if (U32(&tail[i]) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd < 0) return "its central directory is missing (the file was cut short)";
    const uint8_t* e = &tail[eocd];
    // The entry count, the directory size and the directory offset sit at bytes 10, 12 and 16 of
    // the end record.
    uint64_t entries = U16(e + 10), dirSize = U32(e + 12), dirOffset = U32(e + 16);
    if (entries == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
        // The zip64 end record, through its locator just before.
        if (eocd < 20 || U32(e - 20) != 0x07064b50) return "its zip64 end record is missing";
        // The zip64 locator holds, 8 bytes in, the offset of the zip64 end record, which is read
        // as 56 bytes.
        const uint64_t at = U64(e - 20 + 8);
        uint8_t z[56];
        if (!f.Read(at, z, sizeof z) || U32(z) != 0x06064b50) return "its zip64 end record cannot be read";
        entries = U64(z + 32);
        dirSize = U64(z + 40);
        dirOffset = U64(z + 48);
    }
    // Every central header takes at least 46 bytes, so, for example, a 460-byte directory may list
    // at most 10 entries. These bounds also cap the allocation below at the file's size.
    if (dirOffset > f.Size() || dirSize > f.Size() - dirOffset || entries > dirSize / 46)
        return "its central directory lies outside the file";
    std::vector<uint8_t> dir(dirSize);
    if (!f.Read(dirOffset, dir.data(), dir.size())) return "its central directory cannot be read";
    std::size_t p = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        if (dir.size() - p < 46 || U32(&dir[p]) != 0x02014b50) return "its central directory is damaged";
        const uint8_t* h = &dir[p];
        Member m;
        m.Method = U16(h + 10);
        m.Crc = U32(h + 16);
        m.Packed = U32(h + 20);
        m.Size = U32(h + 24);
        const std::size_t nameLen = U16(h + 28), extraLen = U16(h + 30), commentLen = U16(h + 32);
        m.Offset = U32(h + 42);
        // The name, extra field and comment must all fit in what is left of the directory, checked
        // before any of them is read.
        if (dir.size() - p - 46 < nameLen + extraLen + commentLen) return "its central directory is damaged";
        m.Name.assign(reinterpret_cast<const char*>(h + 46), nameLen);
        // Sizes and offset too large for 32 bits are in the zip64 field.
        const uint8_t* x = h + 46 + nameLen;
        for (std::size_t k = 0; k + 4 <= extraLen;) {
            const uint16_t id = U16(x + k), len = U16(x + k + 2);
            if (k + 4 + len > extraLen) break;
            if (id == 0x0001) {
                std::size_t q = k + 4;
                // The zip64 field holds only the saturated values, in the order size, packed size,
                // offset. If only the offset is saturated, its value is in the field's first 8
                // bytes.
                for (uint64_t* v : {&m.Size, &m.Packed, &m.Offset})
                    if (*v == 0xFFFFFFFF && q + 8 <= k + 4 + len) {
                        *v = U64(x + q);
                        q += 8;
                    }
            }
            k += 4 + len;
        }
        members.push_back(std::move(m));
        p += 46 + nameLen + extraLen + commentLen;
    }
    return "";
}

// Inflates one part into scan; "" or what is wrong.
std::string ReadPart(const File& f, const Member& m, PartScan& scan) {
    uint8_t local[30];
    if (!f.Read(m.Offset, local, sizeof local) || U32(local) != 0x04034b50) return "its header is damaged";
    // The data offset uses the local header's own name and extra lengths, which may differ from
    // those in the central directory.
    const uint64_t data = m.Offset + 30 + U16(local + 26) + U16(local + 28);
    if (data > f.Size() || m.Packed > f.Size() - data) return "it lies past the end of the file";
    std::vector<uint8_t> in(1 << 16), out(1 << 16);
    if (m.Method == 0) {
        for (uint64_t done = 0; done < m.Packed;) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(in.size(), m.Packed - done));
            if (!f.Read(data + done, in.data(), n)) return "it cannot be read";
            scan.Add(in.data(), n);
            done += n;
        }
        return "";
    }
    if (m.Method != 8) return "it is packed in an unknown way";
    z_stream z{};
    // A negative window size makes zlib read raw deflate data, with no zlib header or trailer, as
    // zip stores it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "it cannot be unpacked";
    int rc = Z_OK;
    for (uint64_t done = 0; rc != Z_STREAM_END;) {
        // New input is read only when the previous chunk has been used up, and never past the
        // member's packed size.
        if (z.avail_in == 0 && done < m.Packed) {
            const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(in.size(), m.Packed - done));
            if (!f.Read(data + done, in.data(), n)) {
                inflateEnd(&z);
                return "it cannot be read";
            }
            done += n;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Z_BUF_ERROR here means no progress is possible with the input left. The loop ends, and
        // the part is reported as ending early.
        if (rc == Z_BUF_ERROR) break;  // no input left before its end
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            return "its packed data is damaged";
        }
        scan.Add(out.data(), out.size() - z.avail_out);
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? "" : "its packed data ends early";
}

}  // namespace

std::string CheckWorkbook(const std::string& path, const std::vector<int64_t>& cellsPerSheet) {
    const File f(path);
    // File's constructor is the last call before this line that can set errno, so the message
    // reflects why open failed.
    if (!f.Ok()) return std::string("it cannot be opened to be checked: ") + std::strerror(errno);
    std::vector<Member> members;
    if (std::string why = ReadDirectory(f, members); !why.empty()) return why;
    std::map<std::string, int64_t> sheets;
    for (std::size_t i = 0; i < cellsPerSheet.size(); ++i)
        sheets["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"] = cellsPerSheet[i];
    for (const Member& m : members) {
        PartScan scan;
        if (std::string why = ReadPart(f, m, scan); !why.empty()) return "its part " + m.Name + ": " + why;
        // Sizes and CRC-32s are compared after inflating, so a part that unpacks cleanly but
        // differs from its record is still caught.
        if (scan.Size != m.Size || scan.Crc != m.Crc)
            return "its part " + m.Name + " does not hold what its directory records";
        if ((EndsWith(m.Name, ".xml") || EndsWith(m.Name, ".rels")) && !EndsWithRoot(scan))
            return "its part " + m.Name + (scan.Size == 0 ? " is empty" : " is cut short");
        if (auto s = sheets.find(m.Name); s != sheets.end()) {
            if (scan.Cells != s->second)
                return "its sheet " + m.Name + " holds " + std::to_string(scan.Cells) + " of " +
                       std::to_string(s->second) + " cells";
            // Each sheet found is removed from the map. A second member with the same name is then
            // not matched again, and the sheets left afterwards are the missing ones.
            sheets.erase(s);
        }
    }
    // The map is ordered by name, so the first missing sheet reported is the least by text order;
    // sheet10 comes before sheet2.
    if (!sheets.empty()) return "its sheet " + sheets.begin()->first + " is missing";
    return "";
}

}  // namespace vt
