#include "reports/HtmlWriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/FileGate.h"
#include "platform/PausePoint.h"
#include "reports/OutputList.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at p (1..4), or 0 when the bytes
// there are not one.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t avail) {
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) { n = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) { n = 3; hi = 0x9F; }  // no surrogates
    else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) { n = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) { n = 4; hi = 0x8F; }
    else return 0;
    if (avail < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Copy the run of bytes that need nothing.
        std::size_t j = i;
        while (j < n && p[j] >= 0x20 && p[j] < 0x80 && p[j] != '&' && p[j] != '<' && p[j] != '>' &&
               p[j] != '"' && p[j] != '\'')
            ++j;
        // Control characters other than NUL are kept (tabs, line breaks).
        while (j < n && p[j] < 0x20 && p[j] != 0) ++j;
        if (j > i) {
            out.append(text.data() + i, j - i);
            i = j;
            continue;
        }
        const unsigned char c = p[i];
        switch (c) {
            case '&': out += "&amp;"; ++i; continue;
            case '<': out += "&lt;"; ++i; continue;
            case '>': out += "&gt;"; ++i; continue;
            case '"': out += "&quot;"; ++i; continue;
            case '\'': out += "&#39;"; ++i; continue;
            case 0: out += kReplacement; ++i; continue;
            default: break;
        }
        const std::size_t len = Utf8SequenceLength(p + i, n - i);
        if (len == 0) {
            out += kReplacement;
            ++i;
        } else {
            out.append(text.data() + i, len);
            i += len;
        }
    }
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    AppendHtmlEscaped(out, text);
    return out;
}

void AppendLineBreaksToHtml(std::string& out, std::string_view text) {
    if (text.find('\r') == std::string_view::npos) {
        out.append(text);
        return;
    }
    out += LineBreaksToHtml(std::string(text));
}

HtmlWriter::~HtmlWriter() { Abandon(); }

namespace {
// What the writer gathers before it hands it to the file.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
}  // namespace

// A page that was never closed does not replace anything.
void HtmlWriter::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    pictures_.Discard();
    part_.Abandon();
}

bool HtmlWriter::Open(const std::string& path, bool withPictures) {
    Abandon();
    path_ = path;
    error_.clear();
    failed_ = false;
    written_ = 0;
    std::error_code ec;
    const std::filesystem::path target(path);
    // Only a regular file is ever replaced (never a folder or a device).
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)) &&
        !std::filesystem::is_regular_file(std::filesystem::symlink_status(target, ec)) &&
        !std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        error_ = "not a regular file";
        return false;
    }
    // Nothing is written at all when the name is taken by a file of
    // somebody else's.
    if (std::string refused = ReportReplaceRefusal(path); !refused.empty()) {
        error_ = std::move(refused);
        return false;
    }
    if (const std::string pictures = ReportPictures::PicturesFolderAround(path); !pictures.empty()) {
        error_ = path + " would lie in " + pictures + ", a report's pictures folder: no other output goes there";
        return false;
    }
    const std::filesystem::path folder = target.parent_path();
    std::string folderError;
    if (!folder.empty()) gate::MakeFolders(folder.string(), folderError);
    // The page is written to a new file in a private folder of its own
    // beside the report and renamed over the report's name when it is
    // closed: a report never writes into an existing file (nor into
    // whatever a link there leads to).
    std::string why;
    if (!part_.Make(path, why)) {
        error_ = why;
        if (!folderError.empty()) error_ += " (folder: " + folderError + ")";
        return false;
    }
    // Tests hold the run here to put things into the private folder.
    PausePoint("report-part-made");
    if (withPictures && !pictures_.Make(path, part_.Folder(), why)) {
        error_ = why;
        Abandon();
        return false;
    }
    if (!withPictures) pictures_.Without(path, part_.Folder());
    fd_ = gate::CreateFile(part_.Path(), why, O_WRONLY);
    if (fd_ < 0) {
        error_ = why;
        Abandon();
        return false;
    }
    buffer_.reserve(kBufferBytes);
    return true;
}

