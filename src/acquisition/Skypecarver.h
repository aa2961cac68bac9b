// TSkypeCarver: finds rows of Skype tables in raw bytes without the SQL
// engine. The carving driver hands it candidate pages; a page that looks like
// an SQLite table b-tree page has its cells decoded, each record header is
// matched against the signatures (SignatureFile.h), and a matched record's
// mapped values are inserted into the signature's case table with source
// 'deleted/carved' and ofs = the absolute offset of the cell. Every read is
// bounded by the candidate page; every value is bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/SignatureFile.h"
#include "platform/db.h"

namespace vt {

// Kinds of decoded values.
enum CarvedValueKind : int32_t { kNoValue = 0, kIntegerValue = 1, kTextValue = 7, kBlobValue = 8 };

class TSkypeCarver {
public:
    // conn: the case database the rows go into.
    explicit TSkypeCarver(db::Connection& conn) : Query(conn) {}

    int64_t Carved = 0;      // rows stored
    int64_t Failed = 0;      // inserts the case database refused (logged)
    int32_t PageLength = 0;  // length of the candidate page being carved
    std::vector<SigArray> Signatures;
    int64_t PageOffset = 0;  // absolute offset of the candidate page
    db::Connection& Query;

    // ---- the signature file ----
    int32_t LoadSignatures(const std::string& path) { return vt::LoadSignatures(Signatures, path); }
    void AddSignature(const std::string& createLine) { vt::AddSignature(Signatures, createLine); }
    void MapColumn(const std::string& line) { vt::MapColumn(Signatures, line); }

    // ---- carving ----
    // Carves one candidate page (length readable bytes at page, absolute
    // offset of its first byte); returns the number of cells that matched.
    int32_t CarvePage(const uint8_t* page, int32_t length, int64_t offset);
    // The page's cell count when its header is plausible, else 0.
    static int32_t CheckPageHeader(const uint8_t* page, int32_t length);
    // The length a candidate page at page (available readable bytes) is
    // carved with: the smallest SQLite page size (512 ... 65536, at most
    // available) at which every cell it points to, with the local part of
    // its record, ends inside the page; else the smallest that holds the
    // header and the cell pointers; available (at most 65536) when none
    // does. 0 when page is not a plausible b-tree page (also when a cell
    // pointer lies before the cell content area or past the bytes read).
    static int32_t CandidatePageLength(const uint8_t* page, int32_t available);
    // Decodes, matches and stores the cell at cellOffset of the current page.
    bool CarveCell(int32_t cellOffset);

    // A record header decoded: its serial types, or none when the header
    // holds a reserved or negative type or runs past the page.
    struct RecordType {
        std::vector<int64_t> SerialTypes;
        int64_t HeaderLength = 0;
        bool Valid = false;
    };
    // A header of more than maxTypes columns is refused as soon as that
    // shows (no signature has so many).
    static RecordType ReadRecordType(const uint8_t* header, const uint8_t* end, size_t maxTypes = SIZE_MAX);
    // The same into r, whose storage is reused (one record after another).
    static void ReadRecordType(const uint8_t* header, const uint8_t* end, size_t maxTypes, RecordType& r);
    // The record type string ("3,INT8,TXT12,NUL"); "" for an invalid header.
    static std::string RecordTypeString(const RecordType& r);
    static std::string SerialTypeToken(int64_t serialType);
    // The first signature that fits (the 0.9 rule); -1 when none does.
    // Signatures without a case table are never chosen.
    int32_t MatchSignature(const RecordType& r) const;
    int32_t MatchSignature(const std::string& typeString) const;
    // How many columns of a c-column signature a record must have at least.
    static int32_t MatchLimit(int32_t columnCount);

    // Decodes the value of one serial type at position (from the cell
    // start) and advances position past it.
    int32_t ExtractColumnValue(int32_t cellOffset, int64_t serialType, bool present, int64_t& position,
                               std::string& text, int64_t& integer) const;
    // Builds and runs the INSERT of one matched record.
    void Populate(const RecordType& r, int64_t valueStart, int32_t cellOffset, int32_t sigIndex);

    // Removes carved rows that another source already holds; returns the
    // number of rows removed.
    int64_t CleanUpDB();

private:
    const uint8_t* page_ = nullptr;
    RecordType record_;      // the cell being carved
    size_t maxColumns_ = 0;  // the most columns a signature has (set per page)
};

// Text bytes as UTF-8, every ill-formed sequence replaced by U+FFFD.
std::string Utf8WithReplacement(const uint8_t* p, size_t n);

}  // namespace vt
