#include "evidence/imagedev.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <limits>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/devices.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

constexpr int64_t kSector = 512;
// The error of a range whose segment file was replaced after it was opened.
constexpr int kReplacedFile = -1;

// The file name without its folder.
std::string BareFileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Position of the extension's dot, or npos when the last path component has
// no dot.
std::size_t ExtensionDot(const std::string& path) {
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos) return dot;
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && dot < slash) return std::string::npos;
    return dot;
}

// Calls each(entry, number) for every file of the split image path's set
// beside it (its stem, then a dot and a segment number).
template <typename Each>
void ForEachFileOfSet(const std::string& path, Each each) {
    namespace fs = std::filesystem;
    const auto dot = ExtensionDot(path);
    const std::string stem = BareFileName(dot == std::string::npos ? path : path.substr(0, dot));
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto d = name.find_last_of('.');
        if (d == std::string::npos || name.compare(0, d, stem) != 0 || d != stem.size()) continue;
        if (const auto n = ImageDev::SegmentNumber(name)) each(*it, *n);
    }
}

// The first file of the split image path's set numbered above number ("" when none).
std::string FirstSegmentAfter(const std::string& path, int64_t number) {
    std::string best;
    int64_t bestNumber = 0;
    ForEachFileOfSet(path, [&](const std::filesystem::directory_entry& e, int64_t n) {
        if (n > number && (best.empty() || n < bestNumber)) {
            best = e.path().string();
            bestNumber = n;
        }
    });
    return best;
}

// The bytes of the files of the split image path's set numbered above number.
int64_t BytesOfSegmentsAfter(const std::string& path, int64_t number) {
    int64_t bytes = 0;
    ForEachFileOfSet(path, [&](const std::filesystem::directory_entry& e, int64_t n) {
        std::error_code sizeError;
        const auto size = e.file_size(sizeError);
        if (n > number && !sizeError) bytes += static_cast<int64_t>(size);
    });
    return bytes;
}

}  // namespace

eFileOpenFailedImage::eFileOpenFailedImage(const std::string& fileName, const std::string& reason)
    : std::runtime_error("Unable to open file : " + fileName + " (" + reason + ")"),
      FileName(fileName) {}

ImageDev::ImageDev(const std::string& name, bool create, bool segmented, int32_t value) {
    Ready = false;
    CompressedSeen = false;
    Log::Send("ImageDev::ImageDev " + name + "     create=" + (create ? "true" : "false"));
    Name = name;
    Path = name;

    // Evidence is a regular file or a block device: a FIFO, socket or folder
    // is refused before anything waits on it.
    // Nothing is ever made or written through a source: create is refused.
    std::string refusal = create ? "not opened: an image is only ever read" : "";
    int fd = create ? -1 : OpenEvidenceReadOnly(name, &refusal);
    int err = create ? EINVAL : errno;
    if (fd < 0) {
        const bool refused = err == EINVAL && !refusal.empty();
        // The box keeps its fixed text; the log says what the file is.
        Log::Error("ImageDev file open failed, error=" + (refused ? name + " is " + refusal : SystemErrorText(err)));
        Ui().MessageBox("Unable to open file : " + BareFileName(name), "Error", MB_OK);
        return;
    }

    try {
        Log::Send("ImageDev file handle " + std::to_string(fd));
        SectorSize = 512;
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) throw std::system_error(errno, std::generic_category(), "size of " + name);
        ::lseek(fd, 0, SEEK_SET);
        Size = end;
        Log::Send("ImageDev filesize=" + std::to_string(Size));
        Sectors = Size / kSector;
        Segmented = segmented;
        CurrentSegment = 0;
        Segments.clear();
        Segments.push_back(ImageSegment{0, Size, 0, name, fd});
        if (struct stat st {}; ::fstat(fd, &st) == 0) {
            Segments[0].Identified = true;
            Segments[0].Device = st.st_dev;
            Segments[0].Inode = st.st_ino;
        }
        fd = -1;  // record 0 owns it now
        Handle = Segments[0].Handle;
        SegmentCount = 1;
        Value = value;
        NoteOpened(0);
        Ready = true;
    } catch (const std::exception& e) {
        if (fd >= 0) ::close(fd);
        Log::Exception("ImageDev ", e);
    }
}

