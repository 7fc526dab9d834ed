#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/kernel/kernel.h"

namespace {

constexpr char kCp932[] = "CP932";
constexpr char kUtf8[] = "UTF-8";
constexpr char kUtf16[] = "UTF-16LE";

// The most wsprintfA writes, as the system's own.
constexpr size_t kWsprintfLimit = 1024;

const char* CharsetOf(UINT code_page) {
    switch (code_page) {
        case CP_ACP:
        case CP_OEMCP:
        case 932:
            return kCp932;
        case CP_UTF8:
            return kUtf8;
        default:
            return nullptr;
    }
}

// How a conversion treats input it cannot convert: the bytes written in its place, or
// failing the whole conversion.
struct Fallback {
    std::string replacement;
    bool fail = false;
};

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Opening a converter costs more than most conversions (glyph by glyph, title by title), so
// each thread keeps the few it uses, and closes them when it ends (worker threads such as the
// file access thread come and go).
// Set once a thread's cache is gone: code run at process exit (after the main thread's cache)
// still converts, with a converter of its own.
thread_local bool t_cache_gone = false;

class ConverterCache {
public:
    ~ConverterCache() {
        for (Cached& c : cache_)
            if (c.from != nullptr) iconv_close(c.cd);
        t_cache_gone = true;
    }
    iconv_t Get(const char* from, const char* to) {
        for (Cached& c : cache_)
            if (c.from == from && c.to == to) return c.cd;
        iconv_t cd = iconv_open(to, from);
        if (cd == kNoConverter) return cd;
        for (Cached& c : cache_) {
            if (c.from == nullptr) {
                c = {from, to, cd};
                return cd;
            }
        }
        return cd;  // not reached: there are fewer pairs than slots
    }

private:
    struct Cached {
        const char* from;
        const char* to;
        iconv_t cd;
    };
    Cached cache_[6] = {};
};

// `owned` is set when the caller must close the converter.
iconv_t Converter(const char* from, const char* to, bool* owned) {
    *owned = t_cache_gone;
    if (t_cache_gone) return iconv_open(to, from);
    thread_local ConverterCache cache;
    return cache.Get(from, to);
}

// The input that one replacement stands for: a whole character where its length is
// clear (so "é" going to Shift-JIS is one '?'), else one byte.
size_t SkipLength(const char* from, const char* src, size_t left) {
    auto byte = [src](size_t i) { return static_cast<unsigned char>(src[i]); };
    if (from == kUtf16) {
        if (left >= 4) {
            unsigned u0 = byte(0) | byte(1) << 8, u1 = byte(2) | byte(3) << 8;
            if (u0 >= 0xD800 && u0 < 0xDC00 && u1 >= 0xDC00 && u1 < 0xE000) return 4;
        }
        return std::min<size_t>(2, left);
    }
    if (from == kUtf8) {
        unsigned char lead = byte(0);
        size_t n = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
        if (n > left) return 1;
        for (size_t i = 1; i < n; ++i)
            if ((byte(i) & 0xC0) != 0x80) return 1;
        return n;
    }
    return 1;
}

// Converts with iconv, replacing what cannot be converted one character at a time. Returns false
// when `fallback.fail` and something could not be converted; `replaced` tells whether any
// replacement was made.
bool Convert(const char* from, const char* to, const char* in, size_t in_len,
             const Fallback& fallback, std::string& out, bool* replaced) {
    bool owned = false;
    iconv_t cd = Converter(from, to, &owned);
    if (cd == kNoConverter) return false;
    out.clear();
    char buffer[512];
    char* src = const_cast<char*>(in);
    size_t left = in_len;
    bool ok = true;
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof(buffer);
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut off at the end): replace it and go on.
        if (fallback.fail) {
            ok = false;
            break;
        }
        size_t skip = SkipLength(from, src, left);
        src += skip;
        left -= skip;
        out += fallback.replacement;
        if (replaced != nullptr) *replaced = true;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (owned) iconv_close(cd);
    return ok;
}

