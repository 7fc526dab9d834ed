// The Ogg Vorbis fuzz target's seeds are made here. Set DORIZ_WRITE_OGG_SEEDS=1 to (re)write
// them into fuzz/corpus/sound_ogg/; every run checks that the committed seeds still decode. A
// seed is the fault byte (255: no read fails) followed by the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/sound/ogg_fixture.h"

namespace {

using ogg_test::Bytes;

std::map<std::string, Bytes> MakeSeeds() {
    std::map<std::string, Bytes> files;
    files["mono_8k.ogg"] = ogg_test::EncodeOggVorbis(ogg_test::Tones(1, 8000, 3000), 1, 8000);
    files["stereo_44k.ogg"] =
        ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 3000), 2, 44100, true);
    // Two links of different formats, one after the other.
    Bytes chained = ogg_test::EncodeOggVorbis(ogg_test::Tones(1, 11025, 1500), 1, 11025, false, 7);
    Bytes second = ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 22050, 1500), 2, 22050, false, 8);
    chained.insert(chained.end(), second.begin(), second.end());
    files["chained.ogg"] = chained;
    std::vector<Bytes> pages = ogg_test::SplitPages(files["stereo_44k.ogg"]);
    pages.erase(pages.begin() + 3);
    files["holed.ogg"] = ogg_test::JoinPages(pages);

    std::map<std::string, Bytes> seeds;
    for (const auto& [name, file] : files) {
        Bytes seed = {255};
        seed.insert(seed.end(), file.begin(), file.end());
        seeds[name] = seed;
    }
    Bytes failing = seeds["mono_8k.ogg"];
    failing[0] = 2;
    seeds["mono_8k_read_fails.ogg"] = failing;
    return seeds;
}

TEST(OggFuzzSeeds, CommittedSeedsDecode) {
    const std::filesystem::path dir =
        std::filesystem::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "sound_ogg";
    std::map<std::string, Bytes> seeds = MakeSeeds();
    const char* write = std::getenv("DORIZ_WRITE_OGG_SEEDS");
    if (write != nullptr && std::string(write) == "1") {
        std::filesystem::create_directories(dir);
        for (const auto& [name, bytes] : seeds) {
            std::ofstream out(dir / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
    }
    for (const auto& [name, made] : seeds) {
        std::ifstream in(dir / name, std::ios::binary);
        ASSERT_TRUE(in.good()) << name << " is missing: run with DORIZ_WRITE_OGG_SEEDS=1";
        Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(seed.size(), 1u);
        EXPECT_FALSE(ogg_test::DecodeDirectly(Bytes(seed.begin() + 1, seed.end())).empty()) << name;
    }
}

}  // namespace
