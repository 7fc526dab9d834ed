// Movies on the whole library: an Ogg Theora file loaded as a graph becomes a movie graph whose
// frames are libtheora's pictures through the conversion formula, played frame by frame with
// its Vorbis track or timed by the clock; the handle table; files that are no movie or are
// damaged fail cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/movie_hooks.h"
#include "library/graphics/vertex_batch.h"
#include "platform/d3d9/d3d9.h"
#include "library/movie/movie_handles.h"
#include "library/sound/sound_play.h"
#include "library/sound/sound_handles.h"
#include "library/movie/theora_movie.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "library/system/window_modes.h"
#include "library/system/archive_writer.h"
#include "library/system/file_functions.h"
#include "platform/win32/files/path_map.h"
#include "platform/dshow/builtin_filters.h"
#include "platform/host/scripted_host.h"
#include "tests/movie/theora_fixture.h"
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
        // Movies, their contexts, sound tracks and graphs are all released by then.
        const std::vector<std::string> lines =
            doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "#:\tTotal size:0(0.000kb)  Alloc num:0"),
                  lines.end());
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
    // The back buffer's pixel, 0x00RRGGBB (window mode, 32 bits).
    static uint32_t BackBufferPixel(int x, int y) {
        FlushVertexBatch();
        D3DLOCKED_RECT locked{};
        const RECT r{x, y, x + 1, y + 1};
        if (g_D3D.back_buffer->LockRect(&locked, &r, D3DLOCK_READONLY) != D3D_OK) return 0xDEADBEEF;
        uint32_t v = 0;
        std::memcpy(&v, locked.pBits, 4);
        g_D3D.back_buffer->UnlockRect();
        return v & 0xFFFFFF;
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
    // Drawn, the graph shows that frame.
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    for (int p : {0, 7 * 64 + 9, 47 * 64 + 63})
        EXPECT_EQ(BackBufferPixel(p % 64, p / 64), ExpectedRgb(reference[0])[size_t(p)] & 0xFFFFFF);

    // Started, the frame follows the sound track's position; every frame shown is the one
    // libtheora decodes at that position.
    Start(m);
    EXPECT_EQ(IsSoundHandlePlaying(m->SoundTrack), 1);
    host_->ClearCapturedAudio();
    std::vector<int> shown;
    for (int step = 0; step < 40 && (shown.empty() || shown.back() < spec.frames - 1); ++step) {
        Sleep(20);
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

TEST_F(MovieTest, ClockTimedTheoraAdvancesStopsLoopsAndResumes) {
    OggMovieSpec spec;
    spec.width = 32, spec.height = 32, spec.frames = 100, spec.vorbis = false;
    spec.keyframe_every = 16;
    const Bytes file = MakeOggMovie(spec);
    WriteBytes("clock.ogv", file);
    const std::vector<Picture> reference = DecodeWithLibtheora(file);
    const int mode = GetSoundCreateMode(), mask = GetSoundDecoderDisableMask();
    int width = 0, height = 0;
    const int movie = OpenMovie("clock.ogv", &width, &height, 0);
    ASSERT_GE(movie, 0);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(GetSoundCreateMode(), mode);
    EXPECT_EQ(GetSoundDecoderDisableMask(), mask);
    auto* m = const_cast<MovieData*>(GetMovieData(movie));
    EXPECT_EQ(m->SoundTrack, -1);
    // Stopped: no frame changes, the callback still runs.
    static int s_calls = 0;
    SetMovieCallback(
        movie, [](const MovieData*, uint32_t) { ++s_calls; }, 7);
    EXPECT_EQ(UpdateMovieFrame(movie, 0), 0);
    EXPECT_EQ(s_calls, 1);
    EXPECT_EQ(GetTheoraMovieCurrentFrame(m->Theora), 0);

    auto show_at = [&](int64_t us) {
        m->StartTime = int64_t(GetTickMicroseconds(0)) - us;
        UpdateMovieFrame(movie, 0);
        return GetTheoraMovieCurrentFrame(m->Theora);
    };
    Start(m);
    EXPECT_EQ(m->StoppedFlag, 0);
    EXPECT_EQ(show_at(2000000), 50);
    UpdateTheoraMovieImage(m->Theora, 1, 0);
    EXPECT_EQ(ImageOf(m->Theora), ExpectedRgb(reference[50]));
    EXPECT_EQ(show_at(3950000), 98);
    EXPECT_EQ(show_at(3960000), 99);
    EXPECT_EQ(m->StoppedFlag, 0);
    EXPECT_EQ(show_at(3990000), 99);  // already shown: the movie has ended
    EXPECT_EQ(m->StoppedFlag, 1);
    EXPECT_EQ(m->ResumeFlag, 0);
    UpdateTheoraMovieImage(m->Theora, 1, 0);
    EXPECT_EQ(ImageOf(m->Theora), ExpectedRgb(reference[99]));

    // Looping, the clock wraps through the end to the start again.
    m->PlayType = 3;
    Start(m);
    EXPECT_EQ(show_at(4200000), 5);
    UpdateTheoraMovieImage(m->Theora, 1, 0);
    EXPECT_EQ(ImageOf(m->Theora), ExpectedRgb(reference[5]));

    // Paused by the system at frame 50 and resumed: the clock restarts 2 s in the past.
    EXPECT_EQ(show_at(2000000), 50);
    PauseAllMovies();
    EXPECT_EQ(m->StoppedFlag, 1);
    EXPECT_EQ(m->ResumeFlag, 1);
    Sleep(3000);
    ResumeAllMovies();
    EXPECT_EQ(m->StoppedFlag, 0);
    UpdateMovieFrame(movie, 0);
    EXPECT_EQ(GetTheoraMovieCurrentFrame(m->Theora), 50);
    // Paused by the program, it stays stopped.
    PauseMovie(movie, 0);
    ResumeAllMovies();
    EXPECT_EQ(m->StoppedFlag, 1);
    EXPECT_EQ(CloseMovie(movie), 0);
    EXPECT_EQ(CloseMovie(movie), -1);
    EXPECT_EQ(GetMovieData(movie), nullptr);
}

TEST_F(MovieTest, TheHandleTableHoldsOneHundredMovies) {
    OggMovieSpec spec;
    spec.width = 16, spec.height = 16, spec.frames = 1, spec.vorbis = false;
    WriteBytes("tiny.ogv", MakeOggMovie(spec));
    std::vector<int> handles;
    for (int i = 0; i < 100; ++i) {
        handles.push_back(OpenMovie("tiny.ogv", nullptr, nullptr, 0));
        ASSERT_GE(handles.back(), 0) << i;
    }
    // Tag 0x18000000, the check value in bits 16 to 26 (one up per open), the slot below.
    EXPECT_EQ(handles[0] & 0x7800FFFF, 0x18000000);
    EXPECT_EQ(handles[1] & 0xFFFF, 1);
    EXPECT_EQ((handles[1] >> 16) & 0x7FF, (((handles[0] >> 16) & 0x7FF) + 1) % 2048);
    EXPECT_EQ(OpenMovie("tiny.ogv", nullptr, nullptr, 0), -1);
    // A freed slot is the next one taken, with a new check value.
    ASSERT_EQ(CloseMovie(handles[5]), 0);
    const int again = OpenMovie("tiny.ogv", nullptr, nullptr, 0);
    EXPECT_EQ(again & 0xFFFF, 5);
    EXPECT_NE(again, handles[5]);
    EXPECT_EQ(CloseMovie(handles[5]), -1);
    handles[5] = again;
    for (int h : handles) EXPECT_EQ(CloseMovie(h), 0);
}

// A movie the program opened itself and never closed is the library's to close at shut-down,
// in each run, as every other kind of handle is.
TEST_F(MovieTest, ShutDownClosesTheMoviesTheProgramLeftOpen) {
    OggMovieSpec spec;
    spec.width = 16, spec.height = 16, spec.frames = 2;
    WriteBytes("left.ogv", MakeOggMovie(spec));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run > 0) ASSERT_EQ(StartUpLibrary(), 0);
        ASSERT_GE(OpenMovie("left.ogv", nullptr, nullptr, 0), 0);
        ShutDownLibrary();
        const std::vector<std::string> lines =
            doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "#:\tTotal size:0(0.000kb)  Alloc num:0"),
                  lines.end());
    }
    ASSERT_EQ(StartUpLibrary(), 0);
}

