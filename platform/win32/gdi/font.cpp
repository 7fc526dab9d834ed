// Fonts over FreeType, their files found through fontconfig.
#include "platform/win32/gdi/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/gdi/dc.h"

namespace win32 {

namespace {

std::atomic<int> g_live_fonts{0};
std::atomic<int> g_open_faces{0};

// FreeType's library object and faces are not thread-safe; every use goes through this lock.
std::mutex& FontMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

FT_Library FreeTypeLocked() {
    static FT_Library library = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (FT_Init_FreeType(&library) != 0) library = nullptr;
    }
    return library;
}

// fontconfig's configuration, our own rather than its default one, so that it can be released
// as the process ends: it holds its rules where a leak checker cannot follow them, and one
// left loaded reads as a leak at every exit. Null when fontconfig cannot load it.
FcConfig* g_font_config = nullptr;
bool g_font_config_loaded = false;

void ReleaseFontConfig() {
    std::lock_guard lock(FontMutex());
    if (g_font_config != nullptr) FcConfigDestroy(g_font_config);
    g_font_config = nullptr;
}

FcConfig* FontConfigLocked() {
    if (!g_font_config_loaded) {
        g_font_config_loaded = true;
        g_font_config = FcInitLoadConfigAndFonts();
        if (g_font_config != nullptr) std::atexit(ReleaseFontConfig);
    }
    return g_font_config;
}

// ---- Character sets

struct CharsetInfo {
    DWORD charset;
    const char* iconv_name;
    const char* fc_lang;  // the language whose glyphs a matched font must have
    FcChar32 probe;       // a character such a font has
};

// DEFAULT_CHARSET is the system code page, which is Shift-JIS here.
constexpr CharsetInfo kCharsets[] = {
    {ANSI_CHARSET, "CP1252", "en", 'A'},        {DEFAULT_CHARSET, "CP932", "ja", 0x3042},
    {SHIFTJIS_CHARSET, "CP932", "ja", 0x3042},  {HANGEUL_CHARSET, "CP949", "ko", 0xAC00},
    {GB2312_CHARSET, "CP936", "zh-cn", 0x4E2D}, {CHINESEBIG5_CHARSET, "CP950", "zh-tw", 0x4E2D},
};

const CharsetInfo& CharsetOf(DWORD charset) {
    for (const CharsetInfo& c : kCharsets)
        if (c.charset == charset) return c;
    return kCharsets[1];
}

// Converts `bytes` with the charset's code page into one UTF-32 character, or into UTF-8.
// Returns false when the bytes do not convert. Runs under the font lock.
bool ConvertLocked(const char* from, const char* to, const char* in, size_t in_len, char* out,
                   size_t& out_len) {
    static std::map<std::string, iconv_t>* converters = new std::map<std::string, iconv_t>;
    std::string key = std::string(from) + ">" + to;
    auto it = converters->find(key);
    if (it == converters->end()) {
        iconv_t cd = iconv_open(to, from);
        if (cd == reinterpret_cast<iconv_t>(-1)) return false;
        it = converters->emplace(key, cd).first;
    }
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t left = in_len;
    char* dst = out;
    size_t room = out_len;
    if (iconv(it->second, &src, &left, &dst, &room) == static_cast<size_t>(-1) || left != 0)
        return false;
    out_len = out_len - room;
    return true;
}

bool IsValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80             ? 1
                   : (c & 0xE0) == 0xC0 ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Face names arrive in the code page; builds without literal recoding hand them over as UTF-8.
std::string FaceNameToUtf8Locked(const std::string& face, DWORD charset) {
    bool ascii = std::all_of(face.begin(), face.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || IsValidUtf8(face)) return face;
    std::string out(face.size() * 3 + 4, '\0');
    size_t out_len = out.size();
    if (!ConvertLocked(CharsetOf(charset).iconv_name, "UTF-8", face.data(), face.size(), out.data(),
                       out_len))
        return face;
    out.resize(out_len);
    return out;
}

// ---- Finding the font file

struct FaceSource {
    std::string file;
    int index = 0;
};

// Japanese face names are matched by their style word to the installed Japanese families;
// fontconfig alone would hand them a Latin face without Japanese glyphs.
struct StyleWord {
    const char* word;    // UTF-8
    const char* family;  // fontconfig family
};
constexpr StyleWord kStyleWords[] = {
    {"Ｐゴシック", "IPAPGothic"},
    {"ゴシック", "IPAGothic"},
    {"Ｐ明朝", "IPAPMincho"},
    {"明朝", "IPAMincho"},
};

bool FamilyMatches(FcPattern* match, const std::string& family) {
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i)
        if (strcasecmp(reinterpret_cast<const char*>(value), family.c_str()) == 0) return true;
    return false;
}

