// Movies on the whole library: an Ogg Theora file loaded as a graph becomes a movie graph whose
// frames are libtheora's pictures through the conversion formula, played frame by frame with
// its Vorbis track or timed by the clock; the handle table; files that are no movie or are
// damaged fail cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/sound/movie_handles.h"
#include "library/sound/sound_play.h"
#include "library/sound/sound_handles.h"
#include "library/sound/theora_movie.h"
#include "library/system/frame.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "library/system/window_modes.h"
#include "platform/dshow/builtin_filters.h"
#include "platform/host/scripted_host.h"
#include "tests/sound/theora_fixture.h"
#include "tests/support/system_log_text.h"

namespace {

using namespace movie_test;

void WriteBytes(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class MovieTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = &host::ScriptedHost::Instance();
        host_->Reset();
        host_->SetDesktop(1280, 1024, 32);
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        host_->SetAutoAudio(true);
    }
    void TearDown() override {
        ShutDownLibrary();
        host::ClearSwitches();
        EXPECT_EQ(dshow::LiveFilterCount(), 0);
    }

    static MovieData* MovieOf(int graph) {
        GraphRecord* r = GetGraphRecord(graph);
        return r != nullptr ? const_cast<MovieData*>(GetMovieData(r->movie)) : nullptr;
    }
    // Sets the movie running as ResumeAllMovies does for a movie the system paused.
    static void Start(MovieData* m) {
        m->ResumeFlag = 1;
        ResumeAllMovies();
    }
    static std::string LastLogLine() {
        const auto lines = doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
        return lines.empty() ? std::string() : lines.back();
    }

    // The RGB picture of the shown frame, as 0xAARRGGBB.
    static std::vector<uint32_t> ImageOf(TheoraMovie* t) {
        const GraphImage* image = GetTheoraMovieImage(t);
        std::vector<uint32_t> out(size_t(image->width) * image->height);
        for (int y = 0; y < image->height; ++y)
            std::memcpy(out.data() + size_t(y) * image->width,
                        static_cast<uint8_t*>(image->pixels) + size_t(y) * image->pitch,
                        size_t(image->width) * 4);
        return out;
    }

    host::ScriptedHost* host_ = nullptr;
};

TEST_F(MovieTest, TheoraWithVorbisPlaysFrameByFrameWithItsSound) {
    OggMovieSpec spec;
    const Bytes file = MakeOggMovie(spec);
    WriteBytes("movie.ogv", file);
    const std::vector<Picture> reference = DecodeWithLibtheora(file);
    ASSERT_EQ(reference.size(), size_t(spec.frames));

    const int graph = LoadGraphFile("movie.ogv");
    ASSERT_GE(graph, 0);
    MovieData* m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->IsTheora, 1);
    EXPECT_GE(m->SoundTrack, 0);
    EXPECT_EQ(m->Width, spec.width);
    EXPECT_EQ(m->Height, spec.height);
    int w = 0, h = 0;
    GetGraphSize(graph, &w, &h);
    EXPECT_EQ(w, spec.width);
    EXPECT_EQ(h, spec.height);

    // Opened stopped on frame 0: the stocked planes and the picture are libtheora's.
    TheoraMovie* t = m->Theora;
    EXPECT_EQ(GetTheoraMovieCurrentFrame(t), 0);
    const TheoraFrameStock* slot = nullptr;
    for (int s = 0; s < t->StockCount; ++s)
        if (t->Stock[s].Used && t->Stock[s].Frame == 0) slot = &t->Stock[s];
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->YWidth, reference[0].y_width);
    ASSERT_EQ(slot->UvHeight, reference[0].uv_height);
    for (int y = 0; y < slot->YHeight; ++y)
        ASSERT_EQ(std::memcmp(slot->PlaneY + size_t(y) * slot->YStride,
                              reference[0].y.data() + size_t(y) * slot->YWidth, slot->YWidth),
                  0);
    EXPECT_EQ(ImageOf(t), ExpectedRgb(reference[0]));

    // Started, the frame follows the sound track's position; every frame shown is the one
    // libtheora decodes at that position.
    Start(m);
    EXPECT_EQ(IsSoundHandlePlaying(m->SoundTrack), 1);
    host_->ClearCapturedAudio();
    std::vector<int> shown;
    for (int step = 0; step < 40 && (shown.empty() || shown.back() < spec.frames - 1); ++step) {
        host_->SleepMicroseconds(20000);
        ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
        const int frame = GetTheoraMovieCurrentFrame(t);
        if (shown.empty() || shown.back() != frame) {
            shown.push_back(frame);
            EXPECT_EQ(ImageOf(t), ExpectedRgb(reference[size_t(frame)])) << "frame " << frame;
        }
    }
    EXPECT_EQ(shown.back(), spec.frames - 1);
    EXPECT_GE(shown.size(), size_t(spec.frames / 2));  // 20 ms steps at 25 frames a second
    bool heard = false;
    for (int16_t s : host_->CapturedAudio()) heard = heard || s > 2000 || s < -2000;
    EXPECT_TRUE(heard);
}

}  // namespace
