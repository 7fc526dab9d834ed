// The device's arithmetic. Every colour channel is an 8-bit integer (0 to 255) from the vertex
// colours and texels to the target; each product of channels is rounded once, to the nearest
// integer, and the result is clamped to 0..255 only where a sum can leave that range.
//
//   product (modulate, blend factor)  round(a * b / 255)
//   modulate 2x / 4x                  min(255, round(2ab / 255)) / min(255, round(4ab / 255))
//   blend, add                        min(255, round((s * fs + d * fd) / 255))
//   blend, subtract                   round(max(0, s * fs - d * fd) / 255)
//   blend, reverse subtract           round(max(0, d * fd - s * fs) / 255)
//   blend, min / max                  min(s, d) / max(s, d), factors unused
//   lerp by alpha                     round((a1 * k + a2 * (255 - k)) / 255)
//   write to n bits                   round(c * (2^n - 1) / 255); a 1-bit alpha is c >= 128
//   read from n bits                  bit replication (5 and 6 bits), c * 255 / (2^n - 1) (1, 4)
//   bilinear weights                  fractions in 1/256, round(sum(c * w) / 65536), ties up
//
// No quotient by 255 lands exactly on .5 (255 is odd), so "round" needs no tie rule. Reading a
// written value gives it back, so a copy between equal formats is exact.
#pragma once

#include <cstdint>

namespace d3d9::px {

// round(x / 255) for 0 <= x <= 4 * 255 * 255.
inline constexpr uint32_t Div255(uint32_t x) {
    return (x + 127) / 255;
}

// round(a * b / 255) for channels a, b.
inline constexpr uint32_t Mul(uint32_t a, uint32_t b) {
    uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

inline constexpr uint32_t Mul2x(uint32_t a, uint32_t b) {
    uint32_t v = Div255(2 * a * b);
    return v > 255 ? 255 : v;
}

inline constexpr uint32_t Mul4x(uint32_t a, uint32_t b) {
    uint32_t v = Div255(4 * a * b);
    return v > 255 ? 255 : v;
}

inline constexpr uint32_t AddSat(uint32_t a, uint32_t b) {
    return a + b > 255 ? 255 : a + b;
}
inline constexpr uint32_t SubSat(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}

// a1 weighted by k, a2 by 255 - k.
inline constexpr uint32_t Lerp(uint32_t a1, uint32_t a2, uint32_t k) {
    return Div255(a1 * k + a2 * (255 - k));
}

inline constexpr uint32_t BlendAdd(uint32_t s, uint32_t fs, uint32_t d, uint32_t fd) {
    uint32_t v = Div255(s * fs + d * fd);
    return v > 255 ? 255 : v;
}

inline constexpr uint32_t BlendSub(uint32_t s, uint32_t fs, uint32_t d, uint32_t fd) {
    uint32_t a = s * fs, b = d * fd;
    return a > b ? Div255(a - b) : 0;
}

// Channel to and from n bits.
inline constexpr uint32_t To5(uint32_t c) {
    return Div255(c * 31);
}
inline constexpr uint32_t To6(uint32_t c) {
    return Div255(c * 63);
}
inline constexpr uint32_t To4(uint32_t c) {
    return Div255(c * 15);
}
inline constexpr uint32_t To1(uint32_t c) {
    return c >= 128 ? 1 : 0;
}
inline constexpr uint32_t From5(uint32_t v) {
    return (v << 3) | (v >> 2);
}
inline constexpr uint32_t From6(uint32_t v) {
    return (v << 2) | (v >> 4);
}
inline constexpr uint32_t From4(uint32_t v) {
    return v * 17;
}
inline constexpr uint32_t From1(uint32_t v) {
    return v ? 255 : 0;
}

// Bilinear: four texels with the fractions fx, fy in 1/256.
inline constexpr uint32_t Bilerp(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11,
                                 uint32_t fx, uint32_t fy) {
    uint32_t sum = c00 * (256 - fx) * (256 - fy) + c10 * fx * (256 - fy) + c01 * (256 - fx) * fy +
                   c11 * fx * fy;
    return (sum + 32768) >> 16;
}

}  // namespace d3d9::px