const std::string kUtf16Replacement("\xFD\xFF", 2);  // U+FFFD

}  // namespace

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    const char* charset = CharsetOf(CodePage);
    if (charset == nullptr || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t in_len =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    Fallback fallback{kUtf16Replacement, (dwFlags & MB_ERR_INVALID_CHARS) != 0};
    std::string utf16;
    if (!Convert(charset, kUtf16, lpMultiByteStr, in_len, fallback, utf16, nullptr)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    size_t count = utf16.size() / 2;
    if (count > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchWideChar == 0) return static_cast<int>(count);
    if (count > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, utf16.data(), count * 2);
    return static_cast<int>(count);
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    const char* charset = CharsetOf(CodePage);
    if (charset == nullptr || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t units = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[units] != 0) ++units;
        ++units;
    } else {
        units = static_cast<size_t>(cchWideChar);
    }
    Fallback fallback;
    if (charset == kUtf8)
        fallback.replacement = "\xEF\xBF\xBD";
    else
        fallback.replacement.assign(1, lpDefaultChar != nullptr ? lpDefaultChar[0] : '?');
    std::string bytes;
    bool used_default = false;
    Convert(kUtf16, charset, reinterpret_cast<const char*>(lpWideCharStr), units * 2, fallback,
            bytes, &used_default);
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = used_default ? TRUE : FALSE;
    if (bytes.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cbMultiByte == 0) return static_cast<int>(bytes.size());
    if (bytes.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

LPSTR WINAPI lstrcpyA(LPSTR lpString1, LPCSTR lpString2) {
    if (lpString1 == nullptr || lpString2 == nullptr) return nullptr;
    return std::strcpy(lpString1, lpString2);
}

int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

namespace {

int Sign(int v) {
    return (v > 0) - (v < 0);
}

unsigned char FoldAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// A null string sorts before every other string.
int CompareNulls(LPCSTR a, LPCSTR b, bool& decided) {
    decided = a == nullptr || b == nullptr;
    if (!decided) return 0;
    return a == b ? 0 : a == nullptr ? -1 : 1;
}

}  // namespace

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
    bool decided;
    int r = CompareNulls(lpString1, lpString2, decided);
    return decided ? r : Sign(std::strcmp(lpString1, lpString2));
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
    bool decided;
    int r = CompareNulls(lpString1, lpString2, decided);
    if (decided) return r;
    auto* a = reinterpret_cast<const unsigned char*>(lpString1);
    auto* b = reinterpret_cast<const unsigned char*>(lpString2);
    for (;; ++a, ++b) {
        int d = FoldAscii(*a) - FoldAscii(*b);
        if (d != 0 || *a == 0) return Sign(d);
    }
}

int WINAPI wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
    va_list ap;
    va_start(ap, lpFmt);
    int n = std::vsnprintf(lpOut, kWsprintfLimit + 1, lpFmt, ap);
    va_end(ap);
    if (n < 0) {
        lpOut[0] = '\0';
        return 0;
    }
    return static_cast<int>(std::min<size_t>(static_cast<size_t>(n), kWsprintfLimit));
}

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar) {
    return (TestChar >= 0x81 && TestChar <= 0x9F) || (TestChar >= 0xE0 && TestChar <= 0xFC);
}

namespace win32 {

std::string Cp932ToUtf8(std::string_view cp932) {
    std::string out;
    Convert(kCp932, kUtf8, cp932.data(), cp932.size(), Fallback{"\xEF\xBF\xBD"}, out, nullptr);
    return out;
}

std::string Utf8ToCp932(std::string_view utf8) {
    std::string out;
    Convert(kUtf8, kCp932, utf8.data(), utf8.size(), Fallback{"?"}, out, nullptr);
    return out;
}

bool TryCp932ToUtf8(std::string_view cp932, std::string* utf8) {
    std::string out;
    Fallback fail;
    fail.fail = true;
    if (!Convert(kCp932, kUtf8, cp932.data(), cp932.size(), fail, out, nullptr)) return false;
    *utf8 = std::move(out);
    return true;
}

bool TryUtf8ToCp932(std::string_view utf8, std::string* cp932) {
    std::string out, back;
    Fallback fail;
    fail.fail = true;
    if (!Convert(kUtf8, kCp932, utf8.data(), utf8.size(), fail, out, nullptr)) return false;
    // iconv also maps a few characters one way only (the yen sign to 5C, the overline to 7E);
    // such a name would come back as another one, or with a separator in it.
    if (!Convert(kCp932, kUtf8, out.data(), out.size(), fail, back, nullptr) || back != utf8)
        return false;
    *cp932 = std::move(out);
    return true;
}

}  // namespace win32
