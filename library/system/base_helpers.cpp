/*
 * Works on raw bytes, double-byte text, paths and numbers, and keeps no state of its own; the text
 * and path code reads g_System.char_set. IsMultiByteLead decides whether a character takes one
 * byte or two, and the text walkers step by its answer. ConvertToFullPath builds on them: it picks
 * a root, then adds or removes one component at a time. The 128-bit product and quotient pass
 * through 16-byte arrays, and the division uses U128 with shift-and-subtract.
 */
#include "library/system/base_helpers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "library/system/file_functions.h"
#include "library/system/log.h"
#include "library/system/system_data.h"

namespace {

// Longest text that fits a MAX_PATH buffer, leaving one byte for the terminating zero.
constexpr int kPathLimit = MAX_PATH - 1;

bool IsLead(const char* p) {
    return IsMultiByteLead(p, g_System.char_set) != 0;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// A 128-bit value as two halves.
struct U128 {
    uint64_t lo, hi;
};

bool LessOrEqual(const U128& a, const U128& b) {
    return a.hi < b.hi || (a.hi == b.hi && a.lo <= b.lo);
}

// Takes k from 0 to 127. Shifting a 64-bit half by 64 is undefined, so k = 0 and k >= 64 have
// their own branches; {1, 0} shifted by 65 gives {0, 2}.
U128 ShiftLeft(const U128& v, int k) {
    if (k == 0) return v;
    if (k >= 64) return {0, v.lo << (k - 64)};
    return {v.lo << k, (v.hi << k) | (v.lo >> (64 - k))};
}

U128 Subtract(const U128& a, const U128& b) {
    U128 r{a.lo - b.lo, a.hi - b.hi};
    // The low half wraps when it is too small, so one is borrowed from the high half.
    if (a.lo < b.lo) --r.hi;
    return r;
}

int LeadingZeros(const U128& v) {
    // __builtin_clzll is undefined for 0, hence the test of each half first. The value 1 gives
    // 127.
    if (v.hi != 0) return __builtin_clzll(v.hi);
    if (v.lo != 0) return 64 + __builtin_clzll(v.lo);
    return 128;
}

// Cuts the last component off a path being built: back to the previous separator, or to
// just after a drive colon. Second bytes of double-byte characters are never separators.
void RemoveLastComponent(char* out, int& len) {
    // Scans backwards but classifies each byte from the start of the text, because the second byte
    // of a double-byte character can equal a backslash. "C:\a\b" becomes "C:\a", then "C:", and
    // stays "C:" however often this is repeated.
    for (int i = len - 1; i >= 0; --i) {
        if (GetMultiBytePosKind(out, i, g_System.char_set) != 0) continue;
        if (IsSeparator(out[i])) {
            len = i;
            out[len] = '\0';
            return;
        }
        if (out[i] == ':') {
            len = i + 1;
            out[len] = '\0';
            return;
        }
    }
    len = 0;
    out[0] = '\0';
}

// The separator goes in front, so `out` must not end in one: "C:" plus "a" gives "C:\a". A
// component that does not fit is dropped whole and `out` stays as it was.
void AppendComponent(char* out, int& len, const char* component, int component_len) {
    if (len + 1 + component_len > kPathLimit) return;  // never write past MAX_PATH
    out[len++] = '\\';
    std::memcpy(out + len, component, static_cast<size_t>(component_len));
    len += component_len;
    out[len] = '\0';
}

}  // namespace

int IsMultiByteLead(const void* byte, int32_t char_set) {
    const unsigned b = *static_cast<const unsigned char*>(byte);
    // Relies on Hangeul, Big5 and GB2312 having consecutive values. Every other kind falls through
    // to the Shift_JIS ranges, where 0xA0 to 0xDF are single bytes.
    if (char_set >= kCharSetHangeul && char_set <= kCharSetGb2312) return b >= 0x80;
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Must walk from the start, since a byte's role depends on those before it. For the Shift_JIS
// bytes 83 5C 41, positions 0, 1 and 2 give 1, 2 and 0. A negative `pos` matches nothing and ends
// in -1.
int GetMultiBytePosKind(const char* text, int32_t pos, int32_t char_set) {
    if (text[0] == '\0') return -1;
    int32_t i = 0;
    for (;;) {
        if (IsMultiByteLead(text + i, char_set)) {
            // A lead byte cut off by the terminator is no character.
            if (text[i + 1] == '\0') return -1;
            if (pos == i) return 1;
            if (pos == i + 1) return 2;
            i += 2;
        } else {
            if (pos == i) return 0;
            i += 1;
        }
        if (text[i] == '\0') return -1;
    }
}

void FillBytes(void* dest, uint8_t value, uint32_t count) {
    if (count != 0) std::memset(dest, value, count);
}

void CopyBytes(void* dest, const void* src, uint32_t count) {
    if (count != 0) std::memcpy(dest, src, count);
}

void MoveBytes(void* dest, const void* src, uint32_t count) {
    if (count == 0 || dest == src) return;
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    // With the destination above the source, copying from the end down reads each overlapping byte
    // before it is overwritten; otherwise copying upwards does.
    if (s < d) {
        for (uint32_t i = count; i-- > 0;) d[i] = s[i];
    } else {
        for (uint32_t i = 0; i < count; ++i) d[i] = s[i];
    }
}

int32_t CompareBytes(const void* a, const void* b, uint32_t count) {
    if (count == 0) return 0;
    return std::memcmp(a, b, count) == 0 ? 0 : 1;
}

int32_t CompareBytesN(const void* a, const void* b, int32_t count) {
    if (count < 0) return 1;
    return CompareBytes(a, b, static_cast<uint32_t>(count));
}

void CopyString(char* dest, const char* src) {
    std::strcpy(dest, src);
}

// n counts bytes, so a double-byte character at the limit may keep only its lead byte. The text
// walkers here test for such a tail.
void CopyStringN(char* dest, const char* src, int32_t n) {
    int32_t i = 0;
    for (; i < n && src[i] != '\0'; ++i) dest[i] = src[i];
    dest[i] = '\0';
}

int32_t CompareStrings(const char* a, const char* b) {
    return std::strcmp(a, b) == 0 ? 0 : 1;
}

char* FindCharInString(const char* text, uint8_t c) {
    const char* p = text;
    while (*p != '\0') {
        if (IsLead(p)) {
            if (p[1] == '\0') break;  // a cut lead byte ends the text
            p += 2;
            continue;
        }
        // Compared as unsigned, because plain char may be signed and bytes from 0x80 up would then
        // never match.
        if (static_cast<uint8_t>(*p) == c) return const_cast<char*>(p);
        ++p;
    }
    return nullptr;
}

char* UpperCaseString(char* text) {
    char* p = text;
    while (*p != '\0') {
        if (IsLead(p)) {
            if (p[1] == '\0') {
                // Steps over the cut lead byte so that the returned pointer is still the
                // terminating zero.
                ++p;
                break;
            }
            p += 2;
            continue;
        }
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
        ++p;
    }
    return p;
}

// First writes a root to `out`, chosen by how `path` begins, then applies the remaining
// components. With base "C:\a\b", "..\x/y" goes through "C:\a" and "C:\a\x" to "C:\a\x\y".
int ConvertToFullPath(const char* path, char* out, const char* base) {
    if (out == nullptr) return LogNullArgument("出力先", "ConvertToFullPath");
    char current[MAX_PATH];
    if (base == nullptr) {
        // Leaves an empty base if the call below writes nothing.
        current[0] = '\0';
        FileTableGetCurrentDir(current);
        base = current;
    }
    if (path == nullptr) {
        CopyStringN(out, base, kPathLimit);
        return 0;
    }

    int len = 0;
    const char* p = path;
    if ((p[0] == '\\' && p[1] == '\\') || (p[0] == '/' && p[1] == '/')) {
        // Only one backslash here: AppendComponent puts the second in front of the server name.
        out[len++] = '\\';
        p += 2;
    } else if (IsSeparator(p[0])) {
        // A path from the root takes just the drive of the base: "\x" against "D:\a" gives "D:\x".
        if (base[0] != '\0') {
            out[len++] = base[0];
            if (base[1] != '\0') out[len++] = base[1];
        }
        p += 1;
    } else if (p[0] != '\0' && p[1] == ':') {
        // A path with its own drive does not use the base; "C:x" and "C:\x" both give "C:\x".
        out[len++] = p[0];
        out[len++] = p[1];
        p += 2;
        if (IsSeparator(*p)) ++p;
    } else {
        CopyStringN(out, base, kPathLimit);
        len = static_cast<int>(std::strlen(out));
        // Drops the base's closing separator, as AppendComponent brings its own, but not a second
        // byte that merely looks like one.
        if (len > 0 && IsSeparator(out[len - 1]) &&
            GetMultiBytePosKind(out, len - 1, g_System.char_set) == 0)
            --len;
    }
    out[len] = '\0';

    char component[MAX_PATH];
    int component_len = 0;
    for (;;) {
        const bool end = *p == '\0';
        if (end || IsSeparator(*p)) {
            component[component_len] = '\0';
            if (end) {
                // The last component is kept as written, "." and ".." included.
                if (component_len > 0) AppendComponent(out, len, component, component_len);
                break;
            }
            if (std::strcmp(component, "..") == 0) {
                RemoveLastComponent(out, len);
            } else if (component_len > 0 && std::strcmp(component, ".") != 0) {
                AppendComponent(out, len, component, component_len);
            }
            // Doubled separators produce an empty component, which is skipped just as "." is.
            component_len = 0;
            ++p;
            continue;
        }
        // Takes a double-byte character whole, so its second byte is never tested as a separator.
        // A cut lead byte counts as one, which keeps p from passing the terminator.
        const int unit = (IsLead(p) && p[1] != '\0') ? 2 : 1;
        if (component_len + unit <= kPathLimit) {
            component[component_len++] = p[0];
            if (unit == 2) component[component_len++] = p[1];
        }
        p += unit;
    }
    return 0;
}

char* IntToText(int32_t value, char* out, int32_t radix) {
    if (value == 0) {
        out[0] = '0';
        out[1] = '\0';
        return out;
    }
    // Filled lowest digit first and read back in reverse; radix 2 needs at most 32 places. 26 in
    // radix 16 stores 'a', '1' and comes out as "1a".
    char digits[40];
    int count = 0;
    // Widened so that negating INT32_MIN does not overflow.
    int64_t v = value;
    char* p = out;
    if (v < 0) {
        *p++ = '-';
        v = -v;
    }
    while (v != 0) {
        const int d = static_cast<int>(v % radix);
        digits[count++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        v /= radix;
    }
    while (count > 0) *p++ = digits[--count];
    *p = '\0';
    return out;
}

int32_t AbsInt(int32_t value) {
    // Negating as unsigned avoids signed overflow; INT32_MIN comes back unchanged.
    return value < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value;
}

float AbsFloat(float value) {
    return std::fabs(value);
}

float SqrtFloat(float value) {
    return std::sqrt(value);
}

void SinCos(float angle, float* sine, float* cosine) {
    const long double a = angle;
    *sine = static_cast<float>(sinl(a));
    *cosine = static_cast<float>(cosl(a));
}

int32_t FloatToInt(float value) {
    return DoubleToInt(value);
}

int32_t DoubleToInt(double value) {
    // Out of range (and NaN) gives the integer-indefinite value, as the processor does.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

double PowFloat(float base, float exponent) {
    return std::pow(static_cast<double>(base), static_cast<double>(exponent));
}

int32_t FormatStringV(char* out, const char* format, va_list args) {
    return std::vsprintf(out, format, args);
}

// Returns 0 whatever was written, unlike FormatStringV, which passes on the length.
int32_t FormatString(char* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsprintf(out, format, args);
    va_end(args);
    return 0;
}

void Mul64To128(const uint64_t* a, const uint64_t* b, uint8_t out[16]) {
    // Four 32 x 32 partial products, so the result does not rest on a compiler extension.
    const uint64_t a0 = *a & 0xFFFFFFFFu, a1 = *a >> 32;
    const uint64_t b0 = *b & 0xFFFFFFFFu, b1 = *b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Adds three values below 2^32, so it cannot overflow; its upper half is the carry into `hi`.
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    const uint64_t lo = (p00 & 0xFFFFFFFFu) | (middle << 32);
    const uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    for (int i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(lo >> (8 * i));
        out[8 + i] = static_cast<uint8_t>(hi >> (8 * i));
    }
}

// Each pass subtracts the divisor shifted as far as it fits and sets that bit of the quotient. For
// 100 / 7 the shifts are 3, 2 and 1, leaving 44, 16 and 2, and the quotient is 8 + 4 + 2 = 14.
void Div128By64(const uint8_t dividend[16], const uint64_t* divisor, uint64_t* quotient) {
    U128 remainder{0, 0};
    for (int i = 0; i < 8; ++i) {
        remainder.lo |= static_cast<uint64_t>(dividend[i]) << (8 * i);
        remainder.hi |= static_cast<uint64_t>(dividend[8 + i]) << (8 * i);
    }
    const U128 d{*divisor, 0};
    U128 q{0, 0};
    // A zero divisor would never leave the loop; its quotient is left at 0.
    if (*divisor != 0) {
        while (LessOrEqual(d, remainder)) {
            // The largest shift that keeps the divisor within the remainder.
            int k = LeadingZeros(d) - LeadingZeros(remainder);
            U128 shifted = ShiftLeft(d, k);
            // Lining up the top bits can overshoot by one place at most. k = 0 never drops to -1,
            // because the loop condition has already shown that the unshifted divisor fits.
            if (!LessOrEqual(shifted, remainder)) shifted = ShiftLeft(d, --k);
            if (k >= 64)
                q.hi |= uint64_t{1} << (k - 64);
            else
                q.lo |= uint64_t{1} << k;
            remainder = Subtract(remainder, shifted);
        }
    }
    *quotient = q.lo;
}
