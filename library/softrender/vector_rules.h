// The pixel rules in vector form, for no blend graph: a register of target pixels and the source
// colours over them, for either register width (O, from vector_ops.h).
// Each rule gives exactly the plain rule's pixel: the table look-ups are replaced by the exact
// integer forms they hold (p * x / 255 is (p * x * 0x8081) >> 23 for every product below 65536).
#pragma once

#include <cstdint>

#include "library/softrender/pixel_rules.h"
#include "library/softrender/vector_ops.h"

namespace softrender {
namespace SOFTRENDER_LEVEL {

// Whether a vector rule exists for the source kind, mode and special form.
template <int B, int K, int M, int Sp>
constexpr bool HasVectorRule() {
    if (K == kSrcDirect) {
        if (M == 0) return Sp == kPlain;
        if (M == 1) return Sp == kAverage || Sp == kPlain || (B == 2 && Sp == kLerp6);
        if (M == 2 || M == 3) return Sp == kFullAmount || Sp == kPlain;
        return M == 4 && Sp == kPlain;
    }
    if (K == kSrcAlpha) return Sp == kPlain && (M == 0 || M == 2 || M == 3 || M == 4);
    return false;
}

// What a draw fixes, in vector form.
template <class O>
struct Consts {
    using V = typename O::V;
    V key;
    V p16;       // p in every word
    V p_colour;  // 32-bit mode 1: p on the colour words, 0 on the fourth
    V lerp_w;    // 16-bit mode 1: the 6-bit weight and its complement
    V lerp_cw;
    V lerp_pair;          // the same as bytes: the weight low, its complement high
    V lerp_pair_swapped;  // the complement low, the weight high
    V bright[3];  // 16-bit: each field's multiplier in every word; 32-bit: [0] the brightness
                  // per colour word, 255 on the fourth, which so keeps its byte
};

template <class O, int B>
inline Consts<O> MakeConsts(const RuleContext& c) {
    Consts<O> k;
    k.key = B == 4 ? O::Set32(c.key) : O::Set16(c.key);
    k.p16 = O::Set16(c.p);
    const uint64_t p = c.p;
    k.p_colour = O::Set64(p | p << 16 | p << 32);
    k.lerp_w = O::Set16(c.p >> 2);
    k.lerp_cw = O::Set16(63 - (c.p >> 2));
    k.lerp_pair = O::Set16((c.p >> 2) | (63 - (c.p >> 2)) << 8);
    k.lerp_pair_swapped = O::Set16((63 - (c.p >> 2)) | (c.p >> 2) << 8);
    // A product table's row holds its own brightness at 255.
    const uint64_t br[3] = {static_cast<uint64_t>(c.bright[0][255]),
                            static_cast<uint64_t>(c.bright[1][255]),
                            static_cast<uint64_t>(c.bright[2][255])};
    // x * b / 255 of a 6-bit x is floor(2x * ceil(b * 2^15 / 255) / 2^16): the multiplier's
    // excess over b / 255 stays below 2^-15, too little to reach the next integer from any x.
    for (int ch = 0; ch < 3; ++ch)
        k.bright[ch] = O::Set16(static_cast<uint32_t>((br[ch] * 32768 + 254) / 255));
    if constexpr (B == 4) k.bright[0] = O::Set64(br[0] | br[1] << 16 | br[2] << 32 | 255ull << 48);
    return k;
}

// floor(t / 255) of 16-bit lanes.
template <class O>
inline typename O::V Div255(typename O::V t) {
    return O::Srl16(O::MulHiU16(t, O::Set16(0x8081)), 7);
}

// d + floor((s - d) * w / 256) on words holding bytes, w 0..256: the true value of
// d * 256 + (s - d) * w lies in 0..65280, so the wrapped 16-bit sum is exact.
template <class O>
inline typename O::V LerpWords(typename O::V d, typename O::V s, typename O::V w) {
    return O::Srl16(O::Add16(O::Sll16(d, 8), O::MulLo16(O::Sub16(s, d), w)), 8);
}

// The colour words of 32-bit pixels (bytes widened to words, low and high half), and the
// pixels' alpha spread over their words.
template <class O>
struct Words {
    typename O::V lo, hi;
};
template <class O>
inline Words<O> Widen(typename O::V v) {
    return {O::UnpackLo8(v, O::Zero()), O::UnpackHi8(v, O::Zero())};
}
template <class O>
inline typename O::V Narrow(const Words<O>& w) {
    return O::PackUs16(w.lo, w.hi);
}
template <class O>
inline Words<O> AlphaWords(const Words<O>& s) {
    return {O::SpreadFourthWord(s.lo), O::SpreadFourthWord(s.hi)};
}

// The 5-6-5 fields of 16-bit pixels, each in its own words.
template <class O>
struct Fields {
    typename O::V b, g, r;
};
template <class O>
inline Fields<O> Split565(typename O::V v) {
    return {O::And(v, O::Set16(0x1F)), O::And(O::Srl16(v, 5), O::Set16(0x3F)), O::Srl16(v, 11)};
}
template <class O>
inline typename O::V Join565(const Fields<O>& f) {
    return O::Or(O::Or(O::Sll16(f.r, 11), O::Sll16(f.g, 5)), f.b);
}
// The brightness on a register of source colours: each channel times its brightness / 255.
template <class O, int B>
inline typename O::V Brighten(typename O::V s, const Consts<O>& k) {
    if constexpr (B == 4) {
        Words<O> w = Widen<O>(s);
        return Narrow<O>(
            {Div255<O>(O::MulLo16(w.lo, k.bright[0])), Div255<O>(O::MulLo16(w.hi, k.bright[0]))});
    } else {
        // Each field doubled at the word's foot, so one product gives it.
        return Join565<O>({O::MulHiU16(O::And(O::Sll16(s, 1), O::Set16(0x3E)), k.bright[0]),
                           O::MulHiU16(O::And(O::Srl16(s, 4), O::Set16(0x7E)), k.bright[1]),
                           O::MulHiU16(O::And(O::Srl16(s, 10), O::Set16(0x3E)), k.bright[2])});
    }
}

// Applies `rule(d, s, width)` to each field.
template <class O, class Rule>
inline typename O::V PerField(typename O::V d, typename O::V s, Rule rule) {
    Fields<O> df = Split565<O>(d), sf = Split565<O>(s);
    return Join565<O>({rule(df.b, sf.b, 5), rule(df.g, sf.g, 6), rule(df.r, sf.r, 5)});
}

// d + floor((s - d) * a / 256) on each field of 16-bit pixels, a 0..256 per word. Green stays in
// place: its fields' difference there is 32 times the values', whose product with 8a has the
// step in its high word.
template <class O>
inline typename O::V MoveFields565(typename O::V d, typename O::V s, typename O::V a) {
    using V = typename O::V;
    const V blue = O::Set16(0x1F), green = O::Set16(0x07E0);
    V db = O::And(d, blue), dr = O::Srl16(d, 11), dg = O::And(d, green);
    V b = O::Add16(db, O::Sra16(O::MulLo16(O::Sub16(O::And(s, blue), db), a), 8));
    V r = O::Add16(dr, O::Sra16(O::MulLo16(O::Sub16(O::Srl16(s, 11), dr), a), 8));
    V g = O::Add16(dg, O::Sll16(O::MulHi16(O::Sub16(O::And(s, green), dg), O::Sll16(a, 3)), 5));
    return O::Or(O::Or(O::Sll16(r, 11), g), b);
}

// The packed add and subtract of an amount q to or from a target pixel d.
template <class O>
inline typename O::V PackedAdd32V(typename O::V q, typename O::V d, bool or_term) {
    const auto low = O::Set32(0x00FEFEFF);
    auto sum = O::Add32(O::And(q, low), O::And(d, low));
    auto carry = O::And(sum, O::Set32(0x01010100));
    auto r = O::Or(sum, O::Sub32(carry, O::Srl32(carry, 8)));
    return or_term ? O::Or(r, O::And(O::Or(q, d), O::Set32(0x00010100))) : r;
}
template <class O>
inline typename O::V PackedSub32V(typename O::V q, typename O::V d) {
    auto diff = O::Sub32(O::Or(d, O::Set32(0x01010100)), O::And(q, O::Set32(0xFEFEFEFF)));
    auto keep = O::And(diff, O::Set32(0x01010100));
    return O::And(diff, O::Sub32(keep, O::Srl32(keep, 8)));
}
// 16-bit lanes: the red carry out of the word is found from the operands' top bits.
template <class O>
inline typename O::V PackedAdd16V(typename O::V q, typename O::V d, bool or_term) {
    const auto low = O::Set16(0xF7DF);
    auto qm = O::And(q, low), dm = O::And(d, low);
    auto sum = O::Add16(qm, dm);
    auto out = O::Sra16(O::Or(O::And(qm, dm), O::AndNot(sum, O::Or(qm, dm))), 15);
    auto carry = O::And(sum, O::Set16(0x0820));
    auto r = O::Or(O::Or(sum, O::Sub16(carry, O::Srl16(carry, 5))), O::And(out, O::Set16(0xF800)));
    return or_term ? O::Or(r, O::And(O::Or(q, d), O::Set16(0x0820))) : r;
}
template <class O>
inline typename O::V PackedSub16V(typename O::V q, typename O::V d) {
    auto x = O::Or(d, O::Set16(0x0820)), y = O::And(q, O::Set16(0xF7DF));
    auto diff = O::Sub16(x, y);
    auto no_borrow = O::CmpEq16(O::SubsU16(y, x), O::Zero());
    auto keep = O::And(diff, O::Set16(0x0820));
    return O::And(diff,
                  O::Or(O::Sub16(keep, O::Srl16(keep, 5)), O::And(no_borrow, O::Set16(0xF800))));
}
// Two 16-bit pixels per 32-bit lane, as the full-amount pairs work.
template <class O>
inline typename O::V AddPair16V(typename O::V s, typename O::V d) {
    const auto low = O::Set32(0xF7DEF7DF);
    auto a = O::And(s, low), b = O::And(d, low);
    auto sum = O::Add32(a, b);
    auto out = O::Srl32(O::Or(O::And(a, b), O::AndNot(sum, O::Or(a, b))), 31);
    auto k = O::And(sum, O::Set32(0x08210820));
    return O::Or(O::Sub32(k, O::Or(O::Srl32(k, 5), O::Sll32(out, 27))), sum);
}
template <class O>
inline typename O::V SubPair16V(typename O::V s, typename O::V d) {
    auto x = O::Or(d, O::Set32(0x08210820)), y = O::And(s, O::Set32(0xF7DEF7DF));
    auto diff = O::Sub32(x, y);
    const auto sign = O::Set32(0x80000000);
    auto borrow = O::CmpGt32(O::Xor(y, sign), O::Xor(x, sign));
    auto k = O::And(diff, O::Set32(0x08210820));
    return O::And(diff,
                  O::Or(O::Sub32(k, O::Srl32(k, 5)), O::AndNot(borrow, O::Set32(0xF8000000))));
}

// The amount of modes 2 and 3 (plain form): p * x / 255 per channel, the alpha first. A 16-bit
// alpha source takes its brightness (unless White) after the alpha; other sources come brightened.
template <class O, int B, bool UseA, bool White = true>
inline typename O::V Amount(typename O::V s, typename O::V a, const Consts<O>& k) {
    if constexpr (B == 4) {
        Words<O> sw = Widen<O>(s), q;
        if constexpr (UseA) {
            // (x * a * p) >> 16, x * a below 65536.
            Words<O> aw = AlphaWords<O>(sw);
            q = {O::MulHiU16(O::MulLo16(sw.lo, aw.lo), k.p16),
                 O::MulHiU16(O::MulLo16(sw.hi, aw.hi), k.p16)};
        } else {
            q = {Div255<O>(O::MulLo16(sw.lo, k.p16)), Div255<O>(O::MulLo16(sw.hi, k.p16))};
        }
        return O::And(Narrow<O>(q), O::Set32(0x00FFFFFF));
    } else {
        Fields<O> f = Split565<O>(s);
        auto scale = [&](typename O::V x, int ch) {
            if constexpr (UseA) x = O::Srl16(O::MulLo16(x, a), 8);
            if constexpr (UseA && !White) x = O::MulHiU16(O::Sll16(x, 1), k.bright[ch]);
            return Div255<O>(O::MulLo16(x, k.p16));
        };
        return Join565<O>({scale(f.b, 0), scale(f.g, 1), scale(f.r, 2)});
    }
}

// One rule on a register of target pixels d and source colours s; a holds the alphas of 16-bit
// pixels in words (32-bit rules read them from s). Without White the source takes the brightness
// first; a 32-bit target then keeps its fourth byte, as every blended rule does.
template <class O, int B, int M, bool UseA, int Sp, bool White = true>
inline typename O::V Rule(typename O::V d, typename O::V s, typename O::V a, const Consts<O>& k) {
    using V = typename O::V;
    if constexpr (!White && (B == 4 || !(UseA && (M == 2 || M == 3)))) s = Brighten<O, B>(s, k);
    if constexpr (M == 0 && !UseA && !White && B == 4) {
        return O::Select(O::Set32(0xFF000000), d, s);
    } else if constexpr (M == 0 && !UseA) {
        return s;
    } else if constexpr (M == 0 && B == 4) {
        const V colour = O::Set64(0x0000FFFFFFFFFFFF);
        Words<O> dw = Widen<O>(d), sw = Widen<O>(s), aw = AlphaWords<O>(sw);
        return Narrow<O>({LerpWords<O>(dw.lo, sw.lo, O::And(aw.lo, colour)),
                          LerpWords<O>(dw.hi, sw.hi, O::And(aw.hi, colour))});
    } else if constexpr (M == 0) {
        return MoveFields565<O>(d, s, a);
    } else if constexpr (M == 1 && Sp == kAverage) {
        if constexpr (B == 4)
            return O::Add32(O::And(O::Srl32(d, 1), O::Set32(0x7F7F7F)),
                            O::And(O::Srl32(s, 1), O::Set32(0x7F7F7F)));
        else
            return O::Add16(O::And(O::Srl16(d, 1), O::Set16(0x7BEF)),
                            O::And(O::Srl16(s, 1), O::Set16(0x7BEF)));
    } else if constexpr (M == 1 && B == 4) {
        Words<O> dw = Widen<O>(d), sw = Widen<O>(s);
        return Narrow<O>(
            {LerpWords<O>(dw.lo, sw.lo, k.p_colour), LerpWords<O>(dw.hi, sw.hi, k.p_colour)});
    } else if constexpr (M == 1 && Sp == kLerp6) {
        // (w * s + (63 - w) * d) / 63: the sum is at most 3969, where multiplying by 2081 and
        // dropping 17 bits divides by 63 exactly.
        auto div63 = [&](V x) { return O::Srl16(O::MulHiU16(x, O::Set16(2081)), 1); };
        if constexpr (O::kByteProducts) {
            // Each field of s and d as a pair of bytes in one word, weighed in one product.
            // Green stays at its bytes' top (4 times the field), where the multiplier puts the
            // quotient at the field's place. Red's pair needs no mask: s >> 3, which green
            // takes too, holds s's red alone in its high byte, and d >> 11 d's in its low one.
            const V low = O::Set16(0x00FF);
            const V s3 = O::Srl16(s, 3);
            V b = O::And(O::Select(low, s, O::Sll16(d, 8)), O::Set16(0x1F1F));
            V g = O::And(O::Select(low, s3, O::Sll16(d, 5)), O::Set16(0xFCFC));
            V r = O::Select(low, O::Srl16(d, 11), s3);
            b = div63(O::MulAddBytes(b, k.lerp_pair));
            // floor(4x * 8324 / 65536) is floor(x / 63) * 32 plus less than 32.
            g = O::And(O::MulHiU16(O::MulAddBytes(g, k.lerp_pair), O::Set16(8324)),
                       O::Set16(0x07E0));
            // floor(x * 2081 / 65536) is floor(x / 63) * 2 plus 0 or 1.
            r = O::And(
                O::Sll16(O::MulHiU16(O::MulAddBytes(r, k.lerp_pair_swapped), O::Set16(2081)), 10),
                O::Set16(0xF800));
            return O::Or(O::Or(r, g), b);
        } else {
            return PerField<O>(d, s, [&](V dv, V sv, int) {
                return div63(O::Add16(O::MulLo16(sv, k.lerp_w), O::MulLo16(dv, k.lerp_cw)));
            });
        }
    } else if constexpr (M == 1) {
        // d + (s - d) * p / 255 toward zero: the magnitude divided, then the sign put back.
        return PerField<O>(d, s, [&](V dv, V sv, int) {
            V diff = O::Sub16(sv, dv);
            V sign = O::Sra16(diff, 15);
            V q = Div255<O>(O::MulLo16(O::Sub16(O::Xor(diff, sign), sign), k.p16));
            return O::Add16(dv, O::Sub16(O::Xor(q, sign), sign));
        });
    } else if constexpr ((M == 2 || M == 3) && Sp == kFullAmount) {
        if constexpr (B == 4) {
            return M == 2 ? PackedAdd32V<O>(s, d, false) : PackedSub32V<O>(s, d);
        } else {
            return M == 2 ? PackedAdd16V<O>(s, d, false) : PackedSub16V<O>(s, d);
        }
    } else if constexpr (M == 2 || M == 3) {
        V q = Amount<O, B, UseA, White>(s, a, k);
        if constexpr (B == 4)
            return M == 2 ? PackedAdd32V<O>(q, d, true) : PackedSub32V<O>(q, d);
        else
            return M == 2 ? PackedAdd16V<O>(q, d, true) : PackedSub16V<O>(q, d);
    } else if constexpr (M == 4 && B == 4) {
        Words<O> dw = Widen<O>(d), sw = Widen<O>(s), p;
        if constexpr (UseA) {
            Words<O> aw = AlphaWords<O>(sw);
            p = {O::MulHiU16(O::MulLo16(dw.lo, sw.lo), aw.lo),
                 O::MulHiU16(O::MulLo16(dw.hi, sw.hi), aw.hi)};
        } else {
            p = {O::Srl16(O::MulLo16(dw.lo, sw.lo), 8), O::Srl16(O::MulLo16(dw.hi, sw.hi), 8)};
        }
        return O::Select(O::Set32(0xFF000000), d, Narrow<O>(p));
    } else {
        static_assert(M == 4, "no vector rule");
        // (d * s * a) >> (width + 8) is the high word of (d * s) << (8 - width) times a.
        return PerField<O>(d, s, [&](V dv, V sv, int width) {
            V prod = O::MulLo16(dv, sv);
            if constexpr (UseA) return O::MulHiU16(O::Sll16(prod, 8 - width), a);
            return O::Srl16(prod, width);
        });
    }
}

// Mode 0 from an alpha source with the transparency tests: alpha 0 keeps the target and 255
// takes the source pixel, which a weight of 256 in place of 255 gives with no test at all (for
// 32-bit pixels the fourth byte weighs 256 there, 0 elsewhere; under a brightness the target
// keeps it, and s comes brightened).
template <class O, int B, bool White = true>
inline typename O::V ClassifiedOver(typename O::V d, typename O::V s, typename O::V a) {
    using V = typename O::V;
    if constexpr (B == 4) {
        Words<O> dw = Widen<O>(d), sw = Widen<O>(s), aw = AlphaWords<O>(sw);
        const V full = O::Set16(255),
                mask = O::Set64(White ? 0x0100FFFFFFFFFFFF : 0x0000FFFFFFFFFFFF);
        V wlo = O::And(O::Sub16(aw.lo, O::CmpEq16(aw.lo, full)), mask);
        V whi = O::And(O::Sub16(aw.hi, O::CmpEq16(aw.hi, full)), mask);
        return Narrow<O>({LerpWords<O>(dw.lo, sw.lo, wlo), LerpWords<O>(dw.hi, sw.hi, whi)});
    } else {
        return MoveFields565<O>(d, s, O::Sub16(a, O::CmpEq16(a, O::Set16(255))));
    }
}

// A register's worth of 4-byte alpha sources: the colours as the target's pixels, and for 16-bit
// targets the alphas in words.
template <class O, int B>
inline void LoadAlphaSource(const uint8_t* sp, typename O::V* s, typename O::V* a) {
    if constexpr (B == 4) {
        *s = O::Load(sp);
        *a = O::Srl32(*s, 24);
    } else {
        O::LoadColourByte(sp, s, a);
    }
}

}  // namespace SOFTRENDER_LEVEL
}  // namespace softrender
