/*
 * Keeps a table of text lines in g_System.screen_log and draws them down the left edge of the
 * screen. The panel is set up on first use: the setters call InitScreenLog, and drawing reaches it
 * through CreateScreenLogFont. Until the DirectDraw object and the main window exist, the setters
 * return -1 and drawing does nothing.
 */
#include "library/graphics/screen_log.h"

#include <cstring>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/text_draw.h"
#include "library/system/system_data.h"

namespace {

constexpr int kScreenLogLines = 80;

}  // namespace

int InitScreenLog() {
    if (GetDirectDrawObject() == nullptr || g_System.main_window == nullptr) return -1;
    ScreenLogState& panel = g_System.screen_log;
    if (panel.set_up) return 0;
    // Set before the font is made: CreateScreenLogFont calls back here while set_up is 0, and the
    // two would recurse without end.
    panel.set_up = 1;
    panel.font_size = 16;
    panel.font_handle = -1;
    panel.font_lost = 1;
    CreateScreenLogFont();
    panel.enabled = 0;
    std::memset(panel.lines, 0, sizeof(panel.lines));
    return 0;
}

int CreateScreenLogFont() {
    ScreenLogState& panel = g_System.screen_log;
    if (!panel.set_up && InitScreenLog() != 0) return 0;
    if (panel.font_lost) {
        panel.font_handle = CreateFontToHandle(nullptr, 16, 4, 1, -1, -1, 0, -1, -1);
        panel.font_lost = 0;
        SetFontLostFlag(panel.font_handle, &panel.font_lost);
    }
    return 0;
}

int DrawScreenLog() {
    ScreenLogState& panel = g_System.screen_log;
    CreateScreenLogFont();
    if (!panel.set_up || panel.font_size <= 0) return 0;
    int width = 0, height = 0;
    GetScreenSizeOrDefault(&width, &height);
    // A height of 480 gives 30 rows of 16 pixels; 1440 would give 90 and is cut to 80.
    int lines = height / panel.font_size;
    if (lines > kScreenLogLines) lines = kScreenLogLines;
    for (int i = 0; i < lines; ++i) {
        // The extra byte ends a line that fills its whole buffer.
        char text[sizeof(panel.lines[0]) + 1];
        std::memcpy(text, panel.lines[i], sizeof(panel.lines[0]));
        text[sizeof(panel.lines[0])] = '\0';
        DrawTextToHandle(0, 16 * i, text, MakeColorValue(255, 255, 255), panel.font_handle, 0, 0);
    }
    return 0;
}

int IsScreenLogEnabled() {
    return g_System.screen_log.enabled;
}

int SetScreenLogEnabled(int flag) {
    if (InitScreenLog() != 0) return -1;
    g_System.screen_log.enabled = flag ? 1 : 0;
    return 0;
}

int SetScreenLogLine(int line, const char* text) {
    ScreenLogState& panel = g_System.screen_log;
    if (line < 0 || line >= kScreenLogLines || InitScreenLog() != 0) return -1;
    // Clearing the whole line removes the old text and leaves the closing zero, since at most size
    // - 1 bytes are copied. A null text blanks the line.
    std::memset(panel.lines[line], 0, sizeof(panel.lines[line]));
    if (text) std::memcpy(panel.lines[line], text, strnlen(text, sizeof(panel.lines[line]) - 1));
    return 0;
}
