// The real output path: the library plays through the SDL host into SDL's disk audio driver,
// and the file it writes holds the sound's samples.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "library/sound/sound_handles.h"
#include "platform/host/sdl/sdl_host.h"
#include "tests/sound/sound_fixture.h"

namespace {

using sound_test::MixerOutput;
using sound_test::Pcm16;
using sound_test::WaveImage;
using sound_test::WriteFile;

// Where `wanted` first appears in `haystack`, or -1.
long Find(const std::vector<int16_t>& haystack, const std::vector<int16_t>& wanted) {
    auto it = std::search(haystack.begin(), haystack.end(), wanted.begin(), wanted.end());
    return it == haystack.end() ? -1 : static_cast<long>(it - haystack.begin());
}

std::vector<int16_t> ReadSamples(const std::string& path) {
    const std::string bytes = doriz_test::ReadFileBytes(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

TEST(SoundSdlOutput, WaveAndMp3ReachTheDiskAudioDriver) {
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    const std::string raw = std::string(cwd) + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::unique_ptr<host::Host> sdl = host::MakeSdlHost();
    host::SetHost(sdl.get());

    // A WAVE made here, and an MP3 that lame makes of another.
    WriteFile("tone.wav", WaveImage(2, 16, 44100, Pcm16(8820, 2, 5)));
    WriteFile("source.wav", WaveImage(2, 16, 44100, Pcm16(8820, 2, 9)));
    ASSERT_EQ(std::system("lame --quiet -b 128 source.wav tone.mp3 >/dev/null 2>&1"), 0);
    const std::vector<std::string> files = {"tone.wav", "tone.mp3"};

    doriz_test::StartLogHere();
    g_System.ole32.CoCreateInstance = &CoCreateInstance;
    g_System.processor_count = 1;
    ASSERT_EQ(InitializeDirectSound(), 0) << "no SDL audio device";
    std::vector<std::vector<int16_t>> played;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const int h = LoadSoundFile(file.c_str(), 1, -1);
        ASSERT_NE(h, -1);
        const SoundData* sound = GetSoundData(h);
        ASSERT_EQ(sound->Format.nSamplesPerSec, 44100u);
        played.push_back(
            MixerOutput(std::vector<uint8_t>(sound->PcmData, sound->PcmData + sound->PcmBytes),
                        sound->Format.nChannels, sound->Format.wBitsPerSample));
        ASSERT_EQ(PlaySoundHandle(h, 0, 1), 0);  // waits, in real time, for the end
        EXPECT_EQ(IsSoundHandlePlaying(h), 0);
    }
    ASSERT_EQ(TerminateDirectSound(), 0);  // closes the device, which closes the file
    host::SetHost(nullptr);
    sdl.reset();

    const std::vector<int16_t> out = ReadSamples(raw);
    long from = 0;
    for (const std::vector<int16_t>& sound : played) {
        // Each sound whole, sample for sample, after the one before it.
        const std::vector<int16_t> rest(out.begin() + from, out.end());
        const long at = Find(rest, sound);
        ASSERT_NE(at, -1) << out.size() << " samples written";
        from += at + static_cast<long>(sound.size());
    }
}

}  // namespace
