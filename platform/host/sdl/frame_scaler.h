// Frames written straight into a window's own pixels (SDL's window surface), scaled and
// converted to the window's pixel format in one pass. Where OpenGL draws on the CPU this takes
// the place of SDL's software renderer, which converts and scales every pixel of every frame
// through a general blitter (several milliseconds a frame onto a 16-bit screen).
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

namespace host {

class FrameScaler {
  public:
    // Sets the scaling of a `frame_width` x `frame_height` frame onto `place`, a rectangle
    // inside a surface of `format`; nothing is redone when they are as last time.
    void Plan(int frame_width, int frame_height, const SDL_Rect& place, Uint32 format);

    // Writes the frame's rows [top, bottom) (0x00RRGGBB, `pitch` pixels a row) into the
    // surface, each to every target row it covers, and returns the target rows written,
    // [target_top, target_bottom) in surface rows.
    void Draw(const uint32_t* frame, int pitch, int top, int bottom, SDL_Surface* surface,
              int& target_top, int& target_bottom);

    // True when the plan writes each frame row as it is (32 bits, not scaled): the surface
    // then holds the last frame drawn, row for row.
    bool CopiesRows() const {
        return kind_ == Kind::Copy32 && place_.w == frame_width_ && place_.h == frame_height_;
    }

  private:
    enum class Kind { Copy32, Pack565, Convert };
    void WriteRow(const uint32_t* source, uint8_t* target);

    int frame_width_ = 0, frame_height_ = 0;
    SDL_Rect place_{};
    Uint32 format_ = 0;
    Kind kind_ = Kind::Convert;
    std::vector<int> columns_;       // frame column of each target column
    std::vector<int> rows_;          // frame row of each target row
    std::vector<int> first_row_;     // first target row showing frame row y or a later one
    std::vector<uint32_t> scratch_;  // a scaled row on its way to another format
    std::vector<uint16_t> packed_;   // a frame row at 16 bits, before scaling
};

}  // namespace host
