// One decoded chat message as the .dbb readers queue it for the messages
// bulk loader: a plain record copied by value.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

struct msgstruct {
    int32_t tag = 0;      // the producer writes 0
    int32_t acolour = 0;  // author's colour, 0x00BBGGRR
    int32_t dcolour = 0;  // dialog partner's colour
    int64_t ofs = 0;      // byte offset where the record was found (64-bit)
    std::string author;
    std::string authordisplayname;
    std::string dialogpartner;
    std::string message;
    std::string file;     // the producer leaves it empty
    std::string source;   // the file (or carved evidence) the record came from; empty: NULL
    double time = 0;      // date-time value whose number is the Unix seconds
};

}  // namespace vt
