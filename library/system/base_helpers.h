// The byte, string and arithmetic helpers that the whole library uses in place of the runtime
// library's. The string helpers walk double-byte characters as units, by the lead-byte rule of
// the system character set (g_System.char_set).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "library/system/char_sets.h"

// 1 when the byte starts a double-byte character in the given character-set kind.
int IsMultiByteLead(const void* byte, int32_t char_set);
// What lies at byte `pos` of `text`: 0 a single-byte character, 1 a lead byte, 2 the second
// byte of a double-byte character, -1 an empty text or a position beyond its end.
int GetMultiBytePosKind(const char* text, int32_t pos, int32_t char_set);

void FillBytes(void* dest, uint8_t value, uint32_t count);
// The areas must not overlap; MoveBytes handles overlap.
void CopyBytes(void* dest, const void* src, uint32_t count);
void MoveBytes(void* dest, const void* src, uint32_t count);
// 0 when equal (and for count 0), else 1.
int32_t CompareBytes(const void* a, const void* b, uint32_t count);
// As CompareBytes; a negative count gives 1.
int32_t CompareBytesN(const void* a, const void* b, int32_t count);

void CopyString(char* dest, const char* src);
// Copies at most n bytes and always appends a zero (dest needs n + 1 bytes); n < 1 gives "".
void CopyStringN(char* dest, const char* src, int32_t n);
// 0 when byte-for-byte equal, else 1.
int32_t CompareStrings(const char* a, const char* b);
// The first single-byte character equal to `c` (bytes of double-byte characters never
// match), or null.
char* FindCharInString(const char* text, uint8_t c);
// Upper-cases single-byte a..z in place; returns the terminating zero.
char* UpperCaseString(char* text);

// Makes `path` a full path with "\" separators, resolving "." and ".." against `base`, or
// against the current directory of the file function table when `base` is null. A null path
// gives the base itself. `out` takes at least MAX_PATH bytes. Returns 0.
int ConvertToFullPath(const char* path, char* out, const char* base);

// `value` as text in `radix` (2..36, lower-case letters above 9); returns `out`.
char* IntToText(int32_t value, char* out, int32_t radix);

int32_t AbsInt(int32_t value);
float AbsFloat(float value);
float SqrtFloat(float value);
void SinCos(float angle, float* sine, float* cosine);
// Truncates toward zero; values outside the i32 range give INT32_MIN.
int32_t FloatToInt(float value);
int32_t DoubleToInt(double value);
// A sum or product worked out in 64 bits, held to the i32 range. Every draw area lies well
// inside that range, so a position held there still lies outside it.
inline int32_t HeldToInt(int64_t value) {
    return value < INT32_MIN   ? INT32_MIN
           : value > INT32_MAX ? INT32_MAX
                               : static_cast<int32_t>(value);
}
double PowFloat(float base, float exponent);

int32_t FormatStringV(char* out, const char* format, va_list args);
int32_t FormatString(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// 128-bit values are 16 little-endian bytes.
void Mul64To128(const uint64_t* a, const uint64_t* b, uint8_t out[16]);
// The low 64 bits of dividend / divisor; the dividend must stay below 2^127 and the divisor
// must not be 0.
void Div128By64(const uint8_t dividend[16], const uint64_t* divisor, uint64_t* quotient);