bool HtmlWriter::WriteOut(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            error_ = n < 0 ? std::strerror(errno) : "the file took no more bytes";
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool HtmlWriter::Drain() {
    const bool ok = WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
}

bool HtmlWriter::Close() {
    if (fd_ < 0) return !failed_;
    if (!failed_) Drain();
    if (::close(fd_) != 0 && !failed_) {
        failed_ = true;
        error_ = std::strerror(errno);
    }
    fd_ = -1;
    if (failed_) {
        Abandon();
        return false;
    }
    // The folder's list of reports names the page before it is put in
    // place (a later report replaces it only while it is as written); then
    // the pictures folder, then the page that names its pictures; a page
    // that cannot be put in place takes its folder back.
    std::string why;
    const std::filesystem::path target(path_);
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    if (!outputs::kReports.Record(folder, {{target.filename().string(), part_.Path()}}, why)) {
        failed_ = true;
        error_ = "not put in place: " + why;
        Abandon();
        return false;
    }
    if (!pictures_.PutInPlace(why)) {
        failed_ = true;
        error_ = "not put in place: " + why;
        Abandon();
        return false;
    }
    if (!part_.Place(why, IsProvenReport)) {
        pictures_.TakeBack();
        failed_ = true;
        error_ = "not put in place: " + why;
        Abandon();
        return false;
    }
    Abandon();
    outputs::kReports.Settle(folder);
    return true;
}

void HtmlWriter::Write(std::string_view fragment) {
    if (fd_ < 0 || failed_ || fragment.empty()) return;
    if (buffer_.size() + fragment.size() > kBufferBytes) {
        if (!Drain()) return;
        // A fragment as large as the buffer goes to the file as it stands.
        if (fragment.size() >= kBufferBytes) {
            if (WriteOut(fragment.data(), fragment.size())) written_ += static_cast<int64_t>(fragment.size());
            return;
        }
    }
    buffer_.append(fragment);
    written_ += static_cast<int64_t>(fragment.size());
}

void HtmlWriter::WriteText(std::string_view line) {
    if (line.find('\r') == std::string_view::npos) {
        Write(line);
        return;
    }
    scratch_.clear();
    AppendLineBreaksToHtml(scratch_, line);
    Write(scratch_);
}

bool IsProgramReport(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // The mark stands in the first few hundred bytes of every head.
    std::string head(4096, '\0');
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::pread(fd, head.data(), head.size(), 0) : -1;
    ::close(fd);
    if (n <= 0) return false;
    head.resize(static_cast<std::size_t>(n));
    return head.find(kReportMark) != std::string::npos;
}

bool IsProvenReport(const std::string& path) { return IsProgramReport(path) && outputs::kReports.Listed(path); }

std::string ReportReplaceRefusal(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || IsProvenReport(path)) return "";
    if (std::string why = outputs::OtherOutputRefusal(outputs::kReports, path); !why.empty()) return why;
    if (!IsProgramReport(path))
        return path + " is a file the program did not write (no report of the program's): it is not replaced";
    // The mark is in its head, but the bytes are no longer (or were never
    // shown to be) what the program wrote: an examiner's edit would be lost.
    return path + " carries the program's report mark, but its folder's list " + std::string(outputs::kReports.Name) +
           " does not name it as the program left it (it was changed since it was written, or an earlier version "
           "of the program wrote it): it is not replaced; move it away or choose another name";
}

void WriteReportHead(HtmlWriter& out, const ReportHeadInfo& info) {
    out.Write("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n");
    out.Write("<HTML>\r\n<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\" />\r\n"
              "<head>\r\n");
    out.Write(std::string(kReportMark) + "\r\n<title>\r\n");
    out.Write("</title>\r\n</head>\r\n<body>\r\n");
    out.Write("<table width = \"900\" style=\"cellspacing=\"1\" cellpadding=\"1\" border=\"1\">\r\n");
    out.Write("<tr bgcolor=#345ABC\" align=\"center\">\r\n");
    out.Write("<td>" + HtmlEscape(info.Banner) + "</td>\r\n");
    out.Write("</tr></table><p><p>\r\n");
    out.Write("<table width = \"900\"  style=\"cellspacing=\"0\" cellpadding=\"0\" border=\"1\">\r\n");
    out.Write("<tr align=\"center\">\r\n");
    out.Write("<tr><td>Report Date</td><td colspan=3>" + HtmlEscape(info.DateText) + "</td>\r\n");
    out.Write("</tr>\r\n");
    out.Write("</TABLE>\r\n");
    out.Write("<table width = \"900\" style=\"cellspacing=\"1\" cellpadding=\"1\" border=\"1\">\r\n");
    out.Write("<tr bgcolor=#345ABC\" align=\"center\">\r\n");
    std::string zone = "<td>Case timezone = " + HtmlEscape(info.ZoneName);
    if (info.DstAdjusted) zone += ", DST adjusted";
    out.Write(zone + "</td>\r\n");
    out.Write("</tr></table><p><p>\r\n");
    if (!info.ImportedInPart.empty()) {
        out.Write("<table id=\"imported-in-part\" width = \"900\" border=\"1\">\r\n"
                  "<tr bgcolor=\"#FFD0D0\"><td><b>This case was imported in part: what follows is not all "
                  "the evidence holds.</b></td></tr>\r\n");
        for (const std::string& reason : info.ImportedInPart)
            out.Write("<tr><td>" + HtmlEscape(reason) + "</td></tr>\r\n");
        out.Write("</table><p><p>\r\n");
    }
    if (!info.FoundWithoutLoss.empty()) {
        out.Write("<table id=\"found-without-loss\" width = \"900\" border=\"1\">\r\n"
                  "<tr bgcolor=\"#FFF0C0\"><td><b>Found in the evidence without loss: no row is missing or in "
                  "doubt for it.</b></td></tr>\r\n");
        for (const std::string& found : info.FoundWithoutLoss)
            out.Write("<tr><td>" + HtmlEscape(found) + "</td></tr>\r\n");
        out.Write("</table><p><p>\r\n");
    }
    out.Write("</P>\r\n");
}

void WriteReportTail(HtmlWriter& out) {
    out.Write("</TABLE>\r\n");
    out.Write("</P>\r\n");
    out.Write("</BODY>\r\n</HTML>\r\n");
}

std::string ReportFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

}  // namespace vt