bool CoversProbe(FcPattern* match, FcChar32 probe) {
    FcCharSet* set = nullptr;
    return FcPatternGetCharSet(match, FC_CHARSET, 0, &set) == FcResultMatch &&
           FcCharSetHasChar(set, probe);
}

// Matches a family (empty: the monospace default) for a language; `exact` asks that the match
// carries the family's own name. Returns false when fontconfig has nothing suitable.
bool MatchFamily(const std::string& family, const CharsetInfo& cs, bool exact, FaceSource& out) {
    FcConfig* config = FontConfigLocked();
    if (config == nullptr) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(
        pattern, FC_FAMILY,
        reinterpret_cast<const FcChar8*>(family.empty() ? "monospace" : family.c_str()));
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>(cs.fc_lang));
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcLangSetDestroy(langs);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    bool ok = exact ? FamilyMatches(match, family) : CoversProbe(match, cs.probe);
    FcChar8* file = nullptr;
    int index = 0;
    if (ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        out.file = reinterpret_cast<const char*>(file);
        out.index = index;
    } else {
        ok = false;
    }
    FcPatternDestroy(match);
    return ok;
}

bool ResolveFaceLocked(const std::string& face_utf8, DWORD charset, FaceSource& out) {
    static std::map<std::string, FaceSource>* cache = new std::map<std::string, FaceSource>;
    const CharsetInfo& cs = CharsetOf(charset);
    std::string key = face_utf8 + '\n' + cs.fc_lang;
    auto it = cache->find(key);
    if (it != cache->end()) {
        out = it->second;
        return true;
    }
    bool found = false;
    for (const StyleWord& s : kStyleWords) {
        if (face_utf8.find(s.word) != std::string::npos) {
            found = MatchFamily(s.family, cs, true, out) || MatchFamily(s.family, cs, false, out);
            break;
        }
    }
    if (!found && !face_utf8.empty()) found = MatchFamily(face_utf8, cs, true, out);
    // An unknown name still gets a font, as it would from GDI: the default one for the language.
    if (!found) found = MatchFamily("", cs, false, out);
    if (!found) found = MatchFamily("", cs, true, out) || MatchFamily("sans-serif", cs, false, out);
    if (found) (*cache)[key] = out;
    return found;
}

// ---- The font object

int RoundToInt(double v) {
    return static_cast<int>(std::lround(v));
}

// Parsed faces, one per font file and index, kept for the process: programs make and delete
// fonts of a few faces over and over (a new size is a new font), and parsing is the slow part.
// Each font holds its own size object on the shared face.
FT_Face SharedFaceLocked(FT_Library library, const FaceSource& source) {
    static auto* faces = new std::map<std::pair<std::string, int>, FT_Face>;
    const auto key = std::make_pair(source.file, source.index);
    if (auto it = faces->find(key); it != faces->end()) return it->second;
    FT_Face face = nullptr;
    if (FT_New_Face(library, source.file.c_str(), source.index, &face) != 0) return nullptr;
    faces->emplace(key, face);
    return face;
}

class GdiFont : public GdiObject {
  public:
    ~GdiFont() override {
        std::lock_guard lock(FontMutex());
        if (size) {
            FT_Done_Size(size);
            --g_open_faces;
        }
        --g_live_fonts;
    }
    DWORD Type() const override { return OBJ_FONT; }
    int Describe(int size, void* out) const override {
        if (out == nullptr) return sizeof(LOGFONTA);
        if (size < static_cast<int>(sizeof(LOGFONTA))) return 0;
        std::memcpy(out, &logfont, sizeof logfont);
        return sizeof logfont;
    }

