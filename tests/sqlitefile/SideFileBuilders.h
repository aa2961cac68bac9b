// Small writers of database, rollback-journal and write-ahead-log files for
// the page-reader tests, built from the published layouts (checksums
// included) without the reader's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::test {

inline void PutBig32(std::string& s, std::size_t at, uint32_t v) {
    if (s.size() < at + 4) s.resize(at + 4, '\0');
    s[at] = static_cast<char>(v >> 24);
    s[at + 1] = static_cast<char>(v >> 16);
    s[at + 2] = static_cast<char>(v >> 8);
    s[at + 3] = static_cast<char>(v);
}

// The bytes of database page n in a given version: every byte (n * 7 +
// version) mod 256, so each page and version is told apart by content.
inline std::string PageBytes(int pageSize, uint32_t n, int version) {
    return std::string(static_cast<std::size_t>(pageSize), static_cast<char>((n * 7 + version) & 0xFF));
}

// A database file of pages 1..count in the given version, with the header
// fields the pager reads (page size at 16, text encoding at 56).
inline std::string MakeDb(int pageSize, uint32_t count, int version, uint32_t encoding = 1) {
    std::string db;
    for (uint32_t n = 1; n <= count; ++n) db += PageBytes(pageSize, n, version);
    const uint16_t stored = pageSize == 65536 ? 1 : static_cast<uint16_t>(pageSize);
    db[16] = static_cast<char>(stored >> 8);
    db[17] = static_cast<char>(stored & 0xFF);
    PutBig32(db, 56, encoding);
    return db;
}

// A rollback journal: segments of a sector-sized header and records of page
// number, page and checksum (nonce + the page bytes at page size - 200,
// - 400, ... above 0).
class JournalBuilder {
public:
    explicit JournalBuilder(int pageSize) : pageSize_(pageSize) {}

    // Starts a segment at the next multiple of sector. magic false writes
    // the form SQLite uses before the segment is synced (magic and count
    // zero); zeroed writes 28 zero bytes, as a committed persistent journal
    // leaves its first header.
    JournalBuilder& Header(uint32_t nonce, uint32_t count = 0, bool magic = true, uint32_t sector = 512,
                           bool zeroed = false) {
        const std::size_t at = (bytes_.size() + sector - 1) / sector * sector;
        bytes_.resize(at + sector, '\0');
        if (!zeroed) {
            static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
            if (magic) bytes_.replace(at, 8, reinterpret_cast<const char*>(kMagic), 8);
            PutBig32(bytes_, at + 8, magic ? count : 0);
            PutBig32(bytes_, at + 12, nonce);
            PutBig32(bytes_, at + 16, 100);
            PutBig32(bytes_, at + 20, sector);
            PutBig32(bytes_, at + 24, static_cast<uint32_t>(pageSize_));
        }
        return *this;
    }
    // A record saving page pgno with the content of version; returns the
    // offset at which its page data begins.
    int64_t Record(uint32_t pgno, int version, uint32_t nonce) {
        const std::size_t at = bytes_.size();
        PutBig32(bytes_, at, pgno);
        const std::string page = PageBytes(pageSize_, pgno, version);
        bytes_ += page;
        uint32_t sum = nonce;
        for (int i = pageSize_ - 200; i > 0; i -= 200) sum += static_cast<uint8_t>(page[i]);
        PutBig32(bytes_, bytes_.size(), sum);
        return static_cast<int64_t>(at) + 4;
    }
    std::string& Bytes() { return bytes_; }

private:
    int pageSize_;
    std::string bytes_;
};

// A write-ahead log with running checksums in the word order its magic
// names; stored checksums big-endian.
class WalBuilder {
public:
    WalBuilder(int pageSize, bool bigEndian, uint32_t salt1, uint32_t salt2)
        : pageSize_(pageSize), big_(bigEndian), salt1_(salt1), salt2_(salt2) {
        PutBig32(bytes_, 0, bigEndian ? 0x377F0683u : 0x377F0682u);
        PutBig32(bytes_, 4, 3007000);
        PutBig32(bytes_, 8, static_cast<uint32_t>(pageSize));
        PutBig32(bytes_, 12, 0);
        PutBig32(bytes_, 16, salt1);
        PutBig32(bytes_, 20, salt2);
        Sum(bytes_.data(), 24);
        PutBig32(bytes_, 24, s1_);
        PutBig32(bytes_, 28, s2_);
    }
    // Appends a frame of page pgno in version; dbSize != 0 makes it a commit
    // frame. otherSalts writes salts of an earlier log generation.
    WalBuilder& Frame(uint32_t pgno, int version, uint32_t dbSize = 0, bool otherSalts = false) {
        std::string h;
        PutBig32(h, 0, pgno);
        PutBig32(h, 4, dbSize);
        PutBig32(h, 8, otherSalts ? salt1_ + 1 : salt1_);
        PutBig32(h, 12, otherSalts ? salt2_ ^ 0x5555 : salt2_);
        const std::string page = PageBytes(pageSize_, pgno, version);
        Sum(h.data(), 8);
        Sum(page.data(), page.size());
        PutBig32(h, 16, s1_);
        PutBig32(h, 20, s2_);
        bytes_ += h + page;
        return *this;
    }
    std::string& Bytes() { return bytes_; }

private:
    void Sum(const char* p, std::size_t n) {
        auto word = [&](std::size_t at) {
            const auto* b = reinterpret_cast<const uint8_t*>(p + at);
            return big_ ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                        : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
        };
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            s1_ += word(i) + s2_;
            s2_ += word(i + 4) + s1_;
        }
    }
    int pageSize_;
    bool big_;
    uint32_t salt1_, salt2_;
    uint32_t s1_ = 0, s2_ = 0;
    std::string bytes_;
};

}  // namespace vt::test
