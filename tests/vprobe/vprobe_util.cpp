// vprobe commands for the helper library: digests, quoting and timestamps.
#include "Vprobe.h"

#include "util/Datemod.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Feeds the file to fn in blocks; throws with the reason when it cannot be read.
template <typename Fn>
void ForEachBlock(const std::string& path, Fn fn) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    // Reads in 1 MiB blocks, so fn sees a file of any size a block at a time, and the uint32_t
    // cast of n below cannot overflow.
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
        const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n > 0) fn(buf.data(), static_cast<uint32_t>(n));
        // A short read means end of file or an error. Either way the loop stops, and ferror below
        // tells the two apart, so a failed read is not taken as a normal end.
        if (n < buf.size()) break;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw std::runtime_error("read error in " + path);
}

int64_t ParseInt(const std::string& s) {
    std::size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(s, &used, 10);
    } catch (const std::exception&) {
        throw vprobe::UsageError("not a number: " + s);
    }
    // stoll stops at the first non-digit, so "12x" gives used=2 against size 3 and is rejected
    // rather than read as 12.
    if (used != s.size()) throw vprobe::UsageError("not a number: " + s);
    return v;
}

uint64_t ParseUnsigned(const std::string& s) {
    std::size_t used = 0;
    unsigned long long v = 0;
    // stoull would accept "-1" and wrap it to the largest value, so a leading minus is refused
    // here first.
    if (s.empty() || s[0] == '-') throw vprobe::UsageError("not an unsigned number: " + s);
    try {
        v = std::stoull(s, &used, 10);
    } catch (const std::exception&) {
        throw vprobe::UsageError("not an unsigned number: " + s);
    }
    if (used != s.size()) throw vprobe::UsageError("not an unsigned number: " + s);
    return v;
}

}  // namespace

VPROBE_COMMAND("md5", "md5 FILE", [](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("one file expected");
    vt::MD5_CTX ctx;
    vt::MD5Init(&ctx);
    // The digest state carries across blocks, so the result matches hashing the whole file in one
    // call.
    ForEachBlock(a[0], [&](const uint8_t* p, uint32_t n) { vt::MD5Update(&ctx, p, n); });
    uint8_t digest[16];
    vt::MD5Final(digest, &ctx);
    vprobe::WriteOut(vt::DigestToHex(digest) + "\n");
    return 0;
});

VPROBE_COMMAND("adler32", "adler32 FILE", [](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("one file expected");
    // Adler-32 starts from 1, and each block's result is fed back in as the running sum.
    uint32_t sum = 1;
    ForEachBlock(a[0], [&](const uint8_t* p, uint32_t n) { sum = vt::Adler32(p, n, sum); });
    vprobe::WriteOut(std::to_string(sum) + "\n");
    return 0;
});

VPROBE_COMMAND("sqlquote", "sqlquote TEXT", [](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("one text expected");
    vprobe::WriteOut(vt::SQLiteify3(a[0]) + "\n");
    return 0;
});

VPROBE_COMMAND("date", "date unix10|unix13|unixsec|filetime|mac|dmy VALUE", [](const vprobe::Args& a) {
    if (a.size() != 2) throw vprobe::UsageError("KIND and VALUE expected");
    const std::string& kind = a[0];
    const std::string& value = a[1];
    vt::DateMod dm;
    std::string text;
    if (kind == "unix10") {
        text = dm.Unix10ToText(value, false);
    } else if (kind == "unix13") {
        text = dm.Unix13ToText(value, false);
    } else if (kind == "unixsec") {
        const int64_t v = ParseInt(value);
        // The range is checked on the 64-bit value before narrowing, so 4294967296 is refused
        // rather than wrapped to 0.
        if (v < 0 || v > 0xFFFFFFFFll) throw vprobe::UsageError("unixsec takes 0..4294967295");
        text = dm.UnixSecondsToText(static_cast<uint32_t>(v));
    } else if (kind == "filetime") {
        text = dm.FiletimeToText(ParseUnsigned(value));
    } else if (kind == "mac") {
        const int64_t v = ParseInt(value);
        // Both signed and unsigned 32-bit spellings are allowed. The cast wraps negatives, so -1
        // and 4294967295 give the same time.
        if (v < -2147483648ll || v > 0xFFFFFFFFll) throw vprobe::UsageError("mac takes a 32-bit value");
        text = dm.MacAbsoluteToText(static_cast<uint32_t>(v));
    } else if (kind == "dmy") {
        const int64_t v = ParseInt(value);
        // Only the signed 32-bit range fits the int32_t argument, so values outside it are refused
        // before the cast.
        if (v < -2147483648ll || v > 2147483647ll) throw vprobe::UsageError("dmy takes a signed 32-bit value");
        text = vt::UnixSecondsToDmyText(static_cast<int32_t>(v));
    } else {
        throw vprobe::UsageError("unknown kind " + kind);
    }
    vprobe::WriteOut(text + "\n");
    return 0;
});
