/*
 * Parses the bytes of a Manifest.mbdb into file records, and names the backup file each record is
 * stored under. ParseMbdb checks the six-byte header, then walks the records with a Cursor that
 * advances only when a read fits in what is left. The first record that does not fit ends parsing
 * with a Damage text, and the records before it are kept. MbdbFileName hashes "domain-path" with
 * Qt's SHA-1 and returns it as hex.
 */
#include "acquisition/BackupManifestMbdb.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QByteArray>

namespace vt {

namespace {

// The four letters and the two bytes 05 00 that every accepted manifest begins with; all six must
// match.
constexpr uint8_t kHeader[6] = {'m', 'b', 'd', 'b', 5, 0};
// mode, inode, user, group, three times, size, protection class, property count
constexpr std::size_t kFixedFields = 2 + 8 + 4 + 4 + 3 * 4 + 8 + 1 + 1;

// Reads forward through the manifest; every read is checked against what
// is left, and a read that does not fit reads nothing.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> data) : data_(data) {}

    std::size_t At() const { return at_; }
    std::size_t Left() const { return data_.size() - at_; }

    // Reads big-endian: the bytes 01 02 give v = 0x0102 = 258. At most 8 bytes fit in v, and the
    // cursor moves only on success.
    bool Uint(std::size_t bytes, uint64_t& v) {
        if (bytes > Left()) return false;
        v = 0;
        for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | data_[at_ + i];
        at_ += bytes;
        return true;
    }

    // A 16-bit length and that many bytes; 0xffff is no string.
    bool String(std::string& s) {
        uint64_t n = 0;
        if (!Uint(2, n)) return false;
        // The no-string length reads as an empty string, just as a length-0 string does.
        if (n == 0xffff) {
            s.clear();
            return true;
        }
        // By this point the two length bytes are already consumed, so a body that does not fit
        // still moves the cursor; ParseMbdb stops on the false anyway.
        if (n > Left()) return false;
        s.assign(reinterpret_cast<const char*>(data_.data() + at_), static_cast<std::size_t>(n));
        at_ += static_cast<std::size_t>(n);
        return true;
    }

private:
    std::span<const uint8_t> data_;
    std::size_t at_ = 0;
};

}  // namespace

MbdbManifest ParseMbdb(std::span<const uint8_t> data) {
    MbdbManifest m;
    if (data.size() < sizeof kHeader || !std::equal(kHeader, kHeader + sizeof kHeader, data.begin())) {
        m.Damage = "it does not begin with the header of a Manifest.mbdb (\"mbdb\" 05 00)";
        return m;
    }
    // Cursor positions start after the header, so each record's Offset adds the six header bytes
    // back: the first record is at byte 6.
    Cursor c(data.subspan(sizeof kHeader));
    // The hash, key and property strings are only skipped, so one set of buffers is reused for
    // every record.
    std::string hash, key, name, value;
    while (c.Left() > 0) {
        MbdbRecord r;
        r.Offset = static_cast<int64_t>(sizeof kHeader + c.At());
        uint64_t mode = 0, size = 0, skipped = 0, properties = 0;
        // The five strings come first. Checking for kFixedFields (2+8+4+4+12+8+1+1 = 40 bytes)
        // then makes every fixed-width read below fit, so their results need no test.
        bool whole = c.String(r.Domain) && c.String(r.Path) && c.String(r.LinkTarget) && c.String(hash) &&
                     c.String(key) && c.Left() >= kFixedFields;
        if (whole) {
            c.Uint(2, mode);
            c.Uint(8, skipped);                  // inode
            c.Uint(4, skipped);                  // user
            c.Uint(4, skipped);                  // group
            for (int t = 0; t < 3; ++t) c.Uint(4, skipped);  // times
            c.Uint(8, size);
            c.Uint(1, skipped);                  // protection class
            c.Uint(1, properties);
            // Property pairs vary in length and are checked one by one; a count of 3 with only two
            // pairs left makes the record not whole.
            for (uint64_t p = 0; whole && p < properties; ++p) whole = c.String(name) && c.String(value);
        }
        // A cut-off record is dropped together with every record after it.
        if (!whole) {
            m.Damage = "the record at byte " + std::to_string(r.Offset) + " runs past the end of the file (" +
                       std::to_string(data.size()) + " bytes): the files it and any after it list are not known";
            return m;
        }
        // Mode came from two bytes, so narrowing it to 16 bits loses nothing.
        r.Mode = static_cast<uint16_t>(mode);
        r.Size = size;
        m.Records.push_back(std::move(r));
    }
    return m;
}

std::string MbdbFileName(const std::string& domain, const std::string& path) {
    // Domain "D" and path "p" hash the text "D-p"; the 20-byte digest becomes 40 hex characters.
    const QByteArray text = QByteArray::fromStdString(domain + "-" + path);
    return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex().toStdString();
}

}  // namespace vt