    LOGFONTA logfont{};
    FT_Face face = nullptr;  // shared; this font's size is `size`
    FT_Size size = nullptr;
    FT_F26Dot6 em26 = 0;
    int cell_height = 0;
    int ascent = 0;
    int em_pixels = 0;
    int bold_pixels = 0;  // extra width of the emboldened glyphs and their advances
    int max_width = 0;
    int average_width = 0;
    bool italic = false;
};

// The largest em a font is made with: FreeType counts pixels per em in 16 bits.
constexpr double kMaxEmPixels = 0xFFFF;

// The em square spans the cell of a positive height (the design ascent and descent add up to
// the em in the Japanese faces), so height 16 gives 16-pixel full-width glyphs.
bool SetUpSizeLocked(GdiFont& f, int height, int weight) {
    FT_Face face = f.face;
    double upem = face->units_per_EM;
    double asc = face->ascender, desc = -face->descender;
    if (asc + desc <= 0) {
        TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        asc = os2 ? os2->usWinAscent : upem * 0.88;
        desc = os2 ? os2->usWinDescent : upem * 0.12;
        if (asc + desc <= 0) asc = upem, desc = 0;
    }
    if (height == 0) height = 16;
    double em;
    if (height > 0) {
        em = height * upem / (asc + desc);
        if (em > kMaxEmPixels) return false;
        f.cell_height = height;
    } else {
        em = -static_cast<double>(height);
        if (em > kMaxEmPixels) return false;
        f.cell_height = std::max(1, RoundToInt(em * (asc + desc) / upem));
    }
    FT_F26Dot6 em26 = std::max<FT_F26Dot6>(64, std::lround(em * 64));
    if (FT_Set_Char_Size(face, 0, em26, 72, 72) != 0) return false;
    f.em26 = em26;
    f.em_pixels = static_cast<int>((em26 + 32) / 64);
    f.ascent = std::min(f.cell_height, RoundToInt(f.cell_height * asc / (asc + desc)));
    double scale = em26 / 64.0 / upem;
    // A stroke widened past the em only blots the glyph; held there, the metrics stay in range.
    if (weight >= FW_SEMIBOLD) {
        const double bold = f.em_pixels * (static_cast<double>(weight) - FW_NORMAL) / 4000.0;
        f.bold_pixels = std::max(1, RoundToInt(std::min<double>(bold, f.em_pixels)));
    }
    f.max_width = RoundToInt(face->max_advance_width * scale) + f.bold_pixels;
    TT_OS2* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    int average = os2 && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : face->max_advance_width / 2;
    f.average_width = RoundToInt(average * scale) + f.bold_pixels;
    return true;
}

std::shared_ptr<GdiFont> MakeFont(int height, int weight, bool italic, DWORD charset,
                                  DWORD pitch_and_family, DWORD quality, const char* face_name) {
    auto font = std::make_shared<GdiFont>();
    ++g_live_fonts;
    LOGFONTA& lf = font->logfont;
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfItalic = italic ? 1 : 0;
    lf.lfCharSet = static_cast<BYTE>(charset);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitch_and_family);
    if (face_name) std::strncpy(lf.lfFaceName, face_name, LF_FACESIZE - 1);
    font->italic = italic;

    std::lock_guard lock(FontMutex());
    FT_Library library = FreeTypeLocked();
    FaceSource source;
    if (!library ||
        !ResolveFaceLocked(FaceNameToUtf8Locked(lf.lfFaceName, charset), charset, source))
        return nullptr;
    font->face = SharedFaceLocked(library, source);
    if (font->face == nullptr || FT_New_Size(font->face, &font->size) != 0) {
        font->size = nullptr;
        return nullptr;
    }
    ++g_open_faces;
    FT_Activate_Size(font->size);
    if (!SetUpSizeLocked(*font, height, weight == FW_DONTCARE ? FW_NORMAL : weight)) return nullptr;
    return font;
}

