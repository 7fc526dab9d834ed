// Sound sources for the converter tests: WAVE and MP3 bytes made by code or by sox and lame,
// the converter over a memory stream, and libmpg123 called directly as the reference.
#pragma once

#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/sound/sound_converter.h"
#include "library/system/file_functions.h"
#include "library/system/memory.h"
#include "platform/win32/kernel/kernel.h"

namespace converter_test {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutId(Bytes& b, const char* id) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}
inline void Append(Bytes& b, const Bytes& more) {
    for (uint8_t v : more) b.push_back(v);
}

inline Bytes Chunk(const char* id, const Bytes& body) {
    Bytes b;
    PutId(b, id);
    Put32(b, static_cast<uint32_t>(body.size()));
    Append(b, body);
    if (body.size() & 1) b.push_back(0);
    return b;
}

// A format chunk body: the 16 common bytes, then cbSize and `extra` when `with_cb_size`.
inline Bytes FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avg,
                        uint16_t align, uint16_t bits, bool with_cb_size = false,
                        const Bytes& extra = {}) {
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, avg);
    Put16(b, align);
    Put16(b, bits);
    if (with_cb_size) {
        Put16(b, static_cast<uint32_t>(extra.size()));
        Append(b, extra);
    }
    return b;
}

inline Bytes PcmFormat(uint16_t channels, uint16_t bits, uint32_t rate) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return FormatBody(1, channels, rate, rate * align, align, bits);
}

// "RIFF" size "WAVE" and the chunks as given.
inline Bytes Riff(const std::vector<Bytes>& chunks) {
    Bytes body;
    PutId(body, "WAVE");
    for (const Bytes& c : chunks) Append(body, c);
    Bytes b;
    PutId(b, "RIFF");
    Put32(b, static_cast<uint32_t>(body.size()));
    Append(b, body);
    return b;
}

inline Bytes Wave(const Bytes& format, const Bytes& data) {
    return Riff({Chunk("fmt ", format), Chunk("data", data)});
}

// Interleaved 16-bit samples of two tones; every value differs from its neighbours.
inline Bytes Tone16(int frames, int channels, int rate) {
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            double v = 12000 * std::sin(2 * M_PI * (440 + 220 * c) * i / rate) + 37 * c + (i % 7);
            Put16(b, static_cast<uint32_t>(static_cast<int16_t>(v)));
        }
    return b;
}

inline Bytes Ramp(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// The index of the first differing byte, or -1 when both are equal.
inline long FirstDifference(const Bytes& a, const Bytes& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Runs a fixture tool (sox, lame) in the test's own directory.
inline void RunTool(const std::string& command) {
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// The eight entry points, looked up the way sound start-up does.
inline void LoadAcm() {
    ASSERT_TRUE(LoadAcmEntryPoints());
}

// A converter over a memory stream of `bytes`, terminated and closed at the end.
class MemoryConverter {
  public:
    explicit MemoryConverter(const Bytes& bytes) : bytes_(bytes) {
        MemStream* mem = MemStreamOpen(bytes_.data(), static_cast<int>(bytes_.size()));
        stream_ = StreamData{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
        std::memset(&conv, 0, sizeof(conv));
        result = SetupSoundConverter(&stream_, &conv);
    }
    ~MemoryConverter() {
        if (conv.IsSetUp) TerminateSoundConverter(&conv);
        MemStreamClose(stream_.data);
    }
    MemoryConverter(const MemoryConverter&) = delete;
    MemoryConverter& operator=(const MemoryConverter&) = delete;

    Bytes Read(int bytes) {
        Bytes out(static_cast<size_t>(bytes));
        int got = ReadSoundConverterBlock(&conv, out.data(), bytes);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }
    Bytes Whole(WAVEFORMATEX* format = nullptr) {
        WAVEFORMATEX f{};
        void* data = nullptr;
        int size = 0;
        EXPECT_EQ(ConvertWholeSoundToPcm(&conv, &f, &data, &size), 0);
        Bytes out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        FreeMemory(data);
        if (format) *format = f;
        return out;
    }

    SoundConverter conv;
    int result;

  private:
    Bytes bytes_;
    StreamData stream_;
};

// Every frame libmpg123 decodes from the file, the Info frame included, none trimmed.
inline Bytes DecodeWithMpg123(const std::string& path, long* rate = nullptr,
                              int* channels = nullptr) {
    Bytes out;
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET, 0);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_format_none(h);
    for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    EXPECT_EQ(mpg123_open(h, path.c_str()), MPG123_OK);
    unsigned char buffer[16384];
    for (;;) {
        size_t done = 0;
        int result = mpg123_read(h, buffer, sizeof(buffer), &done);
        out.insert(out.end(), buffer, buffer + done);
        if (result == MPG123_NEW_FORMAT || (result == MPG123_OK)) continue;
        EXPECT_EQ(result, MPG123_DONE);
        break;
    }
    long r = 0;
    int c = 0, e = 0;
    mpg123_getformat(h, &r, &c, &e);
    if (rate) *rate = r;
    if (channels) *channels = c;
    mpg123_close(h);
    mpg123_delete(h);
    return out;
}

// A 16-bit WAVE of two tones written where sox and lame can read it.
inline void WriteToneWave(const std::string& path, int frames, int channels, int rate) {
    WriteFile(path,
              Wave(PcmFormat(static_cast<uint16_t>(channels), 16, static_cast<uint32_t>(rate)),
                   Tone16(frames, channels, rate)));
}

// An MP3 made by lame from a tone: CBR, with its Info frame.
inline Bytes LameMp3(const std::string& name, int frames, int channels, int rate,
                     const std::string& options) {
    WriteToneWave(name + ".wav", frames, channels, rate);
    RunTool("lame --quiet " + options + " " + name + ".wav " + name + ".mp3");
    return ReadFile(name + ".mp3");
}

}  // namespace converter_test
