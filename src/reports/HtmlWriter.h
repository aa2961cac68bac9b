// The one HTML writer of the reports: the report file written front to back
// through a buffer of its own (a report is never held in memory, and a large
// one costs a write call per MiB, not per page of the file system), the escaping of
// every value that comes from a case, and the page frame (head and tail)
// that the case report and the timeline share.
//
// Two ways into the file:
//   Write(fragment)  a fixed fragment of the page, as it stands;
//   WriteText(line)  a line that carries case data: its values already went
//                    through HtmlEscape; LF+CR and CR+LF pairs become "<br>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "reports/PartFile.h"
#include "reports/ReportPictures.h"

namespace vt {

// The text with & < > " ' written as character references, so that a value
// from a case is shown as text wherever it stands (element content or a
// quoted attribute value). Nothing is cut: a NUL character and every byte that
// is not part of well-formed UTF-8 become U+FFFD.
std::string HtmlEscape(std::string_view text);
// The same, appended to out.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// "<br>" in place of every LF+CR pair, then of every CR+LF pair; a lone CR or
// LF stays. Appended to out.
void AppendLineBreaksToHtml(std::string& out, std::string_view text);

class HtmlWriter {
public:
    HtmlWriter() = default;
    ~HtmlWriter();
    HtmlWriter(const HtmlWriter&) = delete;
    HtmlWriter& operator=(const HtmlWriter&) = delete;

    // Creates the file's folder (with every missing parent) and a new file
    // in a private folder beside path (PartFile) that Close renames to path (an existing file is replaced
    // then, never written into); a page still open from before is dropped. False, with the reason in ErrorText(), when
    // it cannot be created; nothing is open then. With pictures, the page
    // gets its pictures folder (ReportPictures), made beside it in the same
    // private folder and put in place with it; the name it takes beside the
    // page must be free or an earlier report's folder of the program's. A
    // file at path is replaced only when it is an earlier report of the
    // program's, unchanged (ReportReplaceRefusal).
    bool Open(const std::string& path, bool withPictures = false);
    bool IsOpen() const { return fd_ >= 0; }
    // Flushes, closes and puts the file (and its pictures folder) in place.
    // False when any write of this file failed (a full disk, a removed
    // medium) or it could not be renamed: nothing is put in place then.
    bool Close();
    // The page's pictures folder; null when it was opened without one.
    ReportPictures* Pictures() { return pictures_.IsMade() ? &pictures_ : nullptr; }

    // A fixed fragment, byte for byte.
    void Write(std::string_view fragment);
    // A line with case data (values escaped by the caller): line-break pairs
    // become "<br>", everything else is written as it stands.
    void WriteText(std::string_view line);

    // True once a write failed; later writes are dropped.
    bool Failed() const { return failed_; }
    const std::string& Path() const { return path_; }
    const std::string& ErrorText() const { return error_; }
    // Bytes handed to the file so far.
    int64_t BytesWritten() const { return written_; }

private:
    void Abandon();
    // Hands the buffered bytes to the file; false (with the reason) when a
    // write fails.
    bool Drain();
    bool WriteOut(const char* data, std::size_t size);
    int fd_ = -1;
    std::string buffer_;
    PartFile part_;
    ReportPictures pictures_;
    std::string path_, error_;
    std::string scratch_;
    bool failed_ = false;
    int64_t written_ = 0;
};

// What the head of a report shows besides its fixed lines.
struct ReportHeadInfo {
    std::string Banner;     // the product and version line
    std::string DateText;   // when the report was made, local time
    std::string ZoneName;   // the case time zone's name
    bool DstAdjusted = false;
    // Why the case's imports are incomplete, as its history says: shown
    // right under the head, before any section.
    std::vector<std::string> ImportedInPart;
    // Damage the case's history says cost no row (a damaged index, pages a
    // transaction killed part way left unused): shown after it.
    std::vector<std::string> FoundWithoutLoss;
};

// The mark every report and timeline of the program's carries in its head.
// A report is put only where nothing is or over an earlier report the list of
// its folder proves the program's and unchanged (outputs::kReports): never
// over an examiner's file, nor over a report an examiner added to.
inline constexpr const char* kReportMark = "<meta name=\"generator\" content=\"Vantrelle report\" />";
// Whether the regular file at path (no link followed) carries kReportMark
// in its head.
bool IsProgramReport(const std::string& path);
// Whether the file at path carries the mark and the report list of its
// folder names it as the program left it: an earlier report that may be
// replaced.
bool IsProvenReport(const std::string& path);
// Why a report may not be written at path: a regular file there that the
// folder's report list does not prove an unchanged report of the program's
// ("" when nothing, or such a report, is there). A page carrying the mark
// without such proof (changed since, or written by an earlier version) is
// refused with its own reason.
std::string ReportReplaceRefusal(const std::string& path);

// The page head: the product banner, the report date and the case time zone
// (escaped like case data), in the frame every report shares.
void WriteReportHead(HtmlWriter& out, const ReportHeadInfo& info);
// The page tail that closes what the head opened.
void WriteReportTail(HtmlWriter& out);

// The folder part of path with a trailing "/" ("/" alone for a file in the
// root, "" for a bare file name).
std::string ReportFolderOf(const std::string& path);

}  // namespace vt
