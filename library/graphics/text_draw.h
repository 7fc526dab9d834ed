// Text drawing: strings and numbers in a font's glyph cells, horizontally or turned for
// vertical text, with an optional edge colour; the same layout measures strings.
#pragma once

#include <cstdint>

struct MEMIMG;

// The default font, horizontally.
int DrawTextAt(int x, int y, const char* text, uint32_t color, uint32_t edge_color);
int DrawIntegerAt(int x, int y, int value, int radix, uint32_t color, uint32_t edge_color);
int DrawDecimalAt(int x, int y, double value, int digits, uint32_t color, uint32_t edge_color);
int DrawDecimalToHandle(int x, int y, double value, int digits, uint32_t color, int font,
                        uint32_t edge_color);

int DrawTextToHandle(int x, int y, const char* text, uint32_t color, int font, uint32_t edge_color,
                     int vertical);
// Pixels by which drawing the text moves the pen, spacing included (negative spacing can make it
// negative); -1 for no text or a bad font.
int MeasureTextWidth(const char* text);
int MeasureTextWidthToHandle(const char* text, int font);
// printf-style text in the default font.
int DrawTextFormat(int x, int y, uint32_t color, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int DrawTextByTextureCache(int font, const char* text, int x, int y, uint32_t color,
                           uint32_t edge_color, int vertical);
int DrawTextByMemoryCache(int font, int x, int y, const char* text, uint32_t color,
                          uint32_t edge_color, int vertical);
// Mode 0 measures, mode 1 draws. Returns the advance of the string (pen position at the end)
// or -1; `size` receives (advance, font height), or (font height, advance) for vertical text.
int DrawTextCoreToHandle(int mode, int x, int y, uint8_t scaled, double x_scale, double y_scale,
                         const char* text, uint32_t color, MEMIMG* target, const int32_t* clip,
                         int trans, int font, uint32_t edge_color, int length, int vertical,
                         int* size);