ImageDev::~ImageDev() {
    ImageDev::CloseSegments();
}

// ---- naming of split images ----

std::optional<int64_t> ImageDev::SegmentNumber(const std::string& path) {
    const auto dot = ExtensionDot(path);
    if (dot == std::string::npos || dot + 1 == path.size()) return std::nullopt;
    int64_t v = 0;
    for (std::size_t i = dot + 1; i < path.size(); ++i) {
        const char c = path[i];
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v))
            return std::nullopt;
    }
    return v;
}

std::string ImageDev::SegmentPath(const std::string& path, int64_t number) {
    const auto dot = ExtensionDot(path);
    const std::string stem = dot == std::string::npos ? path : path.substr(0, dot);
    return stem + "." + IntToStrPadded(number, 3);
}

// ---- segment table ----

void ImageDev::AddSegment(const std::string& fileName, int64_t dataOffset, int64_t start,
                          int64_t end) {
    Segmented = true;
    if (!Segments.empty()) Segments.back().End = start - 1;
    // The record takes the open handle unless another record holds it
    // already (each descriptor is closed once); otherwise the file is
    // opened when first read.
    const bool held = std::any_of(Segments.begin(), Segments.end(),
                                  [this](const ImageSegment& s) { return s.Handle == Handle; });
    Segments.push_back(ImageSegment{start, end, dataOffset, fileName, held ? -1 : Handle});
    SegmentCount = static_cast<int32_t>(Segments.size());
    CurrentSegment = SegmentCount - 1;
    Size = end;
    Sectors = Size / kSector;
}

std::vector<std::string> ImageDev::SourceFiles() const {
    std::vector<std::string> files;
    for (const ImageSegment& s : Segments) files.push_back(s.FileName);
    if (files.empty() && !Name.empty()) files.push_back(Name);
    return files;
}

void ImageDev::OpenSegments() {
    if (!Ready || Segments.empty()) return;
    // Each file's length as found; the segments are placed once the set is
    // known, since the length they share is the one most of them have.
    std::vector<int64_t> lengths{Size - Segments[0].Start};
    try {
        const auto first = SegmentNumber(Path);
        if (!first) throw std::runtime_error("the extension of " + Path + " is not a segment number");
        int64_t number = *first;
        while (number < std::numeric_limits<int64_t>::max()) {
            ++number;
            const std::string candidate = SegmentPath(Path, number);
            struct stat st {};
            if (::stat(candidate.c_str(), &st) != 0) {
                if (errno == ENOENT || errno == ENOTDIR) {
                    // The set ends here, unless a later number exists: then
                    // the set has a gap, read up to it and said.
                    if (const std::string later = FirstSegmentAfter(Path, number); !later.empty()) {
                        MissingSegment = candidate;
                        BytesAfterGap = BytesOfSegmentsAfter(Path, number);
                        Log::Warning("The split image " + Path + ": segment " + candidate +
                                     " is missing (" + later + " follows it); the image is read up to the gap");
                    }
                    break;
                }
                throw eFileOpenFailedImage(candidate, SystemErrorText(errno));
            }
            // A follow-on file that exists but cannot be read ends the set
            // with an error: skipping it would shift every later byte.
            std::string refusal;
            const int fd = OpenEvidenceReadOnly(candidate, &refusal);
            if (fd < 0) throw eFileOpenFailedImage(candidate, refusal);
            const off_t length = ::lseek(fd, 0, SEEK_END);
            struct stat opened {};
            int64_t end = 0;
            if (length < 0 || ::fstat(fd, &opened) != 0 ||
                __builtin_add_overflow(Size, static_cast<int64_t>(length), &end)) {
                const int err = length < 0 ? errno : EOVERFLOW;
                ::close(fd);
                throw eFileOpenFailedImage(candidate, SystemErrorText(err));
            }
            ::lseek(fd, 0, SEEK_SET);
            // Placed end to end for now; LayOutSegments moves them.
            Handle = fd;
            AddSegment(candidate, 0, Size, end);
            ImageSegment& added = Segments.back();
            added.Handle = fd;
            added.Identified = true;
            added.Device = opened.st_dev;
            added.Inode = opened.st_ino;
            lengths.push_back(length);
            NoteOpened(SegmentCount - 1);
        }
    } catch (const std::exception& e) {
        Log::Exception("The split image " + Path + " cannot be opened whole:", e);
        Ready = false;
    }
    LayOutSegments(lengths);
}

