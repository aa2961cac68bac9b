/*
 * Opens a numbered set of evidence segment files as one readable medium. The constructor walks
 * each segment's sections and collects the volume geometry, header text, hashes and chunk tables;
 * reads then map a media offset through those tables to a stored chunk. ScanSegments calls
 * WalkSegment once per segment, and WalkSegment hands sections to ReadVolume, ReadTable,
 * TableDamage and the other readers; FinishSegmentTables then fixes where each table's last chunk
 * ends. ReadAbs goes through ReadRange, which takes chunks from the read-ahead workers while
 * reading streams and otherwise from CopyChunk and its least-recently-used cache; DeliverChunk
 * zero-fills whatever cannot be read and reports it once per chunk, in runs logged by FlushDamage.
 * Verify hashes every chunk in order with MD5 and flags checksum failures and a cut-off tail.
 */
#include "evidence/Evfdev.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "evidence/EvfHeaderText.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// Each section starts with a 76-byte descriptor: 16 bytes of type, the next section's offset at
// 16, the section size at 24 and an Adler-32 of the first 72 bytes at 72. The section data follows
// it.
constexpr int64_t kSectionHeaderSize = 76;
// Upper bound on sectors per chunk times bytes per sector; ReadVolume refuses a larger product as
// an invalid chunk size.
constexpr int64_t kMaxChunkSize = 64 * 1024 * 1024;
// Caps both the compressed length of a header section and its inflated text in
// InflateHeaderSection.
constexpr int64_t kMaxHeaderData = 16 * 1024 * 1024;
// Budget for the chunk cache. Slots are kCacheBytes / ChunkSize clamped to 1..kMaxCacheSlots:
// 32,768-byte chunks give 256, clamped to 8, and a 16 MiB chunk gives 0, raised to 1.
constexpr int kCacheBytes = 8 * 1024 * 1024;
constexpr int kMaxCacheSlots = 8;

// Little-endian 64-bit value built from two EvfLe32 halves, low word first.
uint64_t Le64(const uint8_t* p) { return EvfLe32(p) | (uint64_t(EvfLe32(p + 4)) << 32); }

// Section types are compared on a fixed number of leading bytes.
bool TypeIs(const char* type, const char* name, std::size_t n) { return std::strncmp(type, name, n) == 0; }