// A movie graph reads its file through the set that opened it: another set is refused while
// it is open, and taken once the graph is gone.
TEST_F(MovieTest, TheFileSetStaysWhileAMovieHoldsItsFile) {
    OggMovieSpec spec;
    spec.width = 16, spec.height = 16, spec.frames = 2;
    WriteBytes("held.ogv", MakeOggMovie(spec));
    const int graph = LoadGraphFile("held.ogv");
    ASSERT_GE(graph, 0);
    EXPECT_EQ(SetFileFunctionTable(GetPlainFileFunctions()), -1);
    EXPECT_NE(LastLogLine().find("ファイル関数テーブルを変更できません"), std::string::npos);
    EXPECT_EQ(DeleteGraph(graph), 0);
    EXPECT_EQ(SetFileFunctionTable(GetPlainFileFunctions()), 0);
    EXPECT_EQ(SetFileFunctionTable(GetArchiveFileFunctions()), 0);
}

TEST_F(MovieTest, FilesThatAreNoPlayableMovieFailCleanly) {
    OggMovieSpec audio_only;
    audio_only.video = false;
    OggMovieSpec no_frames;
    no_frames.frames = 0, no_frames.vorbis = false;
    OggMovieSpec plain;
    plain.vorbis = false, plain.frames = 60;
    const Bytes good = MakeOggMovie(plain);
    // The identification header's frame width in macroblocks, made huge.
    const Bytes huge = EditOggPages(good, [](int page, unsigned char* body, long size) {
        if (page == 0 && size > 10) body[8] = body[9] = 0xFF;
    });
    const Bytes truncated_headers(good.begin(), good.begin() + 60);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"short.ogv", Bytes{'O', 'g', 'g'}},      {"audio.ogv", MakeOggMovie(audio_only)},
        {"headers.ogv", MakeOggMovie(no_frames)}, {"huge.ogv", huge},
        {"cut.ogv", truncated_headers},           {"junk.img", Bytes(300, 0x5A)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(c.name, c.bytes);
        WriteLog("\n");
        const size_t before = doriz_test::ReadFileBytes("Log.txt").size();
        EXPECT_EQ(OpenMovie(c.name, nullptr, nullptr, 0), -1);
        EXPECT_EQ(doriz_test::MaskLogStamps(doriz_test::ReadFileBytes("Log.txt").substr(before)),
                  std::string("#:ファイル:") + c.name +
                      " が開けませんでした\r\n#:"
                      "ムービーファイルオープン処理時にエラーが発生しました\r\n");
    }
    // Loaded as a picture, the graph loader adds its own line after the movie's two.
    const size_t before = doriz_test::ReadFileBytes("Log.txt").size();
    EXPECT_EQ(LoadGraphFile("junk.img"), -1);
    EXPECT_EQ(doriz_test::MaskLogStamps(doriz_test::ReadFileBytes("Log.txt").substr(before)),
              "#:ファイル:junk.img が開けませんでした\r\n"
              "#:ムービーファイルオープン処理時にエラーが発生しました\r\n"
              "#:右記のグラフィックファイルのロードに失敗しました：junk.img \r\n");

    // A file cut in the middle of its pictures plays what it holds and comes to its end.
    const Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
    WriteBytes("half.ogv", cut);
    const int movie = OpenMovie("half.ogv", nullptr, nullptr, 0);
    ASSERT_GE(movie, 0);
    auto* m = const_cast<MovieData*>(GetMovieData(movie));
    Start(m);
    for (int i = 0; i < 200 && m->StoppedFlag == 0; ++i) {
        Sleep(40);
        UpdateMovieFrame(movie, 0);
        UpdateTheoraMovieImage(m->Theora, 1, 0);
    }
    EXPECT_EQ(m->StoppedFlag, 1);
    EXPECT_EQ(CloseMovie(movie), 0);
}