void ImageDev::LayOutSegments(const std::vector<int64_t>& lengths) {
    const std::size_t n = lengths.size();
    if (n < 2 || n != Segments.size()) return;
    // The length most segments before the last share; on a tie the longest,
    // so a cut-short segment never sets the length for the others.
    std::map<int64_t, int64_t> votes;
    for (std::size_t i = 0; i + 1 < n; ++i) ++votes[lengths[i]];
    int64_t rule = 0, most = 0;
    for (const auto& [length, count] : votes) {
        if (count >= most) {
            rule = length;
            most = count;
        }
    }
    if (rule <= 0) {
        // Every segment before the last is empty: nothing to place them by.
        Log::Warning("The split image " + Path +
                     ": every segment before the last is empty; the segments are read end to end");
        MismatchedSegments = static_cast<int32_t>(n - 1);
        return;
    }
    SegmentLength = rule;
    int64_t start = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ImageSegment& seg = Segments[i];
        seg.Start = start;
        int64_t next = 0;
        if (i + 1 == n || __builtin_add_overflow(start, rule, &next)) {
            // The last segment keeps its own length.
            if (i + 1 < n || __builtin_add_overflow(start, lengths[i], &next)) {
                Log::Error("The split image " + Path + ": segment " + seg.FileName +
                           " lies past the largest offset; the set ends before it");
                Segments.resize(i);
                SegmentCount = static_cast<int32_t>(Segments.size());
                if (!Segments.empty()) ++Segments.back().End;  // the last record ends one past its bytes
                Ready = false;
                break;
            }
            seg.End = next;
            break;
        }
        seg.End = next - 1;
        if (lengths[i] < rule) {
            ++MismatchedSegments;
            shortSegments_.Add(start + lengths[i], next, [](int64_t, int64_t) {});
            Log::Warning("The split image " + Path + ": segment " + seg.FileName + " holds " +
                         std::to_string(lengths[i]) + " bytes, short of the segment length " + std::to_string(rule) +
                         "; evidence ofs=" + std::to_string(start + lengths[i]) +
                         " len=" + std::to_string(rule - lengths[i]) + " is read as zeros");
        } else if (lengths[i] > rule) {
            ++MismatchedSegments;
            Log::Warning("The split image " + Path + ": segment " + seg.FileName + " holds " +
                         std::to_string(lengths[i]) + " bytes, longer than the segment length " +
                         std::to_string(rule) + "; its last " + std::to_string(lengths[i] - rule) +
                         " bytes are not read (the next segment begins at evidence ofs=" + std::to_string(next) + ")");
        }
        start = next;
    }
    if (SegmentCount > 0) {
        Size = Segments.back().End;
        Sectors = Size / kSector;
    }
    CurrentSegment = 0;
    Handle = Segments.empty() ? -1 : Segments[0].Handle;
}

void ImageDev::CloseSegments() {
    for (auto& seg : Segments) {
        if (seg.Handle >= 0) ::close(seg.Handle);
        seg.Handle = -1;
    }
    Handle = -1;
    openOrder_.clear();
}

void ImageDev::NoteOpened(int32_t index) {
    openOrder_.push_back(index);
    while (openOrder_.size() > kMaxOpenSegments) {
        const int32_t victim = openOrder_.front();
        openOrder_.pop_front();
        if (victim == index) continue;
        auto& seg = Segments[static_cast<std::size_t>(victim)];
        if (seg.Handle >= 0) ::close(seg.Handle);
        seg.Handle = -1;
    }
}