std::shared_ptr<GdiFont> FontOfDc(HDC dc) {
    DeviceContextState* st = LookupDC(dc);
    if (!st) return nullptr;
    if (auto font = LookupGdiObjectAs<GdiFont>(st->font)) return font;
    // The stock font: a plain default font, made for the call.
    return MakeFont(16, FW_NORMAL, false, DEFAULT_CHARSET, DEFAULT_PITCH, DEFAULT_QUALITY, "");
}

// The Unicode character of a code of the font's character set; 0 when it has none.
FT_ULong CodeToUnicodeLocked(UINT code, DWORD charset) {
    char bytes[2];
    size_t n = 0;
    if (code > 0xFF) bytes[n++] = static_cast<char>((code >> 8) & 0xFF);
    bytes[n++] = static_cast<char>(code & 0xFF);
    unsigned char out[8];
    size_t out_len = sizeof out;
    if (!ConvertLocked(CharsetOf(charset).iconv_name, "UTF-32LE", bytes, n,
                       reinterpret_cast<char*>(out), out_len) ||
        out_len != 4)
        return 0;
    return out[0] | out[1] << 8 | out[2] << 16 | static_cast<FT_ULong>(out[3]) << 24;
}

// A glyph as GetGlyphOutlineA hands it out: its metrics and its rows in the format's layout
// (none for a blank glyph).
struct GlyphBitmap {
    GLYPHMETRICS metrics{};
    std::vector<BYTE> bits;
};

// A rendered bitmap on the glyph's pixel grid: `left` right of the pen, `top` (the first row's
// top) up from the baseline.
struct PlacedBitmap {
    const FT_Bitmap* bitmap = nullptr;
    int left = 0, top = 0;
    bool Empty() const { return bitmap == nullptr || bitmap->width == 0 || bitmap->rows == 0; }
    int Right() const { return left + static_cast<int>(bitmap->width); }
    int Bottom() const { return top - static_cast<int>(bitmap->rows); }
    const unsigned char* Row(unsigned y) const {
        return bitmap->buffer + static_cast<ptrdiff_t>(y) * bitmap->pitch;
    }
};

