// The sound fuzz targets' seeds are made here, by code and by sox and lame. Set
// DORIZ_WRITE_SOUND_SEEDS=1 to (re)write them into fuzz/corpus/sound_wave and sound_mp3;
// every run checks that the committed seeds still load through the target's road.
#include <filesystem>
#include <map>

#include "tests/sound/converter_fixtures.h"

namespace {

using namespace converter_test;

using SeedSet = std::map<std::string, Bytes>;

Bytes SoxWave(const std::string& name, int frames, int channels, int rate,
              const std::string& encode) {
    WriteToneWave(name + "_in.wav", frames, channels, rate);
    RunTool("sox " + name + "_in.wav " + encode + " " + name + ".wav");
    return ReadFile(name + ".wav");
}

SeedSet WaveSeeds() {
    SeedSet seeds;
    seeds["pcm8_mono.wav"] = Wave(PcmFormat(1, 8, 8000), Ramp(400, 1));
    seeds["pcm16_chunks.wav"] =
        Riff({Chunk("bext", Ramp(10, 2)), Chunk("fmt ", PcmFormat(2, 16, 11025)),
              Chunk("LIST", Ramp(5, 3)), Chunk("fact", Ramp(4, 4)),
              Chunk("data", Tone16(200, 2, 11025))});
    // A recording cut inside a frame: its data chunk states more than the file holds.
    Bytes cut = Wave(PcmFormat(2, 16, 11025), Tone16(300, 2, 11025));
    cut.resize(cut.size() - 401);
    seeds["pcm16_cut.wav"] = cut;
    // What recorders and tools write: chunks of their own before "fmt ", and EXTENSIBLE PCM.
    seeds["junk_first.wav"] = Riff({Chunk("JUNK", Ramp(27, 5)), Chunk("LIST", Ramp(9, 6)),
                                    Chunk("fmt ", PcmFormat(1, 16, 8000)),
                                    Chunk("data", Tone16(150, 1, 8000))});
    // An odd bext with its pad byte, an odd chunk between "fmt " and the data, and a block-align
    // field that disagrees with the channels and bits.
    seeds["odd_chunks_align.wav"] =
        Riff({Chunk("bext", Ramp(603, 7)), Chunk("fmt ", FormatBody(1, 2, 11025, 0, 8, 16, true)),
              Chunk("LIST", Ramp(7, 8)), Chunk("data", Tone16(150, 2, 11025))});
    Bytes extension;
    Put16(extension, 16);
    Put32(extension, 3);
    Put16(extension, 1);
    Append(extension, {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
    seeds["extensible_pcm.wav"] =
        Wave(FormatBody(0xFFFE, 2, 11025, 44100, 4, 16, true, extension), Tone16(150, 2, 11025));
    seeds["ms_adpcm.wav"] = SoxWave("seed_ms", 1012, 2, 22050, "-e ms-adpcm");
    seeds["ima_adpcm.wav"] = SoxWave("seed_ima", 2 * 505, 1, 22050, "-e ima-adpcm");
    seeds["alaw.wav"] = SoxWave("seed_alaw", 400, 2, 8000, "-e a-law -b 8");
    seeds["ulaw.wav"] = SoxWave("seed_ulaw", 400, 1, 8000, "-e u-law -b 8");
    return seeds;
}

SeedSet Mp3Seeds() {
    SeedSet seeds;
    seeds["cbr320_info.mp3"] = LameMp3("seed_320", 2000, 2, 44100, "-b 320");
    seeds["mpeg2_mono.mp3"] = LameMp3("seed_m2", 2000, 1, 22050, "-b 32 -m m");
    Bytes tagged = {'I',  'D', '3', 4,   0,   0x10, 0, 0, 0,    6, 0xFF, 0xFB, 0x90,
                    0x64, 0,   0,   '3', 'D', 'I',  4, 0, 0x10, 0, 0,    0,    6};
    Append(tagged, LameMp3("seed_tag", 1500, 2, 32000, "-b 96"));
    Bytes id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0x20);
    Append(tagged, id3v1);
    seeds["id3_tags.mp3"] = tagged;
    return seeds;
}

TEST(ConverterFuzzSeeds, EverySeedLoadsThroughItsTarget) {
    namespace fs = std::filesystem;
    LoadAcm();
    const fs::path corpus = fs::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus";
    const bool write = std::getenv("DORIZ_WRITE_SOUND_SEEDS") != nullptr;
    struct Target {
        const char* dir;
        SeedSet (*make)();
        int32_t mask;
    } targets[] = {
        {"sound_wave", WaveSeeds, 0},
        {"sound_mp3", Mp3Seeds, kDisablePcmWave | kDisableAcmWave | kDisableOggVorbis},
    };
    for (const Target& t : targets) {
        const fs::path dir = corpus / t.dir;
        if (write) {
            fs::create_directories(dir);
            for (const auto& [name, bytes] : t.make()) WriteFile((dir / name).string(), bytes);
        }
        g_SoundDecoderDisableMask = t.mask;
        int seeds = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            MemoryConverter m(ReadFile(entry.path().string()));
            EXPECT_EQ(m.result, 0);
            EXPECT_GT(m.Whole().size(), 0u);
            ++seeds;
        }
        EXPECT_GT(seeds, 0) << dir;
    }
}

}  // namespace