// A movie graph is a draw target in the screen's colours in one texture, whatever the options
// set for graphs made from pictures, and those options are the caller's again afterwards.
TEST_F(MovieTest, AMovieGraphIsMadeWithItsOwnOptions) {
    OggMovieSpec spec;
    spec.width = 656, spec.height = 16, spec.frames = 2, spec.vorbis = false;
    WriteBytes("wide.ogv", MakeOggMovie(spec));
    SetCreateGraphColorBits(16);
    SetCreateGraphColorKeyFlag(1);
    SetCreateGraphDrawTargetFlag(0);
    SetCreateGraphSystemMemFlag(0);
    const int graph = LoadGraphFile("wide.ogv");
    ASSERT_GE(graph, 0);
    const GraphRecord* r = GetGraphRecord(graph);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->base->desc.drawable, 1);
    EXPECT_EQ(r->base->desc.color_bits, 32);
    EXPECT_EQ(r->base->desc.alpha_test, 0);
    EXPECT_EQ(r->base->desc.default_pool, 1);
    // Wider than the screen, yet not cut into tiles.
    EXPECT_EQ(r->base->tile_count, 1);
    EXPECT_EQ(GetCreateGraphColorBits(), 16);
    EXPECT_EQ(GetCreateGraphColorKeyFlag(), 1);
    EXPECT_EQ(GetCreateGraphDrawTargetFlag(), 0);
    EXPECT_EQ(GetCreateGraphSystemMemFlag(), 0);
    EXPECT_EQ(GetCreatingMovieGraphFlag(), 0);
    EXPECT_EQ(DeleteGraph(graph), 0);
}

