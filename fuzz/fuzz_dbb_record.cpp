// The .dbb record decoder on arbitrary bytes: the size probe, every scorer
// and every reader in single-record mode (into an in-memory case), and one
// reader in file mode over the bytes as a file. Nothing may read outside
// the input, and the field table must stay in position order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzMemFile.h"
#include "acquisition/DbbImport.h"
#include "acquisition/DbbRecord.h"
#include "platform/db.h"

namespace {

vt::db::Connection& Case() {
    static vt::db::Connection* c = [] {
        auto* conn = new vt::db::Connection();
        conn->OpenReadWrite(":memory:");
        const char* person = "SkypeName, FullName, Languages, Country, province, city, phonehome, phoneoffice, "
                             "phonemobile, homepage, about, email, image, hasimage, colour, ofs, source";
        conn->Exec(std::string("create table Contacts (tag, ") + person + ")");
        conn->Exec(std::string("create table Accounts (") + person + ")");
        conn->Exec("create table Chats (tag, Time, ActivityTimeStamp, LastChange, DialogPartner, FriendlyName, "
                   "Posters, Participants, ActiveMembers, dcolour, ofs, source)");
        conn->Exec("create table CallHistory (tag, Time, Identity, DisplayName, Type, status, Duration, "
                   "durationsecs, dcolour, ofs, source)");
        conn->Exec("create table Transfer (tag, StartTime, FinishTime, Direction, PartnerSkypeName, "
                   "PartnerDisplayName, status, filename, filepath, filesize, BytesTransferred, dcolour, ofs, "
                   "source)");
        conn->Exec("create table Sms (tag, TargetNumbers, ReplyToNumber, Message, Price, Currency, time, ofs, "
                   "source)");
        return conn;
    }();
    return *c;
}

void CheckOrder(const vt::DbbFieldTable& t, size_t size) {
    for (size_t i = 0; i < t.Fields.size(); ++i) {
        const vt::DbbField& f = t.Fields[i];
        if (f.position < 0 || static_cast<size_t>(f.position) + static_cast<size_t>(f.length) > size) std::abort();
        if (i > 0 && t.Fields[i - 1].position > f.position) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 70000) return 0;
    std::vector<uint8_t> buf(data, data + size);  // private copy: reads past it are caught
    const int32_t len = static_cast<int32_t>(buf.size());
    vt::DbbBlockSizeFromContent(buf.data(), buf.size());
    vt::DbbFieldTable t;
    t.ScoreUserDbb(buf.data(), len);
    CheckOrder(t, buf.size());
    t.ScoreSmsDbb(buf.data(), len);
    CheckOrder(t, buf.size());
    t.ScoreChatDbb(buf.data(), len);
    CheckOrder(t, buf.size());
    t.ScoreTransferDbb(buf.data(), len);
    CheckOrder(t, buf.size());
    t.ScoreChatmsgDbb(buf.data(), len);
    CheckOrder(t, buf.size());

    static vt::ParticipantColours colours;
    static std::string own = "owner";
    static std::vector<vt::msgstruct> pending;
    static vt::DbbMessageWindow window;
    // One importer for every input, as one import run has: its table
    // writers prepare their INSERTs once.
    static vt::DbbImporter& imp = [&]() -> vt::DbbImporter& {
        auto* i = new vt::DbbImporter(Case(), colours, own, pending, window);
        i->LogLine = [](const std::string&) {};
        i->LoadMessages = [] { return int64_t{0}; };
        return *i;
    }();
    Case().Begin();
    imp.ReadUserDbb("", len, buf.data(), 0);
    imp.ReadProfileDbb("", len, buf.data(), 0);
    imp.ReadChatDbb("", len, buf.data(), 0);
    imp.ReadCallmemberDbb("", len, buf.data(), 0);
    imp.ReadTransferDbb("", len, buf.data(), 0);
    imp.ReadSmsDbb("", len, buf.data(), 0);
    imp.ReadChatmsgDbb("", len, buf.data(), 0);
    {
        // One in-memory file for every input, its content replaced.
        static MemFile f(nullptr, 0, "user.dbb");
        f.Replace(buf.data(), buf.size());
        imp.ReadCallmemberDbb(f.path, 0, nullptr, 0);
        imp.ReadChatmsgDbb(f.path, 0, nullptr, 0);
    }
    Case().Rollback();
    pending.clear();
    return 0;
}
