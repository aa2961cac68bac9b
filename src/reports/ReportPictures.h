// The "images" folder of a case report: the account and contact pictures
// the page shows. A picture is only ever put where nothing is (a new file,
// made exclusively, no link followed) inside a folder this program owns:
// one it made for a report, which holds its list of pictures
// (kPictureListName: the mark line, then one line per picture written, with
// the picture's MD5). A later report into the same folder may replace a
// picture only while the list proves it is one the program wrote there
// (same name, same content); anything else at a picture's name, an "images"
// that is a link, or an "images" folder the program did not make, is told
// and left as it is.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

class ReportPictures {
public:
    // folder: the report's folder (with or without a trailing "/").
    explicit ReportPictures(std::string folder) : folder_(std::move(folder)) {}
    ~ReportPictures();
    ReportPictures(const ReportPictures&) = delete;
    ReportPictures& operator=(const ReportPictures&) = delete;

    // Writes the picture "images/<name>". False when it was not written
    // whole; Problem() then says why (the first reason met).
    bool Write(const std::string& name, const uint8_t* data, std::size_t size);
    const std::string& Problem() const { return problem_; }

    // The list file inside a folder of pictures, and its first line.
    static constexpr const char* kPictureListName = ".vantrelle-pictures";
    static constexpr const char* kPictureListMark = "Vantrelle report pictures";

private:
    bool OpenFolder();
    bool Fail(const std::string& why);

    std::string folder_;
    std::string problem_;
    bool tried_ = false;
    int dirFd_ = -1;   // the images folder, opened without following a link
    int listFd_ = -1;  // its list, locked while this report writes
    std::string listed_;  // the list as read when the folder was opened
};

}  // namespace vt