// Graphics without the movie module's calls takes no file for a movie: the file fails as a
// picture would and no movie is opened; with the calls back, the same file plays.
TEST_F(MovieTest, WithoutTheMovieHooksAMovieFileIsNoGraph) {
    OggMovieSpec spec;
    spec.frames = 2, spec.vorbis = false;
    WriteBytes("clip.ogv", MakeOggMovie(spec));
    const MovieGraphHooks hooks = g_MovieGraphHooks;
    ASSERT_NE(hooks.open, nullptr);
    g_MovieGraphHooks = MovieGraphHooks{};
    WriteLog("-");
    const size_t before = doriz_test::ReadFileBytes("Log.txt").size();
    EXPECT_EQ(LoadGraphFile("clip.ogv"), -1);
    EXPECT_EQ(doriz_test::ReadFileBytes("Log.txt").substr(before),
              "右記のグラフィックファイルのロードに失敗しました：clip.ogv \r\n");
    const int first = OpenMovie("clip.ogv", nullptr, nullptr, 0);
    EXPECT_EQ(first & 0xFFFF, 0);  // the failed load left no movie open
    EXPECT_EQ(CloseMovie(first), 0);
    g_MovieGraphHooks = hooks;
    const int graph = LoadGraphFile("clip.ogv");
    ASSERT_GE(graph, 0);
    EXPECT_NE(MovieOf(graph), nullptr);
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_EQ(DeleteGraph(graph), 0);
}

TEST_F(MovieTest, AnAviPlaysThroughTheGraphFromItsTemporaryCopy) {
    const int kWidth = 21, kHeight = 10, kFrames = 6, kFps = 10;
    const Bytes avi = MakeAvi(kWidth, kHeight, kFrames, kFps);
    std::filesystem::create_directory("pack");
    ArchiveWriterEntry member;
    member.name = "clip.avi";
    member.data = avi;
    const std::vector<uint8_t> archive = BuildArchive({member}, ArchiveWriteOptions{});
    WriteBytes("mov.dxa", Bytes(archive.begin(), archive.end()));

    const int graph = LoadGraphFile("mov\\clip.avi");
    ASSERT_GE(graph, 0);
    MovieData* m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->IsTheora, 0);
    EXPECT_EQ(m->UsesTempFile, 1);
    EXPECT_EQ(m->StopTime, kFrames * kUnitsPerSecond / kFps);
    int w = 0, h = 0;
    GetGraphSize(graph, &w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    char temp[520] = {};
    WideCharToMultiByte(932, 0, m->FileName, -1, temp, sizeof(temp), nullptr, nullptr);
    const std::string temp_path = win32::MapPath(temp);
    EXPECT_TRUE(std::filesystem::exists(temp_path)) << temp;
    EXPECT_EQ(std::filesystem::file_size(temp_path), avi.size());

    // Opened stopped, nothing comes; running, the frames arrive top-down in the renderer and
    // the graph shows them.
    EXPECT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_EQ(m->FrameImage.pixels, nullptr);
    Start(m);
    int frame = -1;
    // The streaming thread takes its turns while this one sleeps, so the frame read below is
    // never half written.
    for (int i = 0; i < 2000 && !(m->StoppedFlag == 1 && frame == kFrames - 1); ++i) {
        Sleep(5);
        DrawGraphAt(0, 0, graph, 0);
        const auto* pixels = static_cast<const uint8_t*>(m->FrameImage.pixels);
        if (pixels == nullptr) continue;
        uint8_t expected[3];
        int seen = -1;
        for (int f = 0; f < kFrames && seen < 0; ++f) {
            AviPixel(0, 0, f, expected);
            if (std::memcmp(pixels, expected, 3) == 0) seen = f;
        }
        ASSERT_GE(seen, 0);
        EXPECT_GE(seen, frame);
        frame = seen;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                AviPixel(x, y, seen, expected);
                ASSERT_EQ(std::memcmp(pixels + size_t(y) * m->FrameImage.pitch + size_t(x) * 3,
                                      expected, 3),
                          0)
                    << x << "," << y;
            }
    }
    EXPECT_EQ(frame, kFrames - 1);
    EXPECT_EQ(m->StoppedFlag, 1);  // it reached its stop position without looping
    DeleteGraph(graph);
    EXPECT_FALSE(std::filesystem::exists(temp_path));
}