// True only for an existing regular file. A directory or a failed stat counts as absent, which
// ends the count in CountSegmentFiles.
bool FileExists(const std::string& name) {
    struct stat st{};
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Th(int64_t v) { return IntToStrThousands(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the segment walk
// ---------------------------------------------------------------------------

EvfDev::EvfDev(const std::string& fileName) {
    // The fields below must be set before ScanSegments runs, because the walk reads and updates
    // them.
    LogLine("EvfDev::EvfDev(String fn)");
    CompressedSeen = false;
    FileName = fileName;
    BytesPerSector = 1;
    HeaderParsed = false;
    LastTable = -1;
    try {
        // Any exception from the walk, such as a failed allocation or read, marks the device not
        // ready instead of escaping the constructor.
        Ready = ScanSegments();
    } catch (const std::exception& e) {
        Log::Exception("The EWF file " + fileName + " cannot be read:", e);
        Ready = false;
    }
    // If no missing tail was recorded by KeepVolumeSize, the size is cut to what the chunk tables
    // cover, so a volume section that claims more than the tables hold exposes no bytes without a
    // table.
    if (MissingFrom < 0 && CoveredBytes < Size) Size = CoveredBytes;
    if (Size < 0) Size = 0;
    // Sectors equals Size in bytes, since BytesPerSector is 1.
    Sectors = Size;
}

EvfDev::~EvfDev() {
    // A pending damage run is logged first, while Files can still name its segment file. The
    // read-ahead is stopped before CloseAll because its workers hold a pointer to Files.
    FlushDamage();
    LogLine("EvfDev::~EvfDev");
    StopReadAhead();
    Files.CloseAll();
}

void EvfDev::LogLine(const std::string& text) { Log::Send(text); }

// Numbers 1 to 99 give "E01" to "E99". From 100 on, three letters count up from "EAA": 100 gives i
// = 0, "EAA", and 127 gives i = 27, so 'E', kLetters[1] and kLetters[1] make "EBB". Numbers out of
// range give an empty string, which callers take as no name.
std::string EvfDev::SegmentExtension(int32_t n) {
    if (n < 1 || n > kMaxSegments) return {};
    if (n < 100) return "E" + IntToStrPadded(n, 2);
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    int32_t i = n - 100;
    std::string ext;
    ext += static_cast<char>('E' + i / 676);
    ext += kLetters[(i / 26) % 26];
    ext += kLetters[i % 26];
    return ext;
}

// Names of the opened segment files in handle order. When none opened, the chosen file name alone
// is returned.
std::vector<std::string> EvfDev::SourceFiles() const {
    std::vector<std::string> files;
    for (int i = 0; i < Files.Count(); ++i) files.push_back(Files.Name(i));
    if (files.empty() && !FileName.empty()) files.push_back(FileName);
    return files;
}

std::string EvfDev::SegmentFileName(int32_t n) const { return SegmentFileNameOf(FileName, n); }

// Replaces the extension after the last dot with the segment's extension, but only when that dot
// lies in the final '/'-separated component. A lowercase first extension letter makes the new
// extension lowercase. "/cases/img.e01" with n = 2 gives "/cases/img.e02", and "/cases/img" gives
// "/cases/img.E02".
std::string EvfDev::SegmentFileNameOf(const std::string& fileName, int32_t n) {
    std::string ext = SegmentExtension(n);
    if (ext.empty()) return {};
    std::size_t slash = fileName.find_last_of('/');
    std::size_t dot = fileName.find_last_of('.');
    std::string base = fileName;
    bool lower = false;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        base = fileName.substr(0, dot);
        lower = dot + 1 < fileName.size() && fileName[dot + 1] >= 'a' && fileName[dot + 1] <= 'z';
    }
    if (lower)
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return base + "." + ext;
}

// Inverse of SegmentExtension, ignoring case. "e07" gives 7, and "EAB" gives 100 + 0 + 0 + 1 =
// 101.
int32_t EvfDev::SegmentNumberOf(const std::string& ext) {
    if (ext.size() != 3) return 0;
    std::string up = ext;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int32_t n = 0;
    if (up[1] >= '0' && up[1] <= '9' && up[2] >= '0' && up[2] <= '9')
        n = (up[1] - '0') * 10 + (up[2] - '0');
    else if (up[0] >= 'E' && up[0] <= 'Z' && up[1] >= 'A' && up[1] <= 'Z' && up[2] >= 'A' && up[2] <= 'Z')
        n = 100 + (up[0] - 'E') * 676 + (up[1] - 'A') * 26 + (up[2] - 'A');
    // Only what SegmentExtension gives back is a segment's extension.
    return n > 0 && SegmentExtension(n) == up ? n : 0;
}

// Counts consecutive existing segment names upward from 1 and stops at the first gap. With .E01,
// .E02 and .E04 present it returns 2.
int32_t EvfDev::CountSegmentFiles() const {
    int32_t n = 1;
    while (n <= kMaxSegments && FileExists(SegmentFileName(n))) ++n;
    return n - 1;
}

bool EvfDev::ScanSegments() {
    // The UI is sent the expected segment count before any segment is walked; each WalkSegment
    // then reports its own index.
    Ui().SendMessage(WM_EVFSEGMENTCOUNT, CountSegmentFiles(), 0);
    TableCount = 0;
    // -1 invalidates any entries that LoadEntries kept from an earlier walk.
    LoadedFirstChunk = -1;
    if (!FileExists(FileName)) {
        Ui().MessageBox("Source file not found:" + FileName, "EVF driver error");
        return false;
    }

    // Whatever file of the set was chosen, the set is read from its first
    // segment, so no chunk is read twice or placed at the wrong offset.
    std::string name = FileName;
    {
        // A separate EvfSegmentFiles reads the chosen file's 13-byte header without adding that
        // file to Files, so handles in Files start at the segment the walk really begins with.
        EvfSegmentFiles probe(1);
        uint8_t head[13];
        int idx = probe.Add(FileName);
        if (idx >= 0 && probe.ReadAt(idx, head, 13, 0) == 13 && std::memcmp(head, "EVF", 3) == 0) {
            // Bytes 9 and 10 of the file header hold the segment number as a little-endian 16-bit
            // value; WalkSegment checks the same field.
            uint32_t stored = head[9] | (uint32_t(head[10]) << 8);
            std::string first = SegmentFileName(1);
            // The walk restarts at segment 1 only when the chosen file says it is a later segment
            // and segment 1 exists under a different name.
            if (stored > 1 && !first.empty() && first != FileName && FileExists(first)) {
                LogLine("EvfDev::ScanSegments " + FileName + " is segment " + std::to_string(stored) +
                        " of its set; reading the set from " + first);
                name = first;
            }
        }
    }

    std::string lastType;
    bool opened = true;
    // Segments are walked in number order. The loop stops when a file cannot be opened (the whole
    // open fails), when a segment ends without a "next" section, or when no name can be formed for
    // the following number.
    for (int32_t s = 1;; ++s) {
        bool nextFile = false;
        if (!WalkSegment(s, name, lastType, nextFile)) {
            opened = false;
            break;
        }
        if (!nextFile) break;
        name = SegmentFileName(s + 1);
        if (name.empty()) {
            LogLine("EvfDev::ScanSegments no segment file name after segment " + std::to_string(s));
            // Clearing lastType makes the end check below treat the set as cut short.
            lastType.clear();
            break;
        }
    }
    // CoveredBytes is ChunkCount times ChunkSize, with the count capped so the product fits in
    // int64: 1,000 chunks of 32,768 bytes give 32,768,000. It is set before the failure return so
    // the constructor's size clamp can use it.
    CoveredBytes = static_cast<int64_t>(std::min<uint64_t>(ChunkCount, INT64_MAX / std::max<int64_t>(ChunkSize, 1)) *
                                        static_cast<uint64_t>(ChunkSize));
    if (!opened) return false;

    // Nothing of the media can be read: not an evidence set, or one cut
    // before its first chunk table. Refused, so that no caller takes it for
    // an empty medium.
    if (ChunkSize <= 0 || Tables.empty()) {
        Size = 0;
        if (noSignature_) {
            LogLine("EvfDev::ScanSegments " + FileName + " is not an EVF file");
            Ui().MessageBox("Not an EVF evidence file:" + FileName, "EVF driver error");
        } else {
            LogLine("EvfDev::ScanSegments " + FileName + (ChunkSize <= 0 ? " has no usable volume section" : " has no chunk table"));
            Ui().MessageBox("No media found in the EVF file (it is cut short or damaged - check log...):" + FileName,
                            "EVF driver error");
        }
        return false;
    }

    // lastType is the last section type the walk read. A set ending in done, x_hash, hash or
    // digest is complete, and nothing more is checked.
    const char* t = lastType.c_str();
    if (TypeIs(t, "done", 4) || TypeIs(t, "x_hash", 6) || TypeIs(t, "hash", 4) || TypeIs(t, "digest", 6))
        return true;
    // A trailing "next" means segment s + 1 was opened but lacked the signature or held another
    // segment number. WalkSegment returned before reading any section, so the type stays "next".
    if (TypeIs(t, "next", 4)) {
        Ui().MessageBox("Unexpected error reading EVF file after the segment file " + name + " - check log...",
                        "EVF driver");
    } else {
        // Otherwise the walk stopped inside a segment: at a damaged descriptor, an unreadable
        // header, an offset out of the file or one that does not move forward. The set still opens
        // and reads up to where its tables end.
        LogLine("EVF done signature not found - image is short");
        if (!DamagedSection.empty())
            Ui().MessageBox("The EWF set " + FileName + " is damaged: " + DamagedSection +
                                " cannot be read, and the set is read up to it; the chunks after it and the segment "
                                "files after " + name + " are not read",
                            "EVF driver");
        else
            Ui().MessageBox("Unexpected end of file - Short Image: the set ends in the segment file " + name +
                                ", which is cut short or not the next segment of " + FileName,
                            "EVF driver");
    }
    // KeepVolumeSize names this file as the place where the set ends.
    lastSegment_ = name;
    KeepVolumeSize();
    return true;
}

int64_t EvfDev::VolumeMediaSize() const {
    // Saturates at INT64_MAX. A bytes-per-sector of 0 divides by 1 and yields 0.
    return VolumeSectors > static_cast<uint64_t>(INT64_MAX / std::max<uint32_t>(VolumeBytesPerSector, 1))
               ? INT64_MAX
               : static_cast<int64_t>(VolumeSectors * VolumeBytesPerSector);
}

// The walk ended before the set's last section: the chunk tables of the
// missing part are gone, but the volume section still says how large the
// medium is. The medium keeps that size; the chunks no table describes read
// as zeros and are logged and counted here, once.
void EvfDev::KeepVolumeSize() {
    const int64_t media = VolumeMediaSize();
    // Nothing is missing when the tables already cover the claimed size.
    if (media <= CoveredBytes) return;
    MissingFrom = CoveredBytes;
    Size = media;
    const int64_t missing = media - CoveredBytes;
    // Missing chunks are rounded up. With media 100,000, covered 65,536 and ChunkSize 32,768,
    // missing is 34,464, which gives 1 + 1 = 2 chunks. ChunkSize is positive here because
    // ScanSegments refuses a set without it.
    DamagedChunks += missing / ChunkSize + (missing % ChunkSize != 0 ? 1 : 0);
    Log::Error("The EWF set ends at media offset " + Th(CoveredBytes) + " of " + Th(media) +
               " in the segment file " + lastSegment_ +
               ": the missing " + Th(missing) + " bytes read as zeros");
}

// Walks the sections of segment s. Returns false when the file cannot be
// opened; nextFile is set when the walk goes on with segment s + 1.
bool EvfDev::WalkSegment(int32_t s, const std::string& name, std::string& lastType, bool& nextFile) {
    nextFile = false;
    // The new handle becomes SegmentHandle, which every section reader of this segment
    // (ReadVolume, ReadTable, TableDamage, ReadErrorSection) reads through.
    int32_t handle = Files.Add(name);
    SegmentHandle = handle;
    LogLine("Opening - " + name);
    if (handle < 0) {
        LogLine("Unable to obtain file handle");
        Ui().MessageBox("Unable to open source file:" + name, "EVF driver error");
        return false;
    }
    Ui().SendMessage(WM_EVFSEGMENT, s - 1, 0);
    PumpEvents();

    const int64_t fileSize = Files.FileSize(handle);
    uint8_t head[13];
    int64_t got = Files.ReadAt(handle, head, 13, 0);
    // A file without the signature ends the walk quietly: it returns true with nextFile unset. On
    // segment 1 it marks the set as not an evidence file for ScanSegments' message.
    if (got < 3 || std::memcmp(head, "EVF", 3) != 0) {
        LogLine("No EVF signature");
        LogLine("No EVF signature");
        if (s == 1) noSignature_ = true;
        return true;
    }
    // The segment number is checked only when all 13 header bytes were read. A mismatch stops the
    // walk like a missing signature and leaves lastType from the previous segment.
    if (got == 13) {
        uint32_t stored = head[9] | (uint32_t(head[10]) << 8);
        if (stored != static_cast<uint32_t>(s)) {
            LogLine("EvfDev::ScanSegments " + name + " holds segment " + std::to_string(stored) +
                    ", expected segment " + std::to_string(s));
            return true;
        }
    }

    // Index of the first table this segment adds. FinishSegmentTables and the foreign marking
    // touch only tables from this index on.
    const std::size_t firstTable = Tables.size();
    // Each intact section's start and end, clipped to the file size. FinishSegmentTables uses them
    // to find the section that holds a table's last chunk.
    std::vector<Section> sections;
    // A table section found damaged waits for its mirror (the table2 section
    // that follows it): its offset and why, -1 when none waits.
    int64_t damagedTable = -1;
    std::string damagedWhy;
    std::string foreign;  // why this segment is not of the first segment's set
    std::string prevType;  // the type of the last intact section walked
    // The first section descriptor follows the 13-byte file header.
    int64_t offset = 13;
    for (;;) {
        if (offset < 0 || offset > fileSize) {
            LogLine("Unable to seek in image");
            LogLine("Unable to seek in image");
            break;
        }
        uint8_t h[kSectionHeaderSize];
        if (Files.ReadAt(handle, h, kSectionHeaderSize, offset) != kSectionHeaderSize) {
            LogLine("Unable to read structure header");
            LogLine("Unable to read structure header");
            break;
        }
        char type[17];
        std::memcpy(type, h, 16);
        type[16] = 0;
        // lastType takes every type read, even one whose descriptor then fails its checksum. The
        // paths that stop the walk on damage reset it.
        lastType = type;

        // These hash and marker cases run before the descriptor checksum is tested, so they act on
        // a section even when its descriptor then fails.
        if (TypeIs(type, "x_hash", 6)) {
            Sha1Text.clear();
        } else if (TypeIs(type, "hash", 4)) {
            ReadHashSection(offset, false);
        } else if (TypeIs(type, "digest", 6)) {
            ReadHashSection(offset, true);
        } else if (TypeIs(type, "done", 4)) {
            LogLine("DONE found at " + Th(offset));
        } else if (TypeIs(type, "next", 4)) {
            LogLine("NEXT found at " + Th(offset));
        }

        // The descriptor's Adler-32 over its first 72 bytes must equal the value stored at 72.
        if (Adler32(h, 72, 1) != EvfLe32(h + 72)) {
            LogLine("Section header fails CRC");
            // The walk goes on at the next intact section where that places
            // every chunk as before: behind a damaged table its mirror
            // (table2) takes its place; a damaged section that was not the
            // table the chunks need costs nothing.
            std::string foundType;
            const int64_t found = NextIntactSection(handle, offset, fileSize, foundType);
            const std::string here = "the section at offset " + Th(offset) + " of " + name;
            // After a "sectors" section the damaged one is taken to be its table, which is lost
            // unless the next intact section is a "table2" mirror. A second damaged descriptor
            // while a damaged table still waits also ends the walk.
            const bool tableLost = prevType == "sectors" && foundType != "table2";
            if (found < 0 || tableLost || damagedTable >= 0) {
                DamagedSection = here;
                Log::Error("The EWF set's " + here + " is damaged (its descriptor fails its checksum)" +
                           (found < 0 ? std::string(" and no intact section follows it")
                                      : std::string(" and its chunk table has no intact mirror")) +
                           ": the set is read up to it, the chunks after it and the segment files after " + name +
                           " are not read");
                // An empty lastType makes ScanSegments report a short set, naming DamagedSection.
                lastType = "";
                break;
            }
            Log::Warning("The EWF set's " + here + " is damaged (its descriptor fails its checksum): the walk goes on at the intact " +
                         foundType + " section at offset " + Th(found));
            // Only a damaged section right after "sectors" is remembered as a table waiting for
            // its mirror. Any other damaged section is skipped over with nothing recorded.
            if (prevType == "sectors") {
                damagedTable = offset;
                damagedWhy = "its section descriptor fails its checksum";
            }
            // The walk resumes at the found section. prevType is not updated, so it still names
            // the last intact section before the damage.
            offset = found;
            continue;
        }
        prevType = type;
        // The next offset is capped at INT64_MAX and the size at INT64_MAX - offset, so offset +
        // sectionSize cannot overflow. A huge raw size therefore ends up clipped to fileSize in
        // the recorded section.
        const int64_t next = static_cast<int64_t>(std::min<uint64_t>(Le64(h + 16), INT64_MAX));
        const uint64_t rawSize = Le64(h + 24);
        const int64_t sectionSize = static_cast<int64_t>(std::min<uint64_t>(rawSize, INT64_MAX - offset));
        sections.push_back({offset, std::min(offset + sectionSize, fileSize)});

        bool ok = true;
        // The 6-byte compare matches both "header" and "header2". The text is inflated from the
        // data after the descriptor. Segment 1's headers are kept and parsed; a later segment's
        // header of the same type must have the same text.
        if (TypeIs(type, "header", 6)) {
            LogLine("Header2 segment recorded at offset " + Th(offset));
            const std::string text = InflateHeaderSection(offset + kSectionHeaderSize, sectionSize - kSectionHeaderSize);
            if (s == 1) {
                firstHeaders_.emplace_back(type, text);
                ParseHeaderSection(text);
            } else if (foreign.empty()) {
                // A later segment that repeats a header must repeat the first's.
                for (const auto& [firstType, firstText] : firstHeaders_)
                    if (firstType == type && firstText != text) foreign = "its " + std::string(type) +
                                                                          " section differs from the first segment's";
            }
        } else if (TypeIs(type, "volume", 6) || TypeIs(type, "disk", 4)) {
            // Later segments pass foreign, so a disagreeing volume section marks the segment as
            // foreign instead of only being logged.
            ok = ReadVolume(offset, sectionSize, TypeIs(type, "disk", 4), s > 1 ? &foreign : nullptr);
        } else if (TypeIs(type, "data", 4) && s > 1 && ChunkSize > 0) {
            // The first mismatch found is kept; later sections do not overwrite it.
            if (foreign.empty()) foreign = CompareVolumeData(offset, sectionSize);
        } else if (TypeIs(type, "table", 6)) {
            // A damaged table still waiting here had no "table2" between it and this table, so it
            // is read as it stands before this table is checked. An intact table is read now; a
            // damaged one waits for its mirror.
            if (damagedTable >= 0) ok = ReadUnmirroredTable(name, damagedTable, damagedWhy);
            damagedTable = -1;
            damagedWhy = TableDamage(offset, sectionSize);
            if (damagedWhy.empty()) ok = ok && ReadTable(offset);
            else damagedTable = offset;
        } else if (TypeIs(type, "table2", 7) && damagedTable >= 0) {
            const std::string mirrorWhy = TableDamage(offset, sectionSize);
            if (mirrorWhy.empty()) {
                Log::Warning("The table section at offset " + Th(damagedTable) + " of " + name + " is damaged (" +
                             damagedWhy + "): its chunks are read through its mirror, the table2 section at offset " +
                             Th(offset));
                ok = ReadTable(offset);
                // The mirror's entries are used, but SectionOffset becomes the damaged table's
                // offset. FinishSegmentTables then bounds the last chunk by the table, not by the
                // later mirror.
                if (ok) Tables.back().SectionOffset = damagedTable;
            } else {
                Log::Warning("The table section at offset " + Th(damagedTable) + " of " + name + " is damaged (" +
                             damagedWhy + "), and so is its mirror at offset " + Th(offset) + " (" + mirrorWhy +
                             "): its chunks are read as it gives them");
                // With both copies damaged, the original table is read anyway, and TableDamage's
                // findings are only logged.
                ok = ReadTable(damagedTable);
            }
            damagedTable = -1;
        } else if (TypeIs(type, "error", 5) && !TypeIs(type, "error2", 6)) {
            ok = ReadErrorSection(offset, sectionSize);
        }
        // A reader that fails ends this segment's walk. FinishSegmentTables and the foreign check
        // below still run for the tables already read.
        if (!ok) break;

        if (TypeIs(type, "next", 4)) {
            nextFile = true;
            break;
        }
        // done and digest end the segment with nextFile unset, which ends the set.
        if (TypeIs(type, "done", 4) || TypeIs(type, "digest", 6)) break;
        // Every other type, known or not, is followed to the next section of
        // the same file; an offset that does not move forward ends the walk.
        if (next <= offset) {
            LogLine("EvfDev::ScanSegments next section offset " + Th(next) + " of the " + type +
                    " section at " + Th(offset) + " does not move forward");
            lastType = "";
            break;
        }
        offset = next;
    }
    // A damaged table still waiting when the walk ends is read as it stands.
    if (damagedTable >= 0) ReadUnmirroredTable(name, damagedTable, damagedWhy);
    FinishSegmentTables(handle, firstTable, sections);
    if (!foreign.empty()) {
        // Its chunks would place another medium's bytes in this one: none is
        // read, each reads as zeros and counts as damaged.
        for (std::size_t i = firstTable; i < Tables.size(); ++i) Tables[i].Foreign = true;
        ForeignSegments.push_back(name + " (" + foreign + ")");
        Log::Error("The segment file " + name + " belongs to another acquisition than " +
                   FileName + " (" + foreign + "): its media bytes are not read and read as zeros");
    }
    return true;
}

// Compares a later segment's volume data with the first segment's: sectors per chunk at 8, bytes
// per sector at 12, the sector count at 16 (64 bits only in the full layout) and, in the full
// layout, the set identifier at 64. An empty result means the values agree, or that the section is
// too short or unreadable to compare.
std::string EvfDev::CompareVolumeData(int64_t offset, int64_t sectionSize) {
    uint8_t v[80];
    if (sectionSize < kSectionHeaderSize + 80 || Files.ReadAt(SegmentHandle, v, 80, offset + kSectionHeaderSize) != 80)
        return {};
    const uint64_t sectors = sectionSize >= kSectionHeaderSize + 1052 ? Le64(v + 16) : EvfLe32(v + 16);
    if (EvfLe32(v + 8) != SectorsPerChunk || EvfLe32(v + 12) != VolumeBytesPerSector || sectors != VolumeSectors)
        return "its media values differ from the first segment's: " + std::to_string(sectors) + " sectors of " +
               std::to_string(EvfLe32(v + 12)) + " bytes, " + std::to_string(EvfLe32(v + 8)) + " per chunk";
    if (sectionSize < kSectionHeaderSize + 1052) return {};
    std::array<uint8_t, 16> id{};
    std::memcpy(id.data(), v + 64, 16);
    const std::array<uint8_t, 16> none{};
    if (id != SetIdentifier && (id != none || SetIdentifier != none))
        return "its set identifier " + BytesToHex(id.data(), 16) + " is not the first segment's " +
               BytesToHex(SetIdentifier.data(), 16);
    return {};
}

// The first volume or disk section accepted sets the geometry; later ones are only compared. A
// failed read or an invalid chunk size returns false, which ends the segment's walk.
bool EvfDev::ReadVolume(int64_t offset, int64_t sectionSize, bool disk, std::string* foreign) {
    LogLine((disk ? "Disk segment recorded at offset " : "Volume segment recorded at offset ") + Th(offset));
    uint8_t v[94];
    if (Files.ReadAt(SegmentHandle, v, 94, offset + kSectionHeaderSize) != 94) {
        LogLine("Unable to read volume");
        return false;
    }
    const uint32_t spc = EvfLe32(v + 8);
    const uint32_t bps = EvfLe32(v + 12);
    // The full volume layout holds a 64-bit sector count; the short 94-byte
    // layout only its low half, followed by reserved bytes.
    const uint64_t sectors = sectionSize >= kSectionHeaderSize + 1052 ? Le64(v + 16) : EvfLe32(v + 16);
    // A positive ChunkSize means a volume section was already accepted.
    if (ChunkSize > 0) {
        // Later copies of the volume data must agree with the first; in
        // another segment one that does not marks a segment of another set.
        if (foreign) {
            if (foreign->empty()) *foreign = CompareVolumeData(offset, sectionSize);
        } else if (spc != SectorsPerChunk || bps != VolumeBytesPerSector) {
            LogLine("EvfDev::ScanSegments volume section at " + Th(offset) +
                    " disagrees with the first; ignored");
        }
        return true;
    }
    std::memcpy(Volume.data(), v, 94);
    // Data of at least 1052 bytes after the descriptor is taken as the full layout, which also
    // holds the set identifier at 64.
    if (sectionSize >= kSectionHeaderSize + 1052) {
        uint8_t id[16];
        if (Files.ReadAt(SegmentHandle, id, 16, offset + kSectionHeaderSize + 64) == 16)
            std::memcpy(SetIdentifier.data(), id, 16);
    }
    // Bytes per sector must be 512 to 4096, and sectors per chunk a power of two. spc & (spc - 1)
    // clears the lowest set bit: 64 & 63 is 0 and passes, 48 & 47 is 32 and fails. The product
    // must stay within kMaxChunkSize: 64 × 512 = 32,768 passes.
    const bool bpsOk = bps >= 512 && bps <= 4096;
    const bool spcOk = spc > 0 && (spc & (spc - 1)) == 0;
    if (!bpsOk || !spcOk || static_cast<uint64_t>(spc) * bps > static_cast<uint64_t>(kMaxChunkSize)) {
        LogLine("EvfDev::ScanSegments invalid chunk size: " + std::to_string(spc) + " sectors of " +
                std::to_string(bps) + " bytes");
        return false;
    }
    SectorsPerChunk = spc;
    VolumeBytesPerSector = bps;
    VolumeSectors = sectors;
    // Fits in int32 because the product is at most kMaxChunkSize.
    ChunkSize = static_cast<int32_t>(spc * bps);
    LogLine("ChunkSize " + std::to_string(ChunkSize));
    // Size saturates at INT64_MAX instead of overflowing.
    Size = sectors > static_cast<uint64_t>(INT64_MAX / bps) ? INT64_MAX : static_cast<int64_t>(sectors * bps);
    return true;
}

// The table data starts with a 24-byte header: the entry count at 0 and the base offset at 8. The
// 4-byte entries follow at offset + 76 + 24 = offset + 100. Only the location is recorded here;
// LoadEntries reads the entries when a chunk is needed.
bool EvfDev::ReadTable(int64_t offset) {
    uint8_t th[24];
    if (Files.ReadAt(SegmentHandle, th, 24, offset + kSectionHeaderSize) != 24) {
        LogLine("Unable to read table");
        return false;
    }
    const uint32_t count = EvfLe32(th);
    const uint64_t base = Le64(th + 8);
    const int64_t entriesOffset = offset + 100;
    const int64_t fileSize = Files.FileSize(SegmentHandle);
    if (entriesOffset > fileSize) {
        LogLine("Unable to seek to chunk start");
        return false;
    }
    // Every entry must lie inside the file, or the table is refused and the walk of the segment
    // ends.
    if (static_cast<int64_t>(count) * 4 > fileSize - entriesOffset) {
        LogLine("Unable to read chunks");
        return false;
    }
    // A base offset beyond the file is only logged; it is then clipped to the file size.
    if (base > static_cast<uint64_t>(fileSize)) {
        LogLine("EvfDev::ScanSegments table at " + Th(offset) + " has base offset " +
                Th(static_cast<int64_t>(std::min<uint64_t>(base, INT64_MAX))) + " beyond its file");
    }
    EvfTable t;
    t.Handle = SegmentHandle;
    t.EntriesOffset = entriesOffset;
    t.BaseOffset = static_cast<int64_t>(std::min<uint64_t>(base, static_cast<uint64_t>(fileSize)));
    t.SectionOffset = offset;
    t.EntryBytes = static_cast<int64_t>(count) * 4;
    t.EntryCount = count;
    // Tables get consecutive chunk numbers in walk order. Tables of 1,000 and 800 entries get
    // FirstChunk 0 and 1,000, leaving ChunkCount at 1,800.
    t.FirstChunk = ChunkCount;
    Tables.push_back(t);
    ChunkCount += count;
    TableCount = static_cast<int64_t>(Tables.size());
    return true;
}

bool EvfDev::ReadUnmirroredTable(const std::string& name, int64_t offset, const std::string& why) {
    Log::Warning("The table section at offset " + Th(offset) + " of " + name + " is damaged (" + why +
                 ") and has no mirror: its chunks are read as it gives them");
    return ReadTable(offset);
}

// Searches byte by byte after a damaged descriptor for a known type name, zero-padded to 16 bytes,
// whose 72-byte Adler-32 matches. It returns that offset and sets type, or returns -1.
int64_t EvfDev::NextIntactSection(int32_t handle, int64_t from, int64_t fileSize, std::string& type) {
    static const char* const kTypes[] = {"header2", "header", "volume", "disk", "data", "sectors", "table2",
                                         "table", "next", "done", "digest", "hash", "error2", "session", "ltree"};
    // A table and its mirror lie close together; a damaged descriptor far
    // from any intact one is not searched for across the whole file.
    constexpr int64_t kSearch = 64 << 20;
    constexpr int64_t kWindow = 1 << 20;
    std::vector<uint8_t> buf(static_cast<std::size_t>(kWindow + kSectionHeaderSize));
    const int64_t end = std::min(fileSize, from + kSearch);
    // Windows of 1 MiB are read with 76 extra bytes, so a descriptor that straddles a window
    // boundary is still tested whole. Every start position from + 1 up to end - 76 is tried.
    for (int64_t at = from + 1; at + kSectionHeaderSize <= end; at += kWindow) {
        const int64_t want = std::min<int64_t>(kWindow + kSectionHeaderSize, end - at);
        const int64_t got = Files.ReadAt(handle, buf.data(), want, at);
        // A short read ends the search as if nothing was found.
        if (got < kSectionHeaderSize) return -1;
        for (int64_t i = 0; i + kSectionHeaderSize <= got && i < kWindow; ++i) {
            const uint8_t* h = buf.data() + i;
            // Quick filter: every known type starts with a lowercase letter.
            if (h[0] < 'a' || h[0] > 'z') continue;
            for (const char* t : kTypes) {
                const std::size_t n = std::strlen(t);
                if (std::memcmp(h, t, n) != 0 || std::any_of(h + n, h + 16, [](uint8_t b) { return b != 0; }))
                    continue;
                // Name and padding matched but the checksum did not. No other type can match at
                // the same spot, so the search moves to the next byte.
                if (Adler32(h, 72, 1) != EvfLe32(h + 72)) break;
                type = t;
                return at + i;
            }
        }
    }
    return -1;
}

// Returns an empty string for a table that passes every check, and otherwise the reason it fails.
std::string EvfDev::TableDamage(int64_t offset, int64_t sectionSize) {
    // The table data: entry count, base offset and the header's checksum
    // (Adler-32 of its first 20 bytes), the entries, and, where the section
    // has room for it, the entries' checksum right after them.
    uint8_t th[24];
    if (Files.ReadAt(SegmentHandle, th, 24, offset + kSectionHeaderSize) != 24) return "its header cannot be read";
    // Adler-32 of the table header's first 20 bytes, stored at 20.
    if (Adler32(th, 20, 1) != EvfLe32(th + 20)) return "its header fails its checksum";
    const int64_t count = EvfLe32(th);
    const int64_t fileSize = Files.FileSize(SegmentHandle);
    const int64_t entriesOffset = offset + 100;
    // The entries must fit in the file before they are read.
    if (count * 4 > fileSize - entriesOffset) return "its " + Th(count) + " entries run past the end of its file";
    // Four extra bytes hold the entries' checksum when the section has room for it.
    std::vector<uint8_t> entries(static_cast<std::size_t>(count) * 4 + 4);
    // The checksum is read only when the section is long enough for 100 bytes, the entries and 4
    // more.
    const int64_t room = sectionSize >= 100 + count * 4 + 4 ? 4 : 0;
    if (Files.ReadAt(SegmentHandle, entries.data(), count * 4 + room, entriesOffset) != count * 4 + room)
        return "its entries cannot be read";
    // Layouts that keep the chunks in the table section itself, right after
    // the entries, have no checksum there.
    const uint64_t base = Le64(th + 8);
    // The top bit of an entry flags a compressed chunk, so it is masked off to get the offset.
    const uint64_t firstChunk = count > 0 ? base + (EvfLe32(entries.data()) & 0x7FFFFFFF) : 0;
    const bool chunksInside = count > 0 && firstChunk >= static_cast<uint64_t>(entriesOffset) &&
                              firstChunk < static_cast<uint64_t>(offset + sectionSize);
    if (room > 0 && !chunksInside && Adler32(entries.data(), count * 4, 1) != EvfLe32(entries.data() + count * 4))
        return "its entries fail their checksum";
    uint32_t previous = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t at = EvfLe32(entries.data() + i * 4) & 0x7FFFFFFF;
        // Offsets must rise strictly and point inside the file. With base 0 and entries 100, 200
        // and 150, entry 2 fails.
        if (base + at >= static_cast<uint64_t>(fileSize) || (i > 0 && at <= previous))
            return "its entry " + Th(i) + " gives the offset " + Th(static_cast<int64_t>(at)) +
                   ", out of order or outside its file";
        previous = at;
    }
    return {};
}

// Logs the error ranges. A count that cannot be read is not fatal; entries that start beyond the
// file end the walk.
bool EvfDev::ReadErrorSection(int64_t offset, int64_t sectionSize) {
    LogLine("Error segment recorded at offset " + Th(offset) + "  Error offset = " +
            Th(static_cast<int64_t>(std::min<uint64_t>(ChunkCount * std::max<int64_t>(ChunkSize, 0), INT64_MAX))));
    uint8_t c[4];
    // The count sits at the start of the section data.
    if (Files.ReadAt(SegmentHandle, c, 4, offset + kSectionHeaderSize) != 4) return true;
    const int64_t entries = offset + 596;
    const int64_t fileSize = Files.FileSize(SegmentHandle);
    if (entries > fileSize) {
        LogLine("Unable to seek in image");
        return false;
    }
    // Only the entries that lie inside both the section and the file.
    int64_t room = std::min(fileSize, offset + sectionSize) - entries;
    // Each entry is 8 bytes: a start sector and a sector count. The stored count is cut to what
    // fits in the section and the file: with 40 bytes of room and a count of 10, 5 entries are
    // logged.
    int64_t count = std::min<int64_t>(EvfLe32(c), std::max<int64_t>(room, 0) / 8);
    std::vector<uint8_t> buf(static_cast<std::size_t>(count) * 8);
    // A short read cuts the count again to the whole entries that arrived.
    count = std::max<int64_t>(Files.ReadAt(SegmentHandle, buf.data(), count * 8, entries), 0) / 8;
    for (int64_t i = 0; i < count; ++i) {
        LogLine("   Start Sector=" + std::to_string(EvfLe32(&buf[i * 8])) + ", Sectors=" +
                std::to_string(EvfLe32(&buf[i * 8 + 4])));
    }
    return true;
}

// A hash section gives 16 bytes of MD5. A digest section gives the same MD5 followed by 20 bytes
// of SHA1. A short read leaves the earlier values unchanged.
void EvfDev::ReadHashSection(int64_t offset, bool digest) {
    uint8_t d[36];
    const int64_t want = digest ? 36 : 16;
    if (Files.ReadAt(SegmentHandle, d, want, offset + kSectionHeaderSize) != want) return;
    Md5Text = BytesToHex(d, 16);
    Info.push_back("MD5 = " + Md5Text);
    if (digest) {
        Sha1Text = BytesToHex(d + 16, 20);
        Info.push_back("SHA1 = " + Sha1Text);
    }
}

std::string EvfDev::InflateHeaderSection(int64_t dataOffset, int64_t dataLength) {
    const int64_t fileSize = Files.FileSize(SegmentHandle);
    // Refuses a length of zero or less, one above the cap, or one running past the file, returning
    // empty text.
    if (dataLength <= 0 || dataLength > kMaxHeaderData || dataOffset > fileSize - dataLength) return {};
    std::vector<uint8_t> packed(static_cast<std::size_t>(dataLength));
    if (Files.ReadAt(SegmentHandle, packed.data(), dataLength, dataOffset) != dataLength) return {};

    // One zlib stream; the text is far smaller than the cap.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return {};
    std::vector<uint8_t> text;
    const std::size_t cap = static_cast<std::size_t>(kMaxHeaderData);
    // The output starts at about three times the input plus 1,024 bytes and doubles when full,
    // never past the cap.
    text.resize(std::min<std::size_t>(cap, static_cast<std::size_t>(dataLength) * 3 + 1024));
    zs.next_in = packed.data();
    zs.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    std::size_t produced = 0;
    while (rc == Z_OK) {
        if (produced == text.size()) {
            // Output that reaches the cap without the stream's end leaves rc short of
            // Z_STREAM_END, so empty text is returned.
            if (text.size() >= cap) break;
            text.resize(std::min(cap, text.size() * 2));
        }
        zs.next_out = text.data() + produced;
        zs.avail_out = static_cast<uInt>(text.size() - produced);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced = text.size() - zs.avail_out;
        // Z_BUF_ERROR with a full output only means more room is needed, so the loop grows the
        // buffer. With room left, it means the input ran out before the stream's end, and the text
        // is refused.
        if (rc == Z_BUF_ERROR && zs.avail_out == 0) rc = Z_OK;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return {};
    return std::string(reinterpret_cast<const char*>(text.data()), produced);
}

void EvfDev::ParseHeaderSection(const std::string& text) {
    // Parsing stops once a text yields a first entry with a value. Until then each header text is
    // parsed, and its info lines are appended.
    if (HeaderParsed || text.empty()) return;
    std::vector<EvfHeaderEntry> entries =
        ParseEvfHeaderText(DecodeEvfHeaderText(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    HeaderParsed = !entries.empty() && !entries.front().Value.empty();
    for (auto& line : EvfHeaderInfoLines(entries)) Info.push_back(std::move(line));
}

// The end of the last chunk of each table of one segment file: where the
// section that holds the chunk ends (the data section before the table, or,
// in older layouts, the table section itself).
void EvfDev::FinishSegmentTables(int32_t handle, std::size_t firstTable, const std::vector<Section>& sections) {
    // For each of this segment's tables, the last entry gives its chunk's file offset. The section
    // holding that chunk past its descriptor supplies the end; if none does, the file end is used.
    // With a data section spanning 1,000 to 50,000 and a last chunk at 40,000, the end is 50,000
    // and the chunk's stored size is 10,000.
    const int64_t fileSize = Files.FileSize(handle);
    for (std::size_t i = firstTable; i < Tables.size(); ++i) {
        EvfTable& t = Tables[i];
        // Empty tables and unreadable last entries keep the table's own offset as the end.
        t.LastChunkEnd = t.SectionOffset;
        if (t.EntryCount == 0) continue;
        uint8_t e[4];
        if (Files.ReadAt(handle, e, 4, t.EntriesOffset + t.EntryBytes - 4) != 4) continue;
        const int64_t chunk = t.BaseOffset + (EvfLe32(e) & 0x7FFFFFFF);
        int64_t end = fileSize;
        for (const Section& s : sections) {
            if (chunk >= s.Offset + kSectionHeaderSize && chunk < s.End) {
                end = s.End;
                break;
            }
        }
        // When the table follows the chunk, as in older layouts where the chunks sit before it,
        // the end is capped at the table's offset.
        if (t.SectionOffset > chunk) end = std::min(end, t.SectionOffset);
        t.LastChunkEnd = end;
    }
}

// ---------------------------------------------------------------------------
// Chunk look-up
// ---------------------------------------------------------------------------

int32_t EvfDev::FindTable(uint64_t chunk) { return FindEvfTable(Tables, chunk, LastTable); }

// Keeps the decoded entries of a single table. A second request for the same table reuses them
// without reading.
bool EvfDev::LoadEntries(int32_t tableIndex) {
    const EvfTable& t = Tables[tableIndex];
    if (LastTable == tableIndex && LoadedFirstChunk == static_cast<int64_t>(t.FirstChunk) &&
        Entries.size() == t.EntryCount)
        return true;
    // Invalidated before reading, so a failed read never leaves a partly filled buffer marked as
    // loaded.
    LoadedFirstChunk = -1;
    Entries.resize(t.EntryCount);
    int64_t got = Files.ReadAt(t.Handle, Entries.data(), t.EntryBytes, t.EntriesOffset);
    if (got != t.EntryBytes) return false;
    // Each raw little-endian word is turned into a host value in place.
    for (auto& e : Entries) e = EvfLe32(reinterpret_cast<const uint8_t*>(&e));
    LastTable = tableIndex;
    LoadedFirstChunk = static_cast<int64_t>(t.FirstChunk);
    return true;
}

bool EvfDev::LocateChunk(int64_t offset, int32_t& handle, int64_t& fileOffset, int64_t& storedSize,
                         bool& compressed) {
    if (offset < 0 || ChunkSize <= 0) return false;
    // Chunk number and table: offset 70,000 with ChunkSize 32,768 is chunk 2.
    const uint64_t chunk = static_cast<uint64_t>(offset) / static_cast<uint64_t>(ChunkSize);
    const int32_t i = FindTable(chunk);
    if (i < 0) return false;
    if (!LoadEntries(i)) {
        LogLine("Unable to read chunks");
        return false;
    }
    const EvfTable& t = Tables[i];
    const uint32_t k = static_cast<uint32_t>(chunk - t.FirstChunk);
    const uint32_t e = Entries[k];
    handle = t.Handle;
    fileOffset = t.BaseOffset + (e & 0x7FFFFFFF);
    compressed = (e >> 31) != 0;
    // The stored size is the gap to the next entry's offset, so entries 0x100 and 0x80008100 give
    // 0x8100 - 0x100 = 0x8000 bytes once the flag bit is masked. The last entry runs to the
    // table's LastChunkEnd.
    if (k + 1 < t.EntryCount)
        storedSize = static_cast<uint32_t>((Entries[k + 1] & 0x7FFFFFFF) - (e & 0x7FFFFFFF));
    else
        storedSize = t.LastChunkEnd - fileOffset;
    return true;
}

bool EvfDev::EnsureBuffers() {
    if (ChunkSize <= 0) return false;
    // codec_ exists only after every buffer was made, so it marks the buffers as ready.
    if (codec_) return codec_->Ready();
    try {
        // Buffers are made once, at the first read, and never cleared: every
        // read writes before it copies.
        codec_ = std::make_unique<EvfChunkCodec>(ChunkSize);
        verifyChunk_.reset(new uint8_t[static_cast<std::size_t>(ChunkSize)]);
        int slots = std::clamp(kCacheBytes / ChunkSize, 1, kMaxCacheSlots);
        cache_.clear();
        cache_.resize(static_cast<std::size_t>(slots));
        for (auto& c : cache_) c.Data.reset(new uint8_t[static_cast<std::size_t>(ChunkSize)]);
    } catch (const std::bad_alloc&) {
        Log::Error("Unable to reallocate rabuf");
        codec_.reset();
        verifyChunk_.reset();
        cache_.clear();
        return false;
    }
    return codec_->Ready();
}

// Entries must be the loaded table's (LoadEntries(tableIndex) first). The last entry passes 0 as
// its next entry.
EvfChunkPlace EvfDev::Place(int32_t tableIndex, uint32_t k) const {
    const EvfTable& t = Tables[tableIndex];
    return PlaceEvfChunk(t, k, Entries[k], k + 1 < t.EntryCount ? Entries[k + 1] : 0);
}

void EvfDev::ReportDamage(uint64_t chunk, int32_t handle, int64_t fileOffset, const std::string& reason) {
    // damaged_ ensures each chunk is counted and logged once, however often it is read.
    if (!damaged_.insert(chunk).second) return;
    ++DamagedChunks;
    // Reasons that differ only in their numbers (offsets, sizes) are one.
    std::string key;
    // Removing digits and commas makes "stored size 40000 exceeds 32772" and "stored size 50000
    // exceeds 32772" one key.
    for (const char c : reason)
        if ((c < '0' || c > '9') && c != ',') key += c;
    // An adjacent chunk of the same file with the same key extends the current run. Anything else
    // logs the current run and starts a new one.
    if (damageRun_ && chunk == damageRun_->Last + 1 && handle == damageRun_->Handle && key == damageRun_->Key) {
        damageRun_->Last = chunk;
        return;
    }
    FlushDamage();
    damageRun_ = DamageRun{chunk, chunk, handle, fileOffset, reason, std::move(key)};
}

void EvfDev::FlushDamage() {
    if (!damageRun_) return;
    // The run is taken out before logging, so a nested FlushDamage finds nothing to log twice.
    const DamageRun r = std::move(*damageRun_);
    damageRun_.reset();
    const int64_t media = static_cast<int64_t>(r.First) * ChunkSize;
    // The run's media range is clipped at Size. Chunks 10 to 12 of 32,768 bytes start at 327,680
    // and span 98,304 bytes unless the medium ends sooner.
    const int64_t length =
        std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(r.Last - r.First + 1) * ChunkSize, Size - media));
    const std::string chunks = r.First == r.Last ? "chunk " + Th(static_cast<int64_t>(r.First))
                                                 : "chunks " + Th(static_cast<int64_t>(r.First)) + " to " +
                                                       Th(static_cast<int64_t>(r.Last));
    const std::string where = r.Handle >= 0 ? Files.Name(r.Handle) + " offset " + Th(r.FileOffset)
                                            : std::string("no segment file");
    Log::Error("The EWF set's " + chunks + " at media offset " + Th(media) + " len " + Th(length) +
               " zero-filled (" + where + "): " + r.Reason);
}

// Returns the slot already holding the chunk, or the slot used longest ago, reset with Chunk =
// UINT64_MAX so the caller fills it. EnsureBuffers makes at least one slot.
EvfDev::CacheSlot* EvfDev::CachedChunk(uint64_t chunk) {
    CacheSlot* victim = &cache_[0];
    for (auto& c : cache_) {
        if (c.Chunk == chunk) {
            c.LastUse = ++cacheClock_;
            return &c;
        }
        if (c.LastUse < victim->LastUse) victim = &c;
    }
    victim->Chunk = UINT64_MAX;
    victim->Result = EvfMediaChunk{};
    victim->LastUse = ++cacheClock_;
    return victim;
}

void EvfDev::CopyChunk(uint64_t chunk, int64_t within, uint8_t* dst, int64_t n) {
    // Chunks past the tables in a set whose tail is missing read as zeros without reporting;
    // KeepVolumeSize counted them at open.
    if (MissingFrom >= 0 && chunk >= ChunkCount) {
        // The cut-off tail: logged and counted when the set was opened.
        std::memset(dst, 0, static_cast<std::size_t>(n));
        return;
    }
    const int32_t ti = FindTable(chunk);
    // Without a table or its entries, a NoTable or NoEntries result goes to DeliverChunk with no
    // data, which zero-fills and reports it.
    if (ti < 0 || !LoadEntries(ti)) {
        EvfMediaChunk r;
        r.What = ti < 0 ? EvfMediaChunk::Kind::NoTable : EvfMediaChunk::Kind::NoEntries;
        if (ti >= 0) {
            r.Handle = Tables[ti].Handle;
            r.FileOffset = Tables[ti].EntriesOffset;
            r.Reason = "Unable to read chunks" + FileProblem(Files, r.Handle);
        }
        DeliverChunk(chunk, r, nullptr, within, dst, n);
        return;
    }
    const EvfTable& t = Tables[ti];
    const uint32_t k = static_cast<uint32_t>(chunk - t.FirstChunk);
    if (t.Foreign) {
        std::memset(dst, 0, static_cast<std::size_t>(n));
        ReportDamage(chunk, t.Handle, t.BaseOffset + (Entries[k] & 0x7FFFFFFF), kEvfForeignChunk);
        return;
    }
    const bool compressed = (Entries[k] >> 31) != 0;
    int64_t fileOffset = t.BaseOffset + (Entries[k] & 0x7FFFFFFF);
    std::string reason;

    // An uncompressed chunk is stored with a 4-byte checksum after its data, so data = stored - 4.
    if (!compressed) {
        LastCompressed = false;
        const bool last = k + 1 >= t.EntryCount;
        int64_t stored = last ? t.LastChunkEnd - fileOffset
                              : static_cast<int64_t>(static_cast<uint32_t>((Entries[k + 1] & 0x7FFFFFFF) -
                                                                           (Entries[k] & 0x7FFFFFFF)));
        // The last chunk's end comes from its section's end, which may be farther away, so its
        // stored size is capped at ChunkSize + 4: 32,772 gives 32,768 data bytes.
        if (last) stored = std::min<int64_t>(stored, static_cast<int64_t>(ChunkSize) + 4);
        const int64_t data = stored - 4;
        if (stored > static_cast<int64_t>(ChunkSize) + 4 || data <= 0) {
            std::memset(dst, 0, static_cast<std::size_t>(n));
            ReportDamage(chunk, t.Handle, fileOffset,
                         "stored size " + Th(stored) + (data <= 0 ? " too small" : " exceeds " + Th(ChunkSize + 4)));
            return;
        }
        // A whole chunk read with verification on is decoded straight into dst; DeliverChunk then
        // sees data == dst and skips the copy.
        if (VerifyChunks && within == 0 && n == data) {
            // The whole chunk goes straight into the caller's buffer.
            EvfMediaChunk r;
            codec_->DecodeMedia(Files, Place(ti, k), true, dst, r);
            DeliverChunk(chunk, r, dst, 0, dst, n);
            return;
        }
        // Without verification the requested part is read raw from the file, and whatever is not
        // read is zero-filled and reported.
        if (!VerifyChunks) {
            // Bytes past the chunk's data are not read: data 32,768, within 32,000 and n 1,000
            // give want 768.
            const int64_t want = std::clamp<int64_t>(data - within, 0, n);
            int64_t have = want > 0 ? Files.ReadAt(t.Handle, dst, want, fileOffset + within) : 0;
            if (have < 0) {
                reason = "Unable to seek to uncompressed chunk start" + FileProblem(Files, t.Handle);
                have = 0;
            } else if (have < n) {
                reason = "Unable to read uncompressed chunk" + FileProblem(Files, t.Handle);
            }
            if (have < n) {
                std::memset(dst + have, 0, static_cast<std::size_t>(n - have));
                ReportDamage(chunk, t.Handle, fileOffset, reason);
            }
            return;
        }
    }

    // Part of a chunk, or a compressed one: the chunk is read whole (and
    // inflated) once, checked, and kept for the reads that follow.
    CacheSlot* slot = CachedChunk(chunk);
    if (slot->Chunk != chunk) {
        // The slot claims no chunk while decoding, so a decode that throws leaves no slot matching
        // the chunk.
        slot->Chunk = UINT64_MAX;
        codec_->DecodeMedia(Files, Place(ti, k), VerifyChunks, slot->Data.get(), slot->Result);
        slot->Chunk = chunk;
    }
    DeliverChunk(chunk, slot->Result, slot->Data.get(), within, dst, n);
}

void EvfDev::DeliverChunk(uint64_t chunk, const EvfMediaChunk& r, const uint8_t* data, int64_t within, uint8_t* dst,
                          int64_t n) {
    // Anything but a successful read fills dst with zeros and reports the chunk, with no data
    // copied.
    if (r.What != EvfMediaChunk::Kind::Read) {
        std::memset(dst, 0, static_cast<std::size_t>(n));
        if (r.What == EvfMediaChunk::Kind::NoTable)
            ReportDamage(chunk, -1, -1, "no chunk table holds the chunk");
        else
            ReportDamage(chunk, r.Handle, r.FileOffset, r.Reason.empty() ? "Unable to read chunks" : r.Reason);
        return;
    }
    LastCompressed = r.Compressed;
    if (r.Compressed) CompressedSeen = true;
    // These flags only get set here. ReadAbs and Verify reset ChecksumFailed at their start.
    if (r.ChecksumBad) ChecksumFailed = true;
    // Copies what the chunk holds from within on and zero-fills the rest: with Length 10,000,
    // within 9,000 and n 2,000, 1,000 bytes are copied and 1,000 zeroed.
    const int64_t have = std::clamp<int64_t>(r.Length - within, 0, n);
    if (have > 0 && data + within != dst) std::memcpy(dst, data + within, static_cast<std::size_t>(have));
    if (have < n) {
        std::memset(dst + have, 0, static_cast<std::size_t>(n - have));
        ReportDamage(chunk, r.Handle, r.FileOffset,
                     r.Reason.empty() ? "chunk holds " + Th(r.Length) + " bytes, short of " + Th(within + n)
                                      : r.Reason);
    }
}

// ---------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------

int32_t EvfDev::ReadRange(int64_t offset, uint8_t* buffer, int64_t wanted) {
    // Splits the read at chunk edges. With ChunkSize 32,768, offset 40,000 and wanted 30,000,
    // chunk 1 gives 25,536 bytes from within 7,232, then chunk 2 gives 4,464.
    const uint64_t c = static_cast<uint64_t>(ChunkSize);
    // NoteRead runs first, so the read-ahead is started, moved or stopped before any chunk of this
    // read is taken.
    NoteRead(static_cast<uint64_t>(offset) / c, static_cast<uint64_t>(offset + wanted - 1) / c, wanted);
    int64_t done = 0;
    while (done < wanted) {
        const int64_t pos = offset + done;
        const uint64_t chunk = static_cast<uint64_t>(pos) / c;
        const int64_t within = pos % ChunkSize;
        const int64_t take = std::min<int64_t>(ChunkSize - within, wanted - done);
        const EvfReadAhead::Chunk* ready = readAhead_ ? readAhead_->Get(chunk) : nullptr;
        if (ready) {
            DeliverChunk(chunk, ready->Media, ready->Data, within, buffer + done, take);
        } else {
            // A failed read-ahead is stopped and never started again, so every later read runs on
            // this thread.
            if (readAhead_ && readAhead_->Failed()) {
                Log::Error("Reading the EWF set ahead stopped (" + readAhead_->FailureText() +
                           "); reading on one thread");
                StopReadAhead();
                readAheadBroken_ = true;
            }
            CopyChunk(chunk, within, buffer + done, take);
        }
        done += take;
    }
    // A run of damage is logged once the reads have gone past it; a read
    // that ends on its last chunk may be followed by one that extends it.
    if (damageRun_ && static_cast<uint64_t>(offset + wanted - 1) / c != damageRun_->Last) FlushDamage();
    return static_cast<int32_t>(done);
}

// A read is forward when it starts in or right after the chunks of the read
// before it (carving's blocks overlap by a page; copying reads end to end).
// A run of kForwardRuns forward reads of kStreamRead bytes or more starts the
// read-ahead; any other read stops it, so random reads (pages, records) keep
// the one-thread path and its cache.
void EvfDev::NoteRead(uint64_t first, uint64_t last, int64_t length) {
    // With the last read on chunks 5 to 7, a read starting at chunk 8 is forward and one starting
    // at chunk 3 is not.
    constexpr int64_t kStreamRead = 32 * 1024;
    constexpr int32_t kForwardRuns = 3;
    const bool forward = haveLastRead_ && first >= lastFirst_ && first <= lastEnd_ + 1;
    if (!forward) {
        forwardReads_ = 0;
        if (readAhead_) StopReadAhead();
    }
    if (length >= kStreamRead) ++forwardReads_;
    haveLastRead_ = true;
    lastFirst_ = first;
    lastEnd_ = last;
    if (readAhead_) {
        // A running read-ahead is moved to the new first chunk. If it cannot move, it is stopped.
        if (!readAhead_->Begin(first)) StopReadAhead();
        return;
    }
    // SequentialReads starts the read-ahead without waiting for the run of forward reads.
    if (readAheadBroken_ || (!SequentialReads && forwardReads_ < kForwardRuns) || first >= ChunkCount) return;
    readAhead_ = StartReadAhead(EvfReadAhead::Mode::Media, first);
}

std::unique_ptr<EvfReadAhead> EvfDev::StartReadAhead(EvfReadAhead::Mode mode, uint64_t first) {
    // Read-ahead needs workers, verification on, a chunk size and a chunk left to read.
    if (ReadWorkers <= 0 || !VerifyChunks || ChunkSize <= 0 || first >= ChunkCount) return nullptr;
    EvfReadAhead::Setup setup;
    setup.Plan = PlanEvfReadAhead(ReadWorkers, ChunkSize);
    if (setup.Plan.Workers <= 0) return nullptr;
    // Tables and Files are passed by pointer, so the read-ahead must be stopped before either
    // changes or is closed.
    setup.Tables = &Tables;
    setup.Files = &Files;
    setup.ChunkSize = ChunkSize;
    setup.First = first;
    setup.End = ChunkCount;
    setup.What = mode;
    setup.VerifyChunks = VerifyChunks;
    setup.VolumeBytes = VolumeBytes();
    try {
        return std::make_unique<EvfReadAhead>(std::move(setup));
    } catch (const std::exception& e) {
        Log::Error(std::string("EvfDev the read-ahead cannot start (") + e.what() + "); reading on one thread");
        // A failed start is not retried on later reads.
        readAheadBroken_ = true;
        return nullptr;
    }
}

void EvfDev::StopReadAhead() { readAhead_.reset(); }

int32_t EvfDev::ReadAbs(int64_t offset, void* buffer, int32_t length) {
    if (offset < 0) {
        Log::Error("A read before the start of the EWF image was refused");
        return 0;
    }
    // Past-end refusals are logged 100 times, then once more with a closing note, then silently;
    // the counter stops at 101.
    if (offset > Size) {
        if (BeyondEndCount < 100) {
            Log::Error("A read past the end of the EWF image was refused: " + Th(offset) + " / " + Th(Size));
        } else if (BeyondEndCount == 100) {
            Log::Error("A read past the end of the EWF image was refused; no more such messages: " + Th(offset) +
                       " / " + Th(Size));
        }
        if (BeyondEndCount <= 100) ++BeyondEndCount;
        return 0;
    }
    if (length <= 0 || buffer == nullptr) return 0;
    const int64_t wanted = std::min<int64_t>(length, Size - offset);  // offset <= Size here
    if (wanted <= 0) return 0;
    // Reset per read, so ChecksumFailed reports only this read's chunks.
    ChecksumFailed = false;
    try {
        if (!EnsureBuffers()) return 0;
        // The result fits in int32 because wanted never exceeds length.
        return ReadRange(offset, static_cast<uint8_t*>(buffer), wanted);
    } catch (const std::exception& e) {
        Log::Exception("ReadAbs", e);
        return 0;
    }
}

// Refuses the same reads as ReadAbs but logs every past-end refusal, and leaves ChecksumFailed as
// it was.
int32_t EvfDev::ReadAbsNoMemcpy(int64_t offset, void* buffer, int32_t length) {
    if (offset < 0) {
        Log::Error("A read before the start of the EWF image was refused");
        return 0;
    }
    if (offset > Size) {
        Log::Error("A read past the end of the EWF image was refused");
        return 0;
    }
    if (length <= 0 || buffer == nullptr) return 0;
    const int64_t wanted = std::min<int64_t>(length, Size - offset);  // offset <= Size here
    if (wanted <= 0) return 0;
    try {
        if (!EnsureBuffers()) return 0;
        return ReadRange(offset, static_cast<uint8_t*>(buffer), wanted);
    } catch (const std::exception& e) {
        Log::Exception("ReadAbsNoMemcpy", e);
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Verification
// ---------------------------------------------------------------------------

int64_t EvfDev::VolumeBytes() const {
    // Like VolumeMediaSize, but the sector count is capped before multiplying instead of the
    // result saturating.
    return static_cast<int64_t>(
        std::min<uint64_t>(VolumeSectors, INT64_MAX / std::max<uint32_t>(VolumeBytesPerSector, 1)) *
        VolumeBytesPerSector);
}

void EvfDev::DecodeVerifyChunk(uint64_t c, int64_t volumeBytes, EvfVerifyChunk& r) {
    const int32_t ti = FindTable(c);
    if (ti < 0 || !LoadEntries(ti)) {
        r = EvfVerifyChunk{};
        r.Unreadable = true;
        r.Reason = "Unable to read chunks" + (ti >= 0 ? FileProblem(Files, Tables[ti].Handle) : std::string());
        return;
    }
    const int64_t c64 = static_cast<int64_t>(std::min<uint64_t>(c, INT64_MAX));
    const int64_t start = c64 > INT64_MAX / ChunkSize ? INT64_MAX : c64 * ChunkSize;
    // The codec is given how many volume bytes remain from the chunk's start: a 100,000-byte
    // volume with chunk 3 of 32,768 bytes starts at 98,304, leaving 1,696.
    codec_->DecodeVerify(Files, Place(ti, static_cast<uint32_t>(c - Tables[ti].FirstChunk)), volumeBytes - start,
                         verifyChunk_.get(), r);
}

std::string EvfDev::Verify() {
    try {
        // Verification reads the set on its own; a read-ahead of earlier
        // reads is let go.
        StopReadAhead();
        FlushDamage();
        MD5Init(&Md5Context);
        int64_t hashed = 0;
        int32_t counter = 0;
        ChecksumFailed = false;
        // A set with no media verifies nothing: that is a failure, not the
        // digest of an empty medium.
        if (ChunkSize <= 0 || Tables.empty() || !EnsureBuffers()) {
            LogLine("EvfDev::Verify the set holds no chunks");
            return {};
        }
        const int64_t volumeBytes = VolumeBytes();
        // The workers inflate and check ahead; this thread hashes in chunk
        // order and logs what each chunk gave.
        std::unique_ptr<EvfReadAhead> ahead =
            readAheadBroken_ ? nullptr : StartReadAhead(EvfReadAhead::Mode::Verify, 0);
        // Slots are handed back every releaseStep chunks: a 64-slot ring gives Begin every 8
        // chunks.
        const uint64_t releaseStep = ahead ? std::max<uint64_t>(1, ahead->Slots() / 8) : 1;
        EvfVerifyChunk own;
        for (uint64_t c = 0; c < ChunkCount; ++c) {
            const EvfVerifyChunk* r = nullptr;
            if (ahead) {
                // The chunks before this one are hashed: their slots go back
                // to the workers, an eighth of the ring at a time.
                if (c % releaseStep == 0) ahead->Begin(c);
                // When the workers do not hold the chunk and have not failed, it is decoded on
                // this thread instead.
                if (const EvfReadAhead::Chunk* got = ahead->Get(c)) {
                    r = &got->Verify;
                } else if (ahead->Failed()) {
                    Log::Error("Reading the EWF set ahead for its verification stopped (" + ahead->FailureText() +
                               "); verifying on one thread");
                    ahead.reset();
                }
            }
            if (!r) {
                DecodeVerifyChunk(c, volumeBytes, own);
                r = &own;
            }
            // An unreadable chunk ends verification with no digest.
            if (r->Unreadable) {
                LogLine(r->Reason);
                if (r->Compressed) LogLine("Offset " + Th(r->FileOffset));
                Log::Error("The verification finds chunk " + Th(static_cast<int64_t>(c)) + " cannot be read (file offset " +
                           Th(r->FileOffset) + "): " + r->Reason + "; verification stops");
                return {};
            }
            LastCompressed = r->Compressed;
            if (r->Compressed) CompressedSeen = true;
            // A chunk that fails to inflate is still hashed as the codec left it, and it fails the
            // verification.
            if (r->InflateFailed) {
                LogLine(r->Reason);
                ChecksumFailed = true;
            }
            MD5Update(&Md5Context, r->Data, static_cast<uint32_t>(r->Length));
            hashed += r->Length;
            if (++counter == 1000) {
                // Progress every 1,000 chunks, with the hashed byte count split into low and high
                // 32-bit halves.
                Ui().SendMessage(WM_EVFVERIFYPROGRESS, hashed & 0xFFFFFFFF, hashed >> 32);
                counter = 0;
            }
            // A bad chunk checksum is counted only when the chunk inflated; an inflate failure was
            // already counted above.
            if (!r->InflateFailed && r->SumBad) {
                LogLine("Section fails CRC - " + Th(r->FileOffset) + " - " + Th(ChunkSize));
                LogLine("Section fails CRC - " + Th(r->FileOffset) + " - " + Th(ChunkSize));
                ChecksumFailed = true;
            }
        }
        ahead.reset();
        if (MissingFrom >= 0 && Size > MissingFrom) {
            // The digest covers the chunks the set holds; the cut-off tail
            // (whose size only the volume section claims) fails verification.
            LogLine("EvfDev::Verify media bytes " + Th(MissingFrom) + " to " + Th(Size) +
                    " are missing from the set");
            ChecksumFailed = true;
        }
        MD5Final(Digest.data(), &Md5Context);
        return DigestToHex(Digest.data());
    } catch (const std::exception& e) {
        Log::Exception("Verify", e);
        return {};
    }
}

}  // namespace vt