int ImageDev::OpenSegmentFile(int32_t index) {
    auto& seg = Segments[static_cast<std::size_t>(index)];
    if (seg.Replaced) return -1;
    std::string refusal;
    const int fd = OpenEvidenceReadOnly(seg.FileName, &refusal);
    if (fd < 0) throw eFileOpenFailedImage(seg.FileName, refusal);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw eFileOpenFailedImage(seg.FileName, SystemErrorText(err));
    }
    if (!seg.Identified) {
        seg.Identified = true;
        seg.Device = st.st_dev;
        seg.Inode = st.st_ino;
    } else if (st.st_dev != seg.Device || st.st_ino != seg.Inode) {
        // Another file now has the segment's name: it is not the evidence.
        ::close(fd);
        seg.Replaced = true;
        Log::Error("ImageDev segment file " + seg.FileName +
                   " is no longer the file opened as that segment (another device or inode); evidence ofs=" +
                   std::to_string(seg.Start) + " len=" + std::to_string(SegmentLimit(index) - seg.Start) +
                   " is read as zeros");
        return -1;
    }
    seg.Handle = fd;
    NoteOpened(index);
    return fd;
}

// One past the last evidence offset the segment holds.
int64_t ImageDev::SegmentLimit(int32_t index) const {
    const auto& seg = Segments[static_cast<std::size_t>(index)];
    if (index == SegmentCount - 1 || seg.End == std::numeric_limits<int64_t>::max()) return seg.End;
    return seg.End + 1;
}

bool ImageDev::SelectSegment(int64_t offset) {
    if (Segments.empty()) return false;
    int32_t index = -1;
    if (CurrentSegment >= 0 && CurrentSegment < SegmentCount) {
        const auto& cur = Segments[static_cast<std::size_t>(CurrentSegment)];
        if (cur.Start <= offset && offset <= cur.End) index = CurrentSegment;
    }
    if (index < 0) {
        // Ends never decrease along the table: the first record ending at or
        // after the offset holds it.
        const auto it = std::lower_bound(Segments.begin(), Segments.end(), offset,
            [](const ImageSegment& s, int64_t o) { return s.End < o; });
        if (it == Segments.end()) return false;
        index = static_cast<int32_t>(it - Segments.begin());
    }
    auto& seg = Segments[static_cast<std::size_t>(index)];
    int64_t filePos = 0;
    if (__builtin_sub_overflow(offset, seg.Start, &filePos) ||
        __builtin_add_overflow(filePos, seg.DataOffset, &filePos) || filePos < 0)
        return false;
    if (seg.Handle < 0) OpenSegmentFile(index);
    CurrentSegment = index;
    Handle = seg.Handle;
    return true;
}

// ---- transfers ----

ssize_t ImageDev::ReadAt(int fd, void* buffer, std::size_t count, int64_t filePos) {
    return ::pread(fd, buffer, count, static_cast<off_t>(filePos));
}