bool RenderGlyphLocked(const GdiFont& font, UINT code, bool mono, GlyphBitmap& out) {
    FT_Face face = font.face;
    FT_Activate_Size(font.size);
    FT_UInt glyph = FT_Get_Char_Index(face, CodeToUnicodeLocked(code, font.logfont.lfCharSet));
    FT_Int32 load = FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL);
    if (FT_Load_Glyph(face, glyph, load) != 0) return false;
    FT_GlyphSlot slot = face->glyph;
    // A glyph without contours is blank; rendering it would still give a 1-bit pixel.
    bool blank = slot->format == FT_GLYPH_FORMAT_OUTLINE && slot->outline.n_contours == 0;
    if (!blank && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        if (font.bold_pixels > 0) FT_Outline_EmboldenXY(&slot->outline, font.bold_pixels * 64, 0);
        if (font.italic) {
            FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
    }
    // Hinting can thin a stroke (an underscore, an overline) to nothing between two rows: the
    // 1-bit rasteriser still draws it as a line of pixels, the grey one gives it no coverage. The
    // grey formats take the 1-bit rendering of the same outline as well, and a pixel that it
    // inks and the coverage leaves blank is full ink, as the stroke shows where it is not thinned.
    std::unique_ptr<FT_GlyphRec_, decltype(&FT_Done_Glyph)> mono_copy(nullptr, FT_Done_Glyph);
    if (!mono && !blank && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Glyph copy = nullptr;
        if (FT_Get_Glyph(slot, &copy) != 0) return false;
        const FT_Error error = FT_Glyph_To_Bitmap(&copy, FT_RENDER_MODE_MONO, nullptr, 1);
        mono_copy.reset(copy);
        if (error != 0 || copy->format != FT_GLYPH_FORMAT_BITMAP) return false;
    }
    if (!blank && FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        return false;

    // Advances come from the unhinted outline, so both formats and every glyph of a fixed-pitch
    // face agree on them.
    int advance = RoundToInt(slot->linearHoriAdvance / 65536.0) + font.bold_pixels;
    PlacedBitmap rendered{&slot->bitmap, slot->bitmap_left, slot->bitmap_top};
    PlacedBitmap mono_ink;  // the grey formats' 1-bit rendering
    if (mono_copy) {
        const auto* bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(mono_copy.get());
        mono_ink = {&bitmap_glyph->bitmap, bitmap_glyph->left, bitmap_glyph->top};
    }
    GLYPHMETRICS& gm = out.metrics;
    gm = {};
    gm.gmCellIncX = static_cast<SHORT>(advance);
    out.bits.clear();
    // The box holds both renderings; the 1-bit one reaches past the grey one's only where a
    // stroke was thinned away.
    int left = 0, top = 0, right = 0, bottom = 0;
    for (const PlacedBitmap* b : {&rendered, &mono_ink}) {
        if (blank || b->Empty()) continue;
        const bool first = right <= left;
        left = first ? b->left : std::min(left, b->left);
        top = first ? b->top : std::max(top, b->top);
        right = first ? b->Right() : std::max(right, b->Right());
        bottom = first ? b->Bottom() : std::min(bottom, b->Bottom());
    }
    if (right <= left) {
        gm.gmBlackBoxX = 1;
        gm.gmBlackBoxY = 1;
        return true;
    }
    const unsigned width = static_cast<unsigned>(right - left);
    const unsigned rows = static_cast<unsigned>(top - bottom);
    gm.gmBlackBoxX = width;
    gm.gmBlackBoxY = rows;
    gm.gmptGlyphOrigin = {left, top};
    DWORD pitch = mono ? (width + 31) / 32 * 4 : (width + 3) & ~3u;
    out.bits.assign(static_cast<size_t>(pitch) * rows, 0);
    if (mono) {
        for (unsigned y = 0; y < rows; ++y) {
            BYTE* dst = out.bits.data() + static_cast<size_t>(y) * pitch;
            unsigned bytes = (width + 7) / 8;
            std::memcpy(dst, rendered.Row(y), bytes);
            if (width % 8) dst[bytes - 1] &= static_cast<BYTE>(0xFF00 >> (width % 8));
        }
        return true;
    }
    auto level_at = [&](int x, int y) -> BYTE& {
        return out.bits[static_cast<size_t>(top - y) * pitch + static_cast<size_t>(x - left)];
    };
    if (!rendered.Empty()) {
        for (unsigned y = 0; y < rendered.bitmap->rows; ++y) {
            BYTE* dst = &level_at(rendered.left, rendered.top - static_cast<int>(y));
            const unsigned char* src = rendered.Row(y);
            for (unsigned x = 0; x < rendered.bitmap->width; ++x)
                dst[x] = static_cast<BYTE>((src[x] * 16 + 127) / 255);
        }
    }
    if (!mono_ink.Empty()) {
        for (unsigned y = 0; y < mono_ink.bitmap->rows; ++y) {
            BYTE* dst = &level_at(mono_ink.left, mono_ink.top - static_cast<int>(y));
            const unsigned char* src = mono_ink.Row(y);
            for (unsigned x = 0; x < mono_ink.bitmap->width; ++x)
                if ((src[x / 8] & (0x80 >> (x % 8))) != 0 && dst[x] == 0) dst[x] = 16;
        }
    }
    return true;
}

// Rendered glyphs by everything that shapes them, so that a font made again at a size seen
// before (as programs do when they switch sizes) draws without rendering again. Emptied when it
// grows past its bound.
const GlyphBitmap* GlyphLocked(const GdiFont& font, UINT code, bool mono) {
    using Key = std::tuple<FT_Face, FT_F26Dot6, int, bool, BYTE, UINT, bool>;
    constexpr size_t kMaxGlyphs = 16384;
    static auto* cache = new std::map<Key, GlyphBitmap>;
    const Key key{font.face, font.em26, font.bold_pixels, font.italic, font.logfont.lfCharSet,
                  code,      mono};
    if (auto it = cache->find(key); it != cache->end()) return &it->second;
    GlyphBitmap glyph;
    if (!RenderGlyphLocked(font, code, mono, glyph)) return nullptr;
    if (cache->size() >= kMaxGlyphs) cache->clear();
    return &cache->emplace(key, std::move(glyph)).first->second;
}

bool IsIdentity(const MAT2* m) {
    auto is = [](FIXED f, int v) { return f.value == v && f.fract == 0; };
    return is(m->eM11, 1) && is(m->eM12, 0) && is(m->eM21, 0) && is(m->eM22, 1);
}

}  // namespace

