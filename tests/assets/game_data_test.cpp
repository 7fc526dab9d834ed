// The built data directory as the game sees it: every listed picture loads through the
// library from the archive (and from the plain build folder), and every sound reads from its
// archive with a header the game's loaders take. A missing or broken file fails here, since
// the game itself skips it without a word.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/system/archive_files.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "tools/asset_check/manifest.h"

namespace {

const std::string kData = DORIZ_BINARY_DIR "/data";

Manifest LoadManifest() {
    Manifest manifest;
    std::string error;
    EXPECT_TRUE(ReadManifest(DORIZ_SOURCE_DIR "/assets/manifest.txt", &manifest, &error)) << error;
    return manifest;
}

// The whole member or file at `path`, read through the library's archive-aware file layer.
bool ReadThroughLibrary(const std::string& path, std::vector<uint8_t>* bytes) {
    FileHandleWord file = ArchiveFileOpen(path.c_str(), 0, 1, 0);
    if (file == 0) return false;
    uint8_t buffer[65536];
    for (uint32_t n; (n = ArchiveFileRead(buffer, 1, sizeof(buffer), file)) > 0;)
        bytes->insert(bytes->end(), buffer, buffer + n);
    ArchiveFileClose(file);
    return true;
}

uint32_t Le32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// RIFF WAVE, 16-byte fmt chunk, PCM 16-bit 44100 Hz, the listed channels and length.
void ExpectWave(const SoundEntry& entry, const std::vector<uint8_t>& b) {
    SCOPED_TRACE(entry.name);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(std::memcmp(&b[0], "RIFF", 4), 0);
    EXPECT_EQ(Le32(&b[4]), b.size() - 8);
    EXPECT_EQ(std::memcmp(&b[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32(&b[16]), 16u);
    EXPECT_EQ(Le16(&b[20]), 1);
    EXPECT_EQ(Le16(&b[22]), entry.channels);
    EXPECT_EQ(Le32(&b[24]), 44100u);
    EXPECT_EQ(Le32(&b[28]), 44100u * 2 * entry.channels);
    EXPECT_EQ(Le16(&b[32]), 2 * entry.channels);
    EXPECT_EQ(Le16(&b[34]), 16);
    EXPECT_EQ(std::memcmp(&b[36], "data", 4), 0);
    EXPECT_EQ(Le32(&b[40]), b.size() - 44);
    const double seconds = double(b.size() - 44) / (2 * entry.channels) / 44100;
    EXPECT_GE(seconds, entry.min_seconds);
    EXPECT_LE(seconds, entry.max_seconds);
}

// MPEG-1 Layer III 44.1 kHz from the first byte, and no Info or Xing frame.
void ExpectMp3(const SoundEntry& entry, const std::vector<uint8_t>& b) {
    SCOPED_TRACE(entry.name);
    ASSERT_GE(b.size(), 4096u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1] & 0xFE, 0xFA);   // sync, MPEG-1, Layer III
    EXPECT_EQ((b[2] >> 2) & 3, 0);  // 44100 Hz
    for (const char* tag : {"Xing", "Info"})
        EXPECT_EQ(std::search(b.begin(), b.begin() + 1024, tag, tag + 4), b.begin() + 1024) << tag;
}

class GameData : public ::testing::TestWithParam<bool> {
  protected:
    void TearDown() override {
        ShutDownLibrary();
        TerminateArchives();
    }
    // The archive, or the plain build folder, beside the working directory as in the game.
    void Provide(const std::string& folder) {
        const bool archive = GetParam();
        std::string upper = folder;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (archive)
            ASSERT_EQ(symlink((kData + "/" + upper + ".DXA").c_str(), (upper + ".DXA").c_str()), 0);
        else
            ASSERT_EQ(symlink((std::string(DORIZ_BINARY_DIR "/") + folder).c_str(), folder.c_str()),
                      0);
    }
};

TEST_P(GameData, EveryPictureLoadsAtItsSize) {
    Provide("cg");
    host::ScriptedHost::Instance().Reset();
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    for (const PictureEntry& p : LoadManifest().pictures) {
        const int handle = LoadGraphFile(("cg\\" + p.name + ".img").c_str());
        ASSERT_GE(handle, 0) << p.name;
        int width = 0, height = 0;
        GetGraphSize(handle, &width, &height);
        EXPECT_EQ(width, p.width) << p.name;
        EXPECT_EQ(height, p.height) << p.name;
    }
}

TEST_P(GameData, EverySoundReadsWithAPlayableHeader) {
    Provide("se");
    const Manifest manifest = LoadManifest();
    ASSERT_EQ(manifest.sounds.size(), 19u);
    for (const SoundEntry& s : manifest.sounds) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadThroughLibrary("se\\" + s.name + (s.mp3 ? ".mp3" : ".wav"), &bytes))
            << s.name;
        if (s.mp3)
            ExpectMp3(s, bytes);
        else
            ExpectWave(s, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(FromArchiveAndFolder, GameData, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Archive" : "PlainFolder";
                         });

TEST(GameDataDirectory, HoldsTheTwoArchivesAndTheSaveFolder) {
    struct stat st;
    ASSERT_EQ(stat((kData + "/s_save").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(stat((kData + "/CG.DXA").c_str(), &st), 0);
    EXPECT_EQ(stat((kData + "/SE.DXA").c_str(), &st), 0);
    const Manifest manifest = LoadManifest();
    EXPECT_EQ(manifest.pictures.size(), 37u);
}

}  // namespace