int64_t ImageDev::ReadFully(int fd, uint8_t* out, int64_t count, int64_t filePos, int& error) {
    error = 0;
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ReadAt(fd, out + done, static_cast<std::size_t>(count - done), filePos + done);
        if (n > 0) {
            done += std::min<int64_t>(n, count - done);
        } else if (n == 0) {
            break;  // end of file
        } else if (errno != EINTR) {
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    return done;
}

void ImageDev::NoteBad(std::vector<BadRun>& runs, int64_t from, int64_t to, int error) {
    if (!runs.empty() && runs.back().To == from && runs.back().Error == error) {
        runs.back().To = to;
        return;
    }
    runs.push_back({from, to, error});
}

int64_t ImageDev::ReadPiece(int fd, uint8_t* out, int64_t count, int64_t filePos,
                            int64_t evidencePos, std::vector<BadRun>& runs) {
    int error = 0;
    int64_t done = ReadFully(fd, out, count, filePos, error);
    if (error == 0) return done;
    // The file failed part-way: go on sector by sector so that only the
    // sectors that cannot be read come back as zeros.
    while (done < count) {
        const int64_t here = filePos + done;
        const int64_t span = std::min(count - done, (here / kSector + 1) * kSector - here);
        const int64_t got = ReadFully(fd, out + done, span, here, error);
        if (error != 0) {
            std::memset(out + done + got, 0, static_cast<std::size_t>(span - got));
            NoteBad(runs, evidencePos + done + got, evidencePos + done + span, error);
            done += span;
            continue;
        }
        done += got;
        if (got < span) break;  // end of file
    }
    return done;
}

int32_t ImageDev::ReadAbs(int64_t offset, void* buffer, int32_t length) {
    if (!Ready) return 0;
    if (!SelectSegment(offset)) {
        LastError = 101;
        return 0;
    }
    if (length <= 0 || buffer == nullptr) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    std::vector<BadRun> runs;
    while (done < length) {
        const int64_t pos = offset + done;
        if (done > 0 && !SelectSegment(pos)) break;
        const auto& seg = Segments[static_cast<std::size_t>(CurrentSegment)];
        const int64_t want = std::min<int64_t>(length - done, SegmentLimit(CurrentSegment) - pos);
        if (want <= 0) break;  // at the end of the evidence
        if (Handle < 0) {
            // A segment whose name leads to another file: not the evidence.
            std::memset(out + done, 0, static_cast<std::size_t>(want));
            NoteBad(runs, pos, pos + want, kReplacedFile);
            done += want;
            continue;
        }
        const int64_t filePos = pos - seg.Start + seg.DataOffset;
        const int64_t got = ReadPiece(Handle, out + done, want, filePos, pos, runs);
        done += got;
        if (got < want) {
            if (CurrentSegment == SegmentCount - 1) {
                // The last file ends before the size it had when opened: the
                // source ends early, and what it no longer holds is not read.
                LastError = 102;
                if (EndedEarlyAt < 0 || pos + got < EndedEarlyAt) {
                    EndedEarlyAt = pos + got;
                    EndedEarlyFile = seg.FileName;
                    Log::Error("The file " + seg.FileName + " ended at evidence offset " + std::to_string(EndedEarlyAt) +
                               " while it was read, short of the " + std::to_string(Size) +
                               " bytes the source held when opened: the last " + std::to_string(EndedEarlyBytes()) +
                               " bytes are not read");
                }
                break;
            }
            // A segment file shorter than when it was measured: its missing
            // bytes become zeros so the next segment's bytes keep their place.
            std::memset(out + done, 0, static_cast<std::size_t>(want - got));
            NoteBad(runs, pos + got, pos + want, 0);
            done += want - got;
        }
    }
    if (!runs.empty()) {
        LastError = 102;
        ++ZeroFilledReads;
        // Each range is counted the first time it is met, and logged then
        // unless it is the lack of a short segment, told when the set was
        // opened.
        for (const BadRun& r : runs)
            ZeroFilledBytes += badRanges_.Add(r.From, r.To, [&](int64_t from, int64_t to) {
                if (r.Error == 0 && shortSegments_.Contains(from) && shortSegments_.Contains(to - 1)) return;
                Log::Error("Unreadable bytes of the image are read as zeros: offset " + std::to_string(from) +
                           " len=" + std::to_string(to - from) + " in read ofs=" + std::to_string(offset) +
                           " error=" + (r.Error == kReplacedFile ? std::string("segment file replaced since it was opened")
                                       : r.Error != 0 ? SystemErrorText(r.Error)
                                                      : std::string("segment file too short")));
            });
    }
    return static_cast<int32_t>(done);
}

int32_t ImageDev::WriteAbs(int64_t offset, const void* buffer, int32_t length) {
    if (!Ready) return 0;
    if (!SelectSegment(offset)) {
        LastError = 101;
        return 0;
    }
    if (length <= 0 || buffer == nullptr) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < length) {
        const int64_t pos = offset + done;
        if (done > 0 && !SelectSegment(pos)) break;
        const auto& seg = Segments[static_cast<std::size_t>(CurrentSegment)];
        // A segment before the last takes only its own bytes; the rest goes
        // to the next file, as reads find it. The last file may grow.
        int64_t want = length - done;
        if (CurrentSegment < SegmentCount - 1) want = std::min(want, SegmentLimit(CurrentSegment) - pos);
        const int64_t filePos = pos - seg.Start + seg.DataOffset;
        int64_t piece = 0;
        while (piece < want) {
            const ssize_t n = ::pwrite(Handle, in + done + piece, static_cast<std::size_t>(want - piece),
                                       static_cast<off_t>(filePos + piece));
            if (n > 0) piece += n;
            else if (n < 0 && errno == EINTR) continue;
            else break;
        }
        done += piece;
        if (piece < want) break;
    }
    if (done < length) {
        LastError = 104;
        return 0;
    }
    return length;
}

}  // namespace vt