int LiveFontObjectCount() {
    return g_live_fonts.load();
}
int OpenFontFaceCount() {
    return g_open_faces.load();
}

}  // namespace win32

using namespace win32;

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision,
                  DWORD clip_precision, DWORD quality, DWORD pitch_and_family, LPCSTR face) {
    auto font =
        MakeFont(height, weight, italic != 0, charset, pitch_and_family, quality, face ? face : "");
    if (!font) return nullptr;
    font->logfont.lfWidth = width;
    font->logfont.lfEscapement = escapement;
    font->logfont.lfOrientation = orientation;
    font->logfont.lfUnderline = underline ? 1 : 0;
    font->logfont.lfStrikeOut = strike_out ? 1 : 0;
    font->logfont.lfOutPrecision = static_cast<BYTE>(out_precision);
    font->logfont.lfClipPrecision = static_cast<BYTE>(clip_precision);
    return static_cast<HFONT>(RegisterGdiObject(font));
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* tm) {
    if (!tm) return FALSE;
    auto font = FontOfDc(dc);
    if (!font) return FALSE;
    std::lock_guard lock(FontMutex());
    *tm = {};
    tm->tmHeight = font->cell_height;
    tm->tmAscent = font->ascent;
    tm->tmDescent = font->cell_height - font->ascent;
    tm->tmInternalLeading = std::max(0, font->cell_height - font->em_pixels);
    tm->tmAveCharWidth = font->average_width;
    tm->tmMaxCharWidth = font->max_width;
    tm->tmWeight = font->logfont.lfWeight == FW_DONTCARE ? FW_NORMAL : font->logfont.lfWeight;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = 0x1F;
    tm->tmBreakChar = 0x20;
    tm->tmItalic = font->italic ? 1 : 0;
    bool fixed = FT_IS_FIXED_WIDTH(font->face);
    tm->tmPitchAndFamily =
        static_cast<BYTE>((fixed ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE | FF_MODERN);
    tm->tmCharSet = static_cast<BYTE>(
        font->logfont.lfCharSet == DEFAULT_CHARSET ? SHIFTJIS_CHARSET : font->logfont.lfCharSet);
    return TRUE;
}

DWORD GetGlyphOutlineA(HDC dc, UINT code, UINT format, GLYPHMETRICS* gm, DWORD buffer_size,
                       LPVOID buffer, const MAT2* matrix) {
    if (!gm || !matrix || !IsIdentity(matrix)) return GDI_ERROR;
    if (format != GGO_BITMAP && format != GGO_GRAY4_BITMAP) return GDI_ERROR;
    auto font = FontOfDc(dc);
    if (!font) return GDI_ERROR;

    std::lock_guard lock(FontMutex());
    const GlyphBitmap* glyph = GlyphLocked(*font, code, format == GGO_BITMAP);
    if (glyph == nullptr) return GDI_ERROR;
    *gm = glyph->metrics;
    if (glyph->bits.empty()) return 0;
    const DWORD needed = static_cast<DWORD>(glyph->bits.size());
    if (buffer == nullptr || buffer_size == 0) return needed;
    if (buffer_size < needed) return GDI_ERROR;
    std::memcpy(buffer, glyph->bits.data(), needed);
    return needed;
}
