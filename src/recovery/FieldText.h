// Turning record field bytes into values: big-endian record integers, reals
// as text with 15 significant digits, and text in UTF-8 or UTF-16.
#pragma once

#include <cstdint>
#include <string>

namespace vt {

// A record integer of 1, 2, 3, 4, 6 or 8 big-endian bytes, sign-extended.
int64_t ReadRecordInteger(const uint8_t* p, int32_t size);

// The real in general format with 15 significant digits, "." as decimal
// point whatever the locale, trailing zeros dropped, scientific notation
// with "E" for very large and very small magnitudes.
std::string FormatReal(double v);

// Whether the n bytes are well-formed UTF-8.
bool IsWellFormedUtf8(const uint8_t* p, int64_t n);

// Whether the n bytes are whole UTF-16 code units (n even) with every
// surrogate paired.
bool IsWellFormedUtf16(const uint8_t* p, int64_t n, bool bigEndian);

// Whether UTF-16 text read out of free space could be text a program
// wrote: well-formed, and no code unit that text does not hold (a C0
// control other than NUL, tab and line breaks, a C1 control, a private-use
// character or a noncharacter); no Latin letters read one byte off
// (U+4100-U+5A00, U+6100-U+7A00 with a zero low byte: "A\0B\0" read from
// its second byte): three such units in a row, or two inside a Latin word
// or where the bytes read back in step are Latin text (Han such as U+4E00
// U+5200 "一刀" stays); no Cyrillic or Greek letters read one byte off
// (units U+xx04, U+xx03 whose high byte is a letter's low byte, Han, Yi or
// Hangul to the eye): three in a row, or half the text;
// letters of at most two writing systems besides Latin, and no word
// (letters and digits between spaces, punctuation and symbols) whose
// letters change writing system, except once from a Latin letter to
// another ("Skype에서", "SMSка") or between Han or kana and Latin either way.
bool IsPlausibleUtf16Text(const uint8_t* p, int64_t n, bool bigEndian);

// The text of a field, every byte SQLite stored (NULs included): UTF-16 code
// units (little- or big-endian) converted to UTF-8, or UTF-8 bytes with every
// ill-formed sequence replaced by U+FFFD.
std::string DecodeText(const uint8_t* p, int64_t n, bool utf16, bool bigEndian);

// Whether the n bytes of a text field hold a NUL character (a zero byte in
// UTF-8, a zero code unit in UTF-16).
bool HasNulCharacter(const uint8_t* p, int64_t n, bool utf16);

// Whether a text read from a record that is no longer live lies in zeroed
// bytes rather than in characters written: it begins with NUL (all NUL, or
// the text's bytes read from one byte early), or ends in a run of four NULs
// or more (its last bytes were zeroed). A NUL inside or at the end of a
// text is a character like any other.
bool TextOfZeroedBytes(const std::string& text);

// Whether the text holds a control character other than NUL, tab and line
// breaks (in a recovered field, the bytes of other fields read out of step;
// a NUL is a character SQLite keeps in a text like any other).
bool HasControlCharacters(const std::string& text);

}  // namespace vt
