// The movie fuzz targets' seeds are made here. Set DORIZ_WRITE_THEORA_SEEDS=1 to (re)write them
// into fuzz/corpus/movie_theora/ and fuzz/corpus/movie_avi/; every run checks that the committed
// seeds are there and that the whole ones still open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "library/movie/theora_movie.h"
#include "library/system/file_functions.h"
#include "library/system/memory.h"
#include "platform/dshow/builtin_filters.h"
#include "tests/movie/theora_fixture.h"

namespace {

using movie_test::Bytes;

// Maps each file name to its bytes and to whether OpenTheoraMovie should return a movie for them.
// Each spec starts as a copy of plain, so plain's fields must be set first: a change there reaches
// the sound, wide_chroma and no_frames seeds unless they override it.
std::map<std::string, std::pair<Bytes, bool>> MakeTheoraSeeds() {
    movie_test::OggMovieSpec plain;
    plain.width = 32, plain.height = 32, plain.frames = 30, plain.keyframe_every = 8;
    plain.vorbis = false;
    movie_test::OggMovieSpec sound = plain;
    sound.vorbis = true, sound.audio_rate = 8000;
    movie_test::OggMovieSpec wide_chroma = plain;
    wide_chroma.pixel_format = TH_PF_422, wide_chroma.frames = 3;
    sound.frames = 6;
    movie_test::OggMovieSpec no_frames = plain;
    no_frames.frames = 0;
    const Bytes whole = movie_test::MakeOggMovie(plain);
    std::map<std::string, std::pair<Bytes, bool>> seeds;
    seeds["plain.ogv"] = {whole, true};
    seeds["with_vorbis.ogv"] = {movie_test::MakeOggMovie(sound), true};
    seeds["chroma_422.ogv"] = {movie_test::MakeOggMovie(wide_chroma), true};
    seeds["headers_only.ogv"] = {movie_test::MakeOggMovie(no_frames), false};
    // Keeps the first three quarters of the plain movie, so 1000 bytes would become 750. The seed
    // is still expected to open, unlike the one made with zero frames.
    seeds["cut.ogv"] = {Bytes(whole.begin(), whole.begin() + long(whole.size() * 3 / 4)), true};
    return seeds;
}

FileHandleWord OpenBytes(const std::string& path) {
    return FileStreamOpen(path.c_str(), 0, 1, 0);
}

// Seeds are built in memory, written out on request, then opened from disk. The bytes on disk are
// not compared with the fresh ones, so a changed spec passes here until the files are rewritten.
TEST(TheoraFuzzSeeds, CommittedSeedsOpenAsMade) {
    const std::filesystem::path dir =
        std::filesystem::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "movie_theora";
    const auto seeds = MakeTheoraSeeds();
    const char* write = std::getenv("DORIZ_WRITE_THEORA_SEEDS");
    // The null test has to come first, because an unset variable gives a null pointer that
    // std::string must not be built from. Values other than "1" write nothing.
    if (write != nullptr && std::string(write) == "1") {
        std::filesystem::create_directories(dir);
        for (const auto& [name, seed] : seeds) {
            // Binary mode keeps newline bytes from being translated. The stream closes at the end
            // of each pass, so the files are complete before the loop below reads them.
            std::ofstream out(dir / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.first.data()),
                      static_cast<std::streamsize>(seed.first.size()));
        }
    }
    SetupTheoraYuvTables();
    for (const auto& [name, seed] : seeds) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(dir / name))
            << "missing: run with DORIZ_WRITE_THEORA_SEEDS=1";
        const FileHandleWord file = OpenBytes((dir / name).string());
        ASSERT_NE(file, 0u);
        // Counted after the file is opened and compared before it is closed, so the stream's own
        // blocks are in both counts. What is measured is the movie alone, including what a failed
        // open leaves behind.
        const int live = CountLiveBlocks();
        TheoraMovie* movie = OpenTheoraMovie(&g_FileFunctionTable, file, 4);
        EXPECT_EQ(movie != nullptr, seed.second);
        if (movie != nullptr) CloseTheoraMovie(movie);
        EXPECT_EQ(CountLiveBlocks(), live);
        FileStreamClose(file);
    }
}

TEST(TheoraFuzzSeeds, CommittedAviSeedsOpenAsMade) {
    const std::filesystem::path dir =
        std::filesystem::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "movie_avi";
    Bytes pcm(4 * 2205);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7);
    const Bytes video = movie_test::MakeAvi(12, 6, 3, 10);
    std::map<std::string, std::pair<Bytes, bool>> seeds;
    seeds["video.avi"] = {video, true};
    seeds["video_sound.avi"] = {movie_test::MakeAvi(5, 3, 2, 20, pcm), true};
    // Both cuts count on the length of video: it must have at least 200 bytes. Losing the last 100
    // must still open, while the first 200 alone must be refused.
    seeds["cut.avi"] = {Bytes(video.begin(), video.begin() + long(video.size() - 100)), true};
    seeds["header_only.avi"] = {Bytes(video.begin(), video.begin() + 200), false};
    const char* write = std::getenv("DORIZ_WRITE_THEORA_SEEDS");
    if (write != nullptr && std::string(write) == "1") {
        std::filesystem::create_directories(dir);
        for (const auto& [name, seed] : seeds) {
            std::ofstream out(dir / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.first.data()),
                      static_cast<std::streamsize>(seed.first.size()));
        }
    }
    for (const auto& [name, seed] : seeds) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(std::filesystem::exists(dir / name))
            << "missing: run with DORIZ_WRITE_THEORA_SEEDS=1";
        IBaseFilter* source = nullptr;
        const HRESULT hr = dshow::CreateFileSource((dir / name).string(), &source);
        EXPECT_EQ(SUCCEEDED(hr), seed.second);
        if (source != nullptr) source->Release();
    }
    // Checked after the last source is released, so a filter kept by a failed open shows up here
    // too.
    EXPECT_EQ(dshow::LiveFilterCount(), 0);
}

}  // namespace
