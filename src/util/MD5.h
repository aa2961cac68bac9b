// MD5 message digest (RFC 1321). A context is a plain record owned by the
// caller: MD5Init, any number of MD5Update calls, then MD5Final, which writes
// the 16-byte digest and wipes the context. Write digests as text with
// DigestToHex (Zavivevu.h).
#pragma once

#include <cstdint>

namespace vt {

struct MD5_CTX {
    uint32_t state[4];   // chaining values A, B, C, D
    uint32_t count[2];   // bits processed, modulo 2^64, low word first
    uint8_t buffer[64];  // bytes not yet filling a block
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t inputLen);
void MD5Final(uint8_t digest[16], MD5_CTX* context);

}  // namespace vt
