// Arbitrary bytes as a candidate page for the SQLite record carver (with the
// default Skype signatures, rows going into an in-memory case), and, unless
// they start as a page does, as a signature file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FuzzMemFile.h"
#include "acquisition/SignatureFile.h"
#include "acquisition/Skypecarver.h"
#include "platform/db.h"

namespace {

std::string TempPath() {
    char name[] = "/tmp/fuzz_skypecarver_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return name;
}

void WriteFile(const std::string& path, const void* data, size_t n) {
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        if (n) std::fwrite(data, 1, n, f);
        std::fclose(f);
    }
}

struct World {
    vt::db::Connection caseDb;
    std::vector<vt::SigArray> defaults;
    // One carver over the default signatures for every input (copying the
    // signatures per input cost more than carving the page).
    std::optional<vt::TSkypeCarver> carver;
    World() {
        caseDb.OpenReadWrite(":memory:");
        caseDb.Exec(
            "create table messages (recid integer primary key, tag, author, authordisplayname, DialogPartner, "
            "Message, time, ofs, acolour, dcolour, name, source);"
            "create table chats (recid integer primary key, tag, Time, ActivityTimeStamp, LastChange, DialogPartner, "
            "FriendlyName, Posters, Participants, ActiveMembers, dcolour, ofs, source);"
            "create table contacts (recid integer primary key, tag, SkypeName, FullName, Languages, Country, "
            "Mood_text, Birthday, timezone, displayname, LastOnline, lastused, avatar, profiletimestamp, province, "
            "city, phonehome, phoneoffice, phonemobile, homepage, about, assignedphone1, assignedphone1label, "
            "assignedphone2, assignedphone2label, assignedphone3, assignedphone3label, ofs, source);"
            "create table sms (recid integer primary key, tag, TargetNumbers, ReplyToNumber, Message, Status, Price, "
            "Currency, time, ofs, source);"
            "create table transfer (recid integer primary key, tag, StartTime, FinishTime, Direction, "
            "PartnerSkypeName, PartnerDisplayName, status, filename, filepath, filesize, BytesTransferred, dcolour, "
            "ofs, source);"
            "create table callhistory (recid integer primary key, tag, Time, Identity, DisplayName, Type, status, "
            "Duration, durationsecs, isconference, dcolour, ofs, source);"
            "create table voicemail (recid integer primary key, tag, Time, PartnerDispname, PartnerHandle, Path, "
            "duration, size, dcolour, ofs, source);");
        const std::string text = vt::DefaultSignatureText();
        const std::string path = TempPath();
        WriteFile(path, text.data(), text.size());
        vt::LoadSignatures(defaults, path);
        std::remove(path.c_str());
        carver.emplace(caseDb);
        carver->Signatures = defaults;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World w;
    if (size > 65536) return 0;
    {
        // libFuzzer hands over a heap copy of exactly the input's bytes, so
        // a read past the page is caught.
        const int32_t n = static_cast<int32_t>(size);
        vt::TSkypeCarver& carver = *w.carver;
        carver.CarvePage(data, n, 0x100000000LL);
        // As the carving run does: the page as long as its cells need.
        const int32_t length = vt::TSkypeCarver::CandidatePageLength(data, n);
        if (length > n) std::abort();
        if (length > 0) carver.CarvePage(data, length, 0x100000000LL);
        if (size > 512) carver.CarvePage(data + 512, n - 512, 512);
    }
    // A signature file is text: an input that starts as a table b-tree page
    // does (the page types the carver takes, both control characters that
    // a line of the file loses when it is trimmed) is only carved.
    if (size < 4096 && (size == 0 || (data[0] != 13 && data[0] != 5))) {
        static MemFile f(nullptr, 0, "sigs");
        f.Replace(data, size);
        std::vector<vt::SigArray> sigs;
        vt::LoadSignatures(sigs, f.path);
        vt::TSkypeCarver carver(w.caseDb);
        carver.Signatures = std::move(sigs);
        carver.MatchSignature(std::string(reinterpret_cast<const char*>(data), size));
    }
    static int n = 0;
    if (++n % 1000 == 0) w.caseDb.Exec("delete from messages; delete from chats; delete from contacts; "
                                       "delete from sms; delete from transfer; delete from callhistory; delete from voicemail");
    return 0;
}
