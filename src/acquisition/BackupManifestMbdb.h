// The file list of an iPhone backup made before iOS 10: "Manifest.mbdb".
//
// Layout (big-endian): "mbdb" 05 00, then one record per file or folder:
// five strings (domain, path, link target, data hash, encryption key), each
// a 16-bit length and its bytes (length 0xffff: no string), then the mode
// (16 bits), inode (64), user and group (32 each), three times (32 each),
// size (64), protection class (8), a property count (8) and that many
// name/value pairs of strings. A file lies in the backup under the SHA-1
// of "domain-path", in hex.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vt {

struct MbdbRecord {
    std::string Domain;
    std::string Path;
    std::string LinkTarget;
    uint16_t Mode = 0;
    uint64_t Size = 0;
    int64_t Offset = 0;  // where the record begins in the manifest
};

struct MbdbManifest {
    std::vector<MbdbRecord> Records;  // every whole record before any damage
    // Why the list is not read to its end ("" when it is): the header is
    // not the format's, or a record runs past the end of the file.
    std::string Damage;
};

// Reads the records of the manifest's bytes; every length is checked
// against what is left of them, and nothing is read outside them.
MbdbManifest ParseMbdb(std::span<const uint8_t> data);

// The name of the backup's file of a record: the SHA-1 of "domain-path",
// 40 lower-case hex digits.
std::string MbdbFileName(const std::string& domain, const std::string& path);

}  // namespace vt