TEST_F(MovieTest, YuvSurfacesCarryThePlanesInTheirLayouts) {
    ASSERT_TRUE(g_Graphics.hardware_active);
    // A 4 x 2 picture: Y 1 to 8 row by row, Cb 10 and 20, Cr 30 and 40.
    TheoraMovie m{};
    std::vector<uint8_t> y = {1, 2, 3, 4, 5, 6, 7, 8}, u = {10, 20}, v = {30, 40};
    TheoraFrameStock slot{1, 0, y.data(), u.data(), v.data(), 4, 2, 4, 2, 1, 2};
    m.Stock = &slot, m.StockCount = 1, m.CurrentFrame = 0;
    m.Info.width = 4, m.Info.height = 2;
    CreateTheoraYuvSurface(&m);
    EXPECT_EQ(m.YuvSurface, nullptr);  // the device knows no YUV format by default
    host::SetSwitch("d3d9.yuv_surfaces", 1);
    const struct {
        const char* off;
        uint32_t fourcc;
        std::vector<uint8_t> rows;  // two rows of 8 bytes (YV12: Y rows, then Cr, then Cb)
    } cases[] = {
        {nullptr, 0x32315659, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"d3d9.format.off.YV12",
         0x32595559,
         {1, 10, 2, 30, 3, 20, 4, 40, 5, 10, 6, 30, 7, 20, 8, 40}},
        {"d3d9.format.off.YUY2",
         0x59565955,
         {10, 1, 30, 2, 20, 3, 40, 4, 10, 5, 30, 6, 20, 7, 40, 8}},
    };
    for (const auto& c : cases) {
        if (c.off != nullptr) host::SetSwitch(c.off, 1);
        CreateTheoraYuvSurface(&m);
        ASSERT_NE(m.YuvSurface, nullptr);
        EXPECT_EQ(m.YuvFormat, c.fourcc);
        m.YuvValid = 0;
        EXPECT_EQ(UpdateTheoraMovieImage(&m, 0, 1), 1);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(m.YuvSurface->LockRect(&locked, nullptr, 0), D3D_OK);
        const auto* bits = static_cast<const uint8_t*>(locked.pBits);
        const size_t row = c.rows.size() / 2;
        for (int r = 0; r < 2; ++r)
            EXPECT_EQ(
                std::vector<uint8_t>(bits + r * locked.Pitch, bits + r * locked.Pitch + row),
                std::vector<uint8_t>(c.rows.begin() + r * row, c.rows.begin() + (r + 1) * row));
        if (c.fourcc == 0x32315659) {
            // The Cr plane right after the Y plane at half the pitch, then the Cb plane.
            EXPECT_EQ(bits[2 * locked.Pitch], 30);
            EXPECT_EQ(bits[2 * locked.Pitch + 1], 40);
            EXPECT_EQ(bits[2 * locked.Pitch + locked.Pitch / 2], 10);
        }
        m.YuvSurface->UnlockRect();
    }
    m.YuvSurface->Release();

    // A movie graph on a device with YUV surfaces shows its frame through the surface.
    OggMovieSpec spec;
    spec.vorbis = false;
    const Bytes file = MakeOggMovie(spec);
    WriteBytes("yuv.ogv", file);
    const int graph = LoadGraphFile("yuv.ogv");
    ASSERT_GE(graph, 0);
    MovieData* movie = MovieOf(graph);
    ASSERT_NE(GetTheoraMovieYuvSurface(movie->Theora), nullptr);
    ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
    EXPECT_EQ(movie->Theora->YuvValid, 1);
    // The hardware's conversion of the surface lands within a step of the library's formula.
    const std::vector<uint32_t> rgb = ExpectedRgb(DecodeWithLibtheora(file)[0]);
    for (int p : {0, 7 * 64 + 9, 47 * 64 + 63}) {
        const uint32_t got = BackBufferPixel(p % 64, p / 64), want = rgb[size_t(p)];
        for (int shift : {0, 8, 16})
            EXPECT_LE(std::abs(int((got >> shift) & 255) - int((want >> shift) & 255)), 2) << p;
    }
}

