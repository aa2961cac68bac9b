// The pictures of one case report (the account and contact pictures its
// cards show) live in a folder of the report's own beside it, named after
// the report's whole name: "report.htm_files" for "report.htm" (so
// "report.html", "report" and "report.HTM" beside it have folders of their
// own). No two reports share one.
//
// The folder is made inside the report's private working folder (PartFile)
// and put in place together with the report when the report is whole, so a
// report that fails changes nothing beside it. It holds its list,
// kPictureListName: the mark line, the line naming the report the folder
// belongs to ("report NAME"), then for each picture a line naming it
// before it is written ("writes NAME") and one with its MD5 once it is
// whole ("MD5 NAME"). A pictures folder already at the name is replaced
// only when its list names this very report and proves every file in it a
// picture the program wrote there, unchanged; anything else at that name (a
// folder of somebody else's, a link, a file, a folder with an examiner's
// file added, another report's folder, a folder of an earlier version whose
// list names no report) refuses the report with the reason.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

class ReportPictures {
public:
    ReportPictures() = default;
    // Removes what was made and not put in place.
    ~ReportPictures();
    ReportPictures(const ReportPictures&) = delete;
    ReportPictures& operator=(const ReportPictures&) = delete;

    // "<the report's file name>_files" for the report at reportPath.
    static std::string FolderName(const std::string& reportPath);
    // The pictures folder's path beside the report.
    static std::string FolderBeside(const std::string& reportPath);

    // Checks the pictures folder's name beside the report (nothing there,
    // or an earlier report's folder of the program's) and makes the folder
    // inside partFolder. False, with the reason in error, when the name is
    // taken by anything else or the folder cannot be made.
    bool Make(const std::string& reportPath, const std::string& partFolder, std::string& error);
    // For a page without pictures at reportPath (a timeline): PutInPlace
    // takes away the pictures folder of an earlier report of the program's
    // at that name, so nothing of the page it replaces stays beside it;
    // anything else at the folder's name is no companion of the page and
    // is left alone.
    void Without(const std::string& reportPath, const std::string& partFolder);
    // Why the report at reportPath could not have its pictures folder ("" when
    // its name is free or holds an earlier report's folder of the program's),
    // asked before anything is built.
    static std::string FolderRefusal(const std::string& reportPath);
    bool IsMade() const { return dirFd_ >= 0; }

    // Writes the picture NAME into the folder. False when it was not
    // written whole; Problem() then says why (the first reason met).
    bool Write(const std::string& name, const uint8_t* data, std::size_t size);
    const std::string& Problem() const { return problem_; }
    // The picture as the page names it, "report.htm_files/NAME" (Shown), and as
    // the relative address of its img element, every byte of the folder's
    // name but letters, digits and "-._~" percent-encoded (Source).
    std::string Shown(const std::string& name) const { return folderName_ + "/" + name; }
    std::string Source(const std::string& name) const;

    // Puts the folder in place beside the report: an earlier folder of the
    // program's at the name is first moved into the private folder (and
    // removed by Discard), proven again there. False, with the reason in
    // error, when the name is taken by anything else; nothing changed then.
    bool PutInPlace(std::string& error);
    // After the report could not be put in place: the folder goes back into
    // the private folder and the earlier one back to its name.
    void TakeBack();
    // Removes from the private folder what is there: this report's folder
    // (when it was not put in place) and an earlier one it replaced.
    void Discard();

    // The list file inside a pictures folder, and its first line.
    static constexpr const char* kPictureListName = ".vantrelle-pictures";
    static constexpr const char* kPictureListMark = "Vantrelle report pictures";
    // The list's line naming the report the folder belongs to: this lead,
    // then the report's file name (bytes below 0x20, 0x7F and '%' written
    // as %XX).
    static constexpr const char* kOwnerLead = "report ";
    static std::string OwnerLine(const std::string& reportPath);
    // The report's pictures folder that the file or folder at path would lie
    // in, at any depth (links followed), or "": no other output, nor its
    // private folder, goes into one.
    static std::string PicturesFolderAround(const std::string& path);

private:
    bool Fail(const std::string& why);

    std::string report_, folderName_, part_;
    std::string problem_;
    int dirFd_ = -1;   // the folder being written, inside the private folder
    int listFd_ = -1;  // its list
    bool placed_ = false;
    bool replacedOne_ = false;  // an earlier folder lies in the private folder
};

// Why the entry name inside the folder open on parentFd is not a pictures
// folder the program wrote, unchanged ("" when it is; "absent" cases are
// the caller's: a missing entry gives a reason too). With written = false a
// listed name counts whatever its content (a run killed while writing it).
// With ownerLine (ReportPictures::OwnerLine), the list must also name that
// report as the one the folder belongs to.
std::string NotProgramPictures(int parentFd, const std::string& name, bool written = true,
                               const std::string& ownerLine = "");

// Removes the pictures folder name inside parentFolder through the file
// gate: its listed files, its list, the folder. False, with why, when
// anything in it is not named by its list (it is left whole then).
bool RemoveProgramPictures(const std::string& parentFolder, const std::string& name, std::string& why);

}  // namespace vt
