// The sound module started on its own over the scripted host, and WAVE files made by code.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "library/sound/sound_module.h"
#include "library/sound/sound_play.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"
#include "tests/support/system_log_text.h"

namespace sound_test {

// The device's period in these tests: 10 ms, so that a sleep of whole tens of milliseconds ends
// on a period's end (the mixer asks for 1024 frames, which the game's tests keep).
constexpr int kTestDevicePeriod = 441;

// Frames the scripted host has pulled `ms` after auto pulling began (whole tens of ms).
inline int FramesAt(int ms) {
    return ms * 441 / 10;
}

// Little-endian RIFF WAVE bytes: a 16-byte "fmt " chunk and the data as given.
inline std::vector<uint8_t> WaveImage(int channels, int bits, int rate,
                                      const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i]));
    };
    const int align = channels * bits / 8;
    tag("RIFF");
    put32(static_cast<uint32_t>(36 + data.size()));
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(rate));
    put32(static_cast<uint32_t>(rate * align));
    put16(static_cast<uint16_t>(align));
    put16(static_cast<uint16_t>(bits));
    tag("data");
    put32(static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Distinct, quiet 16-bit samples (so that overlaps never clip), as bytes.
inline std::vector<uint8_t> Pcm16(int frames, int channels, int seed = 1) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < frames * channels; ++i) {
        const int16_t s = static_cast<int16_t>(((i * 97 + seed * 31) % 4001) - 2000);
        bytes.push_back(static_cast<uint8_t>(s));
        bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

// What the mixer makes of PCM bytes at unity gain: interleaved stereo 16-bit.
inline std::vector<int16_t> MixerOutput(const std::vector<uint8_t>& pcm, int channels, int bits) {
    std::vector<int16_t> out;
    const size_t align = static_cast<size_t>(channels * bits / 8);
    for (size_t i = 0; i + align <= pcm.size(); i += align) {
        int16_t s[2];
        for (int c = 0; c < channels; ++c) {
            s[c] = bits == 8 ? static_cast<int16_t>((pcm[i + c] - 128) * 256)
                             : static_cast<int16_t>(pcm[i + 2 * c] | pcm[i + 2 * c + 1] << 8);
        }
        out.push_back(s[0]);
        out.push_back(channels == 2 ? s[1] : s[0]);
    }
    return out;
}

// Starts the log and the sound module alone, as the system core would have prepared it.
class SoundModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = &host::ScriptedHost::Instance();
        host_->SetAudioPeriod(kTestDevicePeriod);
        doriz_test::StartLogHere();
        g_System.ole32.CoCreateInstance = &CoCreateInstance;
        g_System.processor_count = 1;
    }
    void TearDown() override {
        TerminateDirectSound();
        host::ClearSwitches();
    }

    // Starts the module with its audio following the virtual clock from here on.
    void StartSound() {
        ASSERT_EQ(InitializeDirectSound(), 0);
        host_->SetAutoAudio(true);
        host_->ClearCapturedAudio();
    }

    std::vector<std::string> LogLines() {
        return doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    }

    host::ScriptedHost* host_ = nullptr;
};

}  // namespace sound_test
