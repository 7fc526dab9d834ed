// The input of the interface fuzz target (interface_calls.cpp) byte by byte, and a writer of
// inputs for its seeds. A call is two bytes (the function's place in doriz.h, modulo the count
// of its functions) and then its arguments in order, each read as below.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace interface_calls_input {

enum MachineFlags : uint8_t {
    kAudioDevice = 1,
    kSoftwareDrawing = 2,
    kDesktop16 = 4,
};

// An int: one byte, below kHandle the value byte - kSmallBias; from kHandle a handle the input
// was given; from kForged a byte choosing one and a byte changing it; from kExtreme one of the
// target's extremes; from kRawInt four bytes.
constexpr uint8_t kSmallBias = 8;
constexpr uint8_t kHandle = 0x60;
constexpr uint8_t kForged = 0xA0;
constexpr uint8_t kExtreme = 0xC0;
constexpr uint8_t kRawInt = 0xE0;
// A float or a double: below kFloatExtreme the value byte - kFloatBias.
constexpr uint8_t kFloatBias = 32;
constexpr uint8_t kFloatExtreme = 0x80;
constexpr uint8_t kRawFloat = 0xC0;
// A text: null, empty, a work file's name, a long text, or a length byte and the bytes.
constexpr uint8_t kNullText = 0;
constexpr uint8_t kEmptyText = 1;
constexpr uint8_t kFileText = 2;
constexpr uint8_t kLongText = 0x80;
constexpr uint8_t kOwnText = 0xA0;
// A block with its size: the kind byte, then what the kind reads, then the size (an int, at most
// the block's length).
enum DataKind : uint8_t { kNoData, kFileData, kOwnData, kCutFileData };

// The work folder's files, as a text or a data block names them.
enum FileIndex : uint8_t {
    kPicBmp,
    kPicPng,
    kPicJpg,
    kSndWav,
    kSndOgg,
    kSndMp3,
    kMusMid,
    kMovieOgv,
    kMovieAvi,
    kArchive,
    kNoise,
    kEmptyFile,
    kMissingFile,
    kBigBmp,
    kArchivedPic,
    kFolder,
};

class Writer {
  public:
    explicit Writer(uint8_t flags) { bytes_.push_back(flags); }

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    int Calls() const { return calls_; }

    Writer& Call(int index) {
        ++calls_;
        return U8(static_cast<uint8_t>(index)).U8(static_cast<uint8_t>(index >> 8));
    }
    Writer& Int(int v) {
        if (v >= -kSmallBias && v < kHandle - kSmallBias)
            return U8(static_cast<uint8_t>(v + kSmallBias));
        U8(kRawInt);
        return Raw(&v, 4);
    }
    // The nth handle this input was given.
    Writer& Handle(int nth) { return U8(static_cast<uint8_t>(kHandle + nth)); }
    Writer& Extreme(int nth) { return U8(static_cast<uint8_t>(kExtreme + nth)); }
    Writer& Forged(int nth, uint8_t how) {
        return U8(kForged).U8(static_cast<uint8_t>(nth)).U8(how);
    }
    Writer& U32(uint32_t v) {
        if (v < 0x80) return U8(static_cast<uint8_t>(v));
        U8(0xFF);
        return Raw(&v, 4);
    }
    Writer& Float(float v) {
        const float small = v + kFloatBias;
        if (small >= 0 && small < kFloatExtreme && small == static_cast<int>(small))
            return U8(static_cast<uint8_t>(small));
        U8(kRawFloat);
        return Raw(&v, 4);
    }
    Writer& FloatExtreme(int nth) { return U8(static_cast<uint8_t>(kFloatExtreme + nth)); }
    Writer& Double(double v) {
        const double small = v + kFloatBias;
        if (small >= 0 && small < kFloatExtreme && small == static_cast<int>(small))
            return U8(static_cast<uint8_t>(small));
        U8(kRawFloat);
        return Raw(&v, 8);
    }
    Writer& NullText() { return U8(kNullText); }
    Writer& EmptyText() { return U8(kEmptyText); }
    Writer& File(FileIndex f) { return U8(static_cast<uint8_t>(kFileText + f)); }
    Writer& LongText(int nth) { return U8(static_cast<uint8_t>(kLongText + nth)); }
    Writer& Text(const std::string& t) {
        U8(kOwnText).U8(static_cast<uint8_t>(t.size()));
        for (char c : t) U8(static_cast<uint8_t>(c));
        return *this;
    }
    // An output (or a choice byte): 0 null, 1 a buffer.
    Writer& Out(bool buffer) { return U8(buffer ? 1 : 0); }
    Writer& NullIn() { return U8(0); }
    // Floats (1 to 31) for an input of floats or vectors.
    Writer& InFloats(const std::vector<float>& values) {
        U8(static_cast<uint8_t>(values.size()));
        for (float v : values) Float(v);
        return *this;
    }
    // Ints (1 to 31) for an input of ints or rectangles.
    Writer& InInts(const std::vector<int32_t>& values) {
        U8(static_cast<uint8_t>(values.size()));
        for (int32_t v : values) Raw(&v, 4);
        return *this;
    }
    Writer& FileData(FileIndex f, int size) { return U8(kFileData).U8(f).Int(size); }
    Writer& NoData(int size) { return U8(kNoData).Int(size); }
    Writer& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }

  private:
    Writer& Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
        return *this;
    }

    std::vector<uint8_t> bytes_;
    int calls_ = 0;
};

}  // namespace interface_calls_input
