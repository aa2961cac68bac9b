/*
 * Computes MD5 digests in the caller's MD5_CTX. MD5Update collects bytes in the 64-byte buffer and
 * runs Transform on each full block, taken either from the buffer or straight from the input,
 * while count keeps the running total in bits. MD5Final pads the message to 56 bytes past a block
 * boundary, appends the bit count and encodes the state as the digest. It then zeroes the context,
 * so MD5Init must run again before the context is reused.
 */
#include "util/MD5.h"

#include <bit>
#include <cstring>

namespace vt {

namespace {

constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }  // (x & y) | (~x & z)
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return ((x ^ y) & z) ^ y; }  // (x & z) | (y & ~z)
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// Only called with shifts from 4 to 23, so neither shift ever reaches 32.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One MD5 operation: a becomes b plus (a + Fn(b,c,d) + word + constant) rotated left by s. Callers
// rotate the roles of a, b, c and d, so each variable is written every fourth step.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a = b + Rotl((a + (x + t)) + Fn(b, c, d), s);  // x + t off the critical path
}

void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    std::memcpy(x, block, 64);  // message words are little-endian
    // memcpy leaves the bytes in host order, so a big-endian host swaps every word to read the
    // block as little-endian words.
    if constexpr (std::endian::native == std::endian::big)
        for (uint32_t& w : x) w = (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Round 1: words in order, shifts 7 12 17 22.
#pragma GCC unroll 4
    for (int i = 0; i < 16; i += 4) {
        Step<F>(a, b, c, d, x[i], 7, kT[i]);
        Step<F>(d, a, b, c, x[i + 1], 12, kT[i + 1]);
        Step<F>(c, d, a, b, x[i + 2], 17, kT[i + 2]);
        Step<F>(b, c, d, a, x[i + 3], 22, kT[i + 3]);
    }
    // Round 2: word (5i + 1) mod 16, shifts 5 9 14 20.
#pragma GCC unroll 4
    for (int i = 16; i < 32; i += 4) {
        // i is the step number, so the formula gives each step's word. At i = 16, (5*16+1)&15 = 1,
        // and the next step's 5i+6 equals 5(i+1)+1.
        Step<G>(a, b, c, d, x[(5 * i + 1) & 15], 5, kT[i]);
        Step<G>(d, a, b, c, x[(5 * i + 6) & 15], 9, kT[i + 1]);
        Step<G>(c, d, a, b, x[(5 * i + 11) & 15], 14, kT[i + 2]);
        Step<G>(b, c, d, a, x[(5 * i + 16) & 15], 20, kT[i + 3]);
    }
    // Round 3: word (3i + 5) mod 16, shifts 4 11 16 23.
#pragma GCC unroll 4
    for (int i = 32; i < 48; i += 4) {
        Step<H>(a, b, c, d, x[(3 * i + 5) & 15], 4, kT[i]);
        Step<H>(d, a, b, c, x[(3 * i + 8) & 15], 11, kT[i + 1]);
        Step<H>(c, d, a, b, x[(3 * i + 11) & 15], 16, kT[i + 2]);
        Step<H>(b, c, d, a, x[(3 * i + 14) & 15], 23, kT[i + 3]);
    }
    // Round 4: word 7i mod 16, shifts 6 10 15 21.
#pragma GCC unroll 4
    for (int i = 48; i < 64; i += 4) {
        Step<I>(a, b, c, d, x[(7 * i) & 15], 6, kT[i]);
        Step<I>(d, a, b, c, x[(7 * i + 7) & 15], 10, kT[i + 1]);
        Step<I>(c, d, a, b, x[(7 * i + 14) & 15], 15, kT[i + 2]);
        Step<I>(b, c, d, a, x[(7 * i + 21) & 15], 21, kT[i + 3]);
    }
    // The block's result is added to the chaining values modulo 2^32, not written over them.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Writes each word low byte first; both the length and the digest are stored this way.
void Encode(uint8_t* out, const uint32_t* in, unsigned words) {
    for (unsigned i = 0; i < words; ++i) {
        out[4 * i] = static_cast<uint8_t>(in[i]);
        out[4 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(in[i] >> 16);
        out[4 * i + 3] = static_cast<uint8_t>(in[i] >> 24);
    }
}

}  // namespace

// Zeroes the bit count and the buffer, and loads the standard starting chaining values.
void MD5Init(MD5_CTX* context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    std::memset(context->buffer, 0, sizeof context->buffer);
}

void MD5Update(MD5_CTX* context, const uint8_t* input, uint32_t inputLen) {
    // Empty or null input leaves the context unchanged.
    if (inputLen == 0 || !input) return;
    // The bytes already waiting in buffer: the byte count modulo 64.
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Adds the length in bits to the 64-bit count. A sum smaller than the added value means
    // count[0] wrapped, so count[1] takes the carry. The next line adds the bits of inputLen*8
    // that do not fit in 32 bits.
    if ((context->count[0] += inputLen << 3) < (inputLen << 3)) ++context->count[1];
    context->count[1] += inputLen >> 29;
    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    // Example: with 10 bytes waiting and 100 new, partLen is 54. The buffer is filled and hashed,
    // no further full block fits in the remaining 46 bytes, and those 46 are copied to the
    // buffer's start.
    if (inputLen >= partLen) {
        std::memcpy(&context->buffer[index], input, partLen);
        Transform(context->state, context->buffer);
        for (i = partLen; i + 63 < inputLen; i += 64) Transform(context->state, &input[i]);
        index = 0;
    }
    std::memcpy(&context->buffer[index], &input[i], inputLen - i);
}

void MD5Final(uint8_t digest[16], MD5_CTX* context) {
    static const uint8_t kPadding[64] = {0x80};
    uint8_t bits[8];
    // The count is encoded before padding, because the padding's own MD5Update calls advance it.
    Encode(bits, context->count, 2);
    const uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Pads until the buffered length is 56 mod 64, leaving room for the 8 length bytes. With 60
    // bytes waiting, 60 bytes of padding make 120, which is 56 past a block.
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLen);
    MD5Update(context, bits, 8);
    Encode(digest, context->state, 4);
    // Wipes the whole context, state included, so no intermediate value remains.
    std::memset(context, 0, sizeof *context);
}

}  // namespace vt
