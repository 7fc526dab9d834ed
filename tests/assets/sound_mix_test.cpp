// The manifest's mixes: sounds that the game plays at once must add up below full scale, and a
// mix may name only listed sounds, before or after their lines.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tools/asset_check/manifest.h"
#include "tools/asset_check/sound_checks.h"

namespace {

// Writes the text to manifest.txt in the working directory, replacing the last case's. The unnamed
// stream is destroyed at the end of its statement, which flushes and closes the file before
// ReadManifest opens it.
bool ReadManifestText(const std::string& text, Manifest* manifest, std::string* error) {
    std::ofstream("manifest.txt") << text;
    return ReadManifest("manifest.txt", manifest, error);
}

TEST(ManifestMix, AMixMayComeBeforeTheSoundsItNames) {
    Manifest manifest;
    std::string error;
    ASSERT_TRUE(
        ReadManifestText("mix tune pip pip\n"
                         "sound pip 1 0.1 0.2 once\n"
                         "music tune 2 30 90\n",
                         &manifest, &error))
        << error;
    ASSERT_EQ(manifest.mixes.size(), 1u);
    // The names keep the order of the mix line, and a repeated name stays repeated, since each
    // stands for one more sound playing at once.
    EXPECT_EQ(manifest.mixes[0].names, (std::vector<std::string>{"tune", "pip", "pip"}));
}

TEST(ManifestMix, ALoneSoundOrAnUnlistedNameIsRefusedWithItsLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"sound pip 1 0.1 0.2 once\nmix pip\n", "manifest.txt:2: malformed line"},
        {"sound pip 1 0.1 0.2 once\n\nmix pip pop\n", "manifest.txt:3: pop is not a listed sound"},
    };
    for (const auto& c : cases) {
        Manifest manifest;
        std::string error;
        EXPECT_FALSE(ReadManifestText(c.text, &manifest, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

TEST(ManifestMix, ThePeaksAddUpToFullScaleAtMost) {
    const std::map<std::string, int> peaks = {
        {"tune", 20000}, {"pip", 12767}, {"clink", 12768}, {"half", 16384}};
    const struct {
        std::vector<std::string> names;
        // What CheckMix returns, also when the mix is too loud. A name without a peak adds
        // nothing: 20000 + 12767 + 0 = 32767, the highest sum that fits.
        int sum;
        bool fits;
    } cases[] = {
        {{"tune", "pip"}, 32767, true},
        {{"tune", "clink"}, 32768, false},
        {{"half", "half"}, 32768, false},          // two buffers of one sound count twice
        {{"tune", "pip", "unread"}, 32767, true},  // an unreadable file is reported elsewhere
    };
    for (const auto& c : cases) {
        MixEntry mix;
        mix.names = c.names;
        std::vector<std::string> errors;
        EXPECT_EQ(CheckMix(mix, peaks, &errors), c.sum);
        EXPECT_EQ(errors.empty(), c.fits) << c.names[1];
    }
    MixEntry loud;
    loud.names = {"tune", "clink"};
    std::vector<std::string> errors;
    CheckMix(loud, peaks, &errors);
    ASSERT_EQ(errors.size(), 1u);
    // One error covers the whole mix, with its names in their order and the sum: 20000 + 12768 =
    // 32768.
    EXPECT_EQ(errors[0], "mix tune clink: the peaks add up to 32768, past full scale");
}

}  // namespace