TEST_F(MovieTest, AnAviSoundTrackPlaysThroughTheAudioRenderer) {
    // Half a second of distinct stereo samples.
    Bytes pcm;
    for (int i = 0; i < 22050 * 2; ++i) {
        const int16_t v = static_cast<int16_t>(((i * 37) ^ (i >> 9)) % 20000 - 10000);
        pcm.push_back(uint8_t(v)), pcm.push_back(uint8_t(uint16_t(v) >> 8));
    }
    WriteBytes("sound.avi", MakeAvi(8, 8, 5, 10, pcm));
    const int graph = LoadGraphFile("sound.avi");
    ASSERT_GE(graph, 0);
    MovieData* m = MovieOf(graph);
    ASSERT_NE(m, nullptr);
    LONG volume = 1;
    EXPECT_EQ(m->BasicAudio->get_Volume(&volume), S_OK);  // an audio renderer is in the graph
    EXPECT_EQ(volume, 0);
    host_->ClearCapturedAudio();
    Start(m);
    for (int i = 0; i < 400 && m->StoppedFlag == 0; ++i) {
        Sleep(5);
        DrawGraphAt(0, 0, graph, 0);
    }
    EXPECT_EQ(m->StoppedFlag, 1);
    Sleep(400);  // the end of the track is still in the device's buffer
    // The device got the track's samples unchanged, in one run.
    const std::vector<int16_t> captured = host_->CapturedAudio();
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.data(), pcm.size());
    auto at = std::search(captured.begin(), captured.end(), samples.begin(), samples.begin() + 64);
    ASSERT_NE(at, captured.end());
    const size_t start = size_t(at - captured.begin());
    const size_t heard = std::min(samples.size(), captured.size() - start);
    EXPECT_EQ(heard, samples.size());
    const auto diff = std::mismatch(samples.begin(), samples.begin() + long(heard), at);
    EXPECT_EQ(diff.first - samples.begin(), long(heard));
    DeleteGraph(graph);
}

// On software surfaces the graph's frame copy takes the frame rows straight when the layouts
// match (32 bits) and converts them otherwise (16 bits).
TEST(MovieSoftware, FramesReachTheSoftwareGraph) {
    for (int bits : {32, 16}) {
        SCOPED_TRACE(bits);
        host::ScriptedHost& h = host::ScriptedHost::Instance();
        h.Reset();
        h.SetDesktop(1280, 1024, bits);
        host::SetSwitch("d3d9.fail.create_device", 1);
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        ASSERT_EQ(g_Graphics.hardware_active, 0);
        SelectDrawTarget(-2);
        OggMovieSpec spec;
        spec.vorbis = false;
        const Bytes file = MakeOggMovie(spec);
        WriteBytes("soft.ogv", file);
        const std::vector<uint32_t> expected = ExpectedRgb(DecodeWithLibtheora(file)[0]);
        const int graph = LoadGraphFile("soft.ogv");
        ASSERT_GE(graph, 0);
        ASSERT_EQ(DrawGraphAt(0, 0, graph, 0), 0);
        const MEMIMG& screen = g_SoftScreen.primary;
        for (int y : {0, 17, 47})
            for (int x : {0, 30, 63}) {
                const uint8_t* row = screen.pixels + size_t(y) * screen.base->pitch;
                uint32_t got;
                if (screen.base->kind == kMemImg32) {
                    std::memcpy(&got, row + x * 4, 4);
                    got &= 0xFFFFFF;
                } else {
                    uint16_t p;
                    std::memcpy(&p, row + x * 2, 2);
                    got = (((p >> 11) & 31) << 19) | (((p >> 5) & 63) << 10) | ((p & 31) << 3);
                }
                uint32_t want = expected[size_t(y) * 64 + x] & 0xFFFFFF;
                if (bits == 16) want &= 0xF8FCF8;
                EXPECT_EQ(got, want) << x << "," << y;
            }
        ShutDownLibrary();
        host::ClearSwitches();
    }
}

}  // namespace
