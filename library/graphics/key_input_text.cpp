/*
 * Draws a key-input handle's text in layers: the selection bar first, the glyphs over it, and the
 * cursor bar last. Bar edges come from measuring the text up to a byte offset in the same default
 * font that draws it, so the bars line up with the glyphs.
 */
#include "library/graphics/key_input_text.h"

#include <algorithm>
#include <cstdint>

#include "library/graphics/draw_api.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/text_draw.h"
#include "library/system/base_helpers.h"
#include "library/system/key_input.h"
#include "library/system/log.h"

namespace {

// The slots of the key-input colours this drawing uses.
constexpr int kTextColor = 0;
constexpr int kCursorColor = 1;
constexpr int kSelectionColor = 14;
constexpr int kCursorWidth = 2;

// The pen's advance over the first `bytes` bytes of the text.
int64_t AdvanceOver(const char* text, int bytes, int font) {
    if (bytes <= 0) return 0;
    int size[2] = {0, 0};
    const int advance = DrawTextCoreToHandle(0, 0, 0, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 1,
                                             font, 0, bytes, 0, size);
    // A negative result counts as no advance, which puts the bar's edge at the text's left.
    return std::max(advance, 0);
}

// Edges arrive in 64 bits because x plus an advance can pass the range of an int.
void FillBar(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint32_t color) {
    DrawRectangle(HeldToInt(x1), HeldToInt(y1), HeldToInt(x2), HeldToInt(y2), color, 1);
}

}  // namespace

int DrawKeyInputText(int x, int y, int handle) {
    const KeyInputRecord* r = GetKeyInputRecord(handle);
    if (r == nullptr)
        return WriteLogFormat("キー入力ハンドル値が異常です( %08x )",
                              static_cast<unsigned>(handle));
    RefreshDefaultFont();
    const int font = g_FontSystem.default_handle;
    const FontRecord* rec = GetFontRecordToHandle(font);
    if (rec == nullptr) return WriteLog("フォントハンドル値が異常です\n");
    const int64_t bottom = int64_t{y} + rec->font_height;
    // A -1 at either end means there is no selection.
    if (r->selection_start != -1 && r->selection_end != -1) {
        // The ends may come in either order or lie past the text: 5 and 2 with length 4 give lo 2
        // and hi 4.
        const int lo = std::clamp(std::min(r->selection_start, r->selection_end), 0, r->length);
        const int hi = std::clamp(std::max(r->selection_start, r->selection_end), 0, r->length);
        FillBar(x + AdvanceOver(r->buffer, lo, font), y, x + AdvanceOver(r->buffer, hi, font),
                bottom, g_KeyInput.colors[kSelectionColor]);
    }
    if (DrawTextToHandle(x, y, r->buffer, g_KeyInput.colors[kTextColor], font, 0, 0) == -1)
        return -1;
    if (IsKeyInputCursorShown(handle)) {
        const int64_t at = x + AdvanceOver(r->buffer, r->cursor, font);
        FillBar(at, y, at + kCursorWidth, bottom, g_KeyInput.colors[kCursorColor]);
    }
    return 0;
}
