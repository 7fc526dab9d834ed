// What a call answers when it fails: -1 and one line. Before start-up and after shut-down a call
// that can do nothing fails so (on the debugger output before the log exists, in the log after
// shut-down); a setting made before start-up is kept through it or refused there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"
#include "tests/sound/midi_fixture.h"
#include "tests/support/system_log_text.h"

namespace failure_lines {
namespace {

// One call that must fail with -1 and the one line it must write. The call takes no arguments, so
// a row carries its own inputs and the loops can treat the rows alike.
struct Refusal {
    const char* name;
    std::function<int()> call;
    // Compared as "#:" plus this text, where "#" stands in for the masked stamp. The text has to
    // match to the last character, function name included.
    const char* line;  // after its stamp
};

// The bytes are built on the first call and then kept, so a pointer taken from data() stays valid
// for the music row here and for the mus.mid file written further down.
const std::vector<uint8_t>& Midi() {
    static const std::vector<uint8_t> midi = music_test::OneNoteMidi(240, 480);
    return midi;
}

// These inputs have namespace scope, so the lambdas in the table can use them without a capture.
const DrawVertex kTriangle[3] = {};
const int32_t kRect[4] = {0, 0, 8, 8};
const uint8_t kBytes[16] = {};
// A usable matrix, so that the transform setters are refused for the missing start-up and not for
// their numbers.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The same table serves two passes, one before start-up and one after shut-down, so a row must not
// depend on how often it has run. The drawing calls put their name in front of the message, while
// the key input and sound calls put it behind, after "in".
const std::vector<Refusal>& Refusals() {
    // Static, so that the rows can reach it without a capture and it lives as long as they do. It
    // stays zeroed: a started library refuses such an image for its 0x0 size, but here the
    // start-up check must answer first.
    static GraphImage image{};
    // Room for the four handles of the divided-graph rows, which ask for 4 pieces, 2 by 2. A row
    // with a larger count needs a larger array.
    static int pieces[4];
    static const std::vector<Refusal> rows = {
        {"DrawRectangle", [] { return DrawRectangle(0, 0, 9, 9, 0xFFFFFF, 1); },
         "DrawRectangle: 描画の初期化前です"},
        {"DrawSegment", [] { return DrawSegment(0, 0, 9, 9, 0xFFFFFF, 1); },
         "DrawSegment: 描画の初期化前です"},
        {"DrawTextAt", [] { return DrawTextAt(0, 0, "a", 0xFFFFFF, 0); },
         "DrawTextAt: 描画の初期化前です"},
        {"DrawIntegerAt", [] { return DrawIntegerAt(0, 0, 5, 10, 0xFFFFFF, 0); },
         "DrawIntegerAt: 描画の初期化前です"},
        {"DrawDecimalAt", [] { return DrawDecimalAt(0, 0, 1.5, 2, 0xFFFFFF, 0); },
         "DrawDecimalAt: 描画の初期化前です"},
        {"DrawTextToHandle", [] { return DrawTextToHandle(0, 0, "a", 0xFFFFFF, 0x20000000, 0, 0); },
         "DrawTextToHandle: 描画の初期化前です"},
        {"DrawDecimalToHandle",
         [] { return DrawDecimalToHandle(0, 0, 1.5, 2, 0xFFFFFF, 0x20000000, 0); },
         "DrawDecimalToHandle: 描画の初期化前です"},
        {"LockDrawScreen",
         [] {
             // The same rectangle can be locked once the library runs, as the "lock while locked"
             // row shows, so only the missing start-up can be the cause here.
             const RECT rect{0, 0, 8, 8};
             GraphImage image{};
             return LockDrawScreen(&rect, &image);
         },
         "LockDrawScreen: 描画の初期化前です"},
        {"DrawPrimitiveVertices", [] { return DrawPrimitiveVertices(kTriangle, 3, 4, -5, 0, 0); },
         "DrawPrimitiveVertices: 描画の初期化前です"},
        {"ClearDrawTarget", [] { return ClearDrawTarget(kRect); },
         "ClearDrawTarget: 描画の初期化前です"},
        {"PresentBackScreen", [] { return PresentBackScreen(); },
         "PresentBackScreen: 描画の初期化前です"},
        {"PresentBackScreenRect", [] { return PresentBackScreenRect(nullptr); },
         "PresentBackScreenRect: 描画の初期化前です"},
        {"SelectDrawTarget", [] { return SelectDrawTarget(-2); },
         "SelectDrawTarget: 描画の初期化前です"},
        {"DrawGraphAt", [] { return DrawGraphAt(0, 0, 0x08000000, 0); },
         "DrawGraphAt: 描画の初期化前です"},
        {"LoadGraphFile", [] { return LoadGraphFile("a.png", 0); },
         "LoadGraphFile: 描画の初期化前です"},
        {"LoadDivGraphFile", [] { return LoadDivGraphFile("a.png", 4, 2, 2, 8, 8, pieces, 0); },
         "LoadDivGraphFile: 描画の初期化前です"},
        {"CreateGraphFromMemoryFile",
         [] { return CreateGraphFromMemoryFile(kBytes, sizeof kBytes, nullptr, 0, 1, 0); },
         "CreateGraphFromMemoryFile: 描画の初期化前です"},
        {"ReCreateGraphFromMemoryFile",
         [] {
             // The handle is a literal that no create call returned. The expected line names the
             // missing start-up, so that check has to come before the handle is judged.
             return ReCreateGraphFromMemoryFile(kBytes, sizeof kBytes, 0x08000000, nullptr, 0, 1,
                                                0);
         },
         "ReCreateGraphFromMemoryFile: 描画の初期化前です"},
        {"CreateGraphFromGraphImage",
         [] { return CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0); },
         "CreateGraphFromGraphImage: 描画の初期化前です"},
        {"CreateDivGraphFromGraphImage",
         [] {
             return CreateDivGraphFromGraphImage(&image, nullptr, 4, 2, 2, 8, 8, pieces, 1, 0, 0);
         },
         "CreateDivGraphFromGraphImage: 描画の初期化前です"},
        {"TransferGraphImageToGraph",
         [] { return TransferGraphImageToGraph(&image, nullptr, 0x08000000, 1, 0, 0); },
         "TransferGraphImageToGraph: 描画の初期化前です"},
        {"MakeDrawableGraph", [] { return MakeDrawableGraph(64, 64); },
         "MakeDrawableGraph: 描画の初期化前です"},
        {"CreateFontToHandle",
         [] { return CreateFontToHandle(nullptr, 20, 3, -1, -1, -1, 0, -1, -1); },
         "CreateFontToHandle: 描画の初期化前です"},
        {"CreateDirectionalLight", [] { return CreateDirectionalLight(0, 0, 1); },
         "CreateDirectionalLight: 描画の初期化前です"},
        {"SetDefaultFontSize", [] { return SetDefaultFontSize(30); },
         "SetDefaultFontSize: 描画の初期化前です"},
        {"SetDefaultFontThickness", [] { return SetDefaultFontThickness(9); },
         "SetDefaultFontThickness: 描画の初期化前です"},
        {"SetDefaultFontSizeAndThickness",
         [] { return SetDefaultFontSizeAndThickness(nullptr, 30, 9); },
         "SetDefaultFontSizeAndThickness: 描画の初期化前です"},
        {"SetCreateGraphColorBits", [] { return SetCreateGraphColorBits(32); },
         "SetCreateGraphColorBits: 描画の初期化前です"},
        {"SetCreateGraphDrawTargetFlag", [] { return SetCreateGraphDrawTargetFlag(1); },
         "SetCreateGraphDrawTargetFlag: 描画の初期化前です"},
        {"SetCreateGraphColorKeyFlag", [] { return SetCreateGraphColorKeyFlag(0); },
         "SetCreateGraphColorKeyFlag: 描画の初期化前です"},
        {"SetCreateGraphAlphaChannelFlag", [] { return SetCreateGraphAlphaChannelFlag(1); },
         "SetCreateGraphAlphaChannelFlag: 描画の初期化前です"},
        {"SetCreateGraphSystemMemFlag", [] { return SetCreateGraphSystemMemFlag(1); },
         "SetCreateGraphSystemMemFlag: 描画の初期化前です"},
        {"SetDrawFilterMode", [] { return SetDrawFilterMode(1); },
         "SetDrawFilterMode: 描画の初期化前です"},
        {"SetBlendState", [] { return SetBlendState(1, 128); },
         "SetBlendState: 描画の初期化前です"},
        {"SetTintRGB", [] { return SetTintRGB(10, 20, 30); }, "SetTintRGB: 描画の初期化前です"},
        {"SetBlendGraph", [] { return SetBlendGraph(-1, 10, 20); },
         "SetBlendGraph: 描画の初期化前です"},
        {"SetClipRect", [] { return SetClipRect(8, 8, 100, 100); },
         "SetClipRect: 描画の初期化前です"},
        {"SetFogMode", [] { return SetFogMode(1); }, "SetFogMode: 描画の初期化前です"},
        {"SetFogColor", [] { return SetFogColor(1, 2, 3); }, "SetFogColor: 描画の初期化前です"},
        {"SetFogStartEnd", [] { return SetFogStartEnd(5, 50); },
         "SetFogStartEnd: 描画の初期化前です"},
        {"SetWorldTransform", [] { return SetWorldTransform(kIdentity); },
         "SetWorldTransform: 描画の初期化前です"},
        {"SetViewMatrix", [] { return SetViewMatrix(kIdentity); },
         "SetViewMatrix: 描画の初期化前です"},
        {"SetProjectionMatrix", [] { return SetProjectionMatrix(kIdentity); },
         "SetProjectionMatrix: 描画の初期化前です"},
        {"SetViewportOrigin", [] { return SetViewportOrigin(5, 5); },
         "SetViewportOrigin: 描画の初期化前です"},
        {"SetCameraClipPlanes", [] { return SetCameraClipPlanes(1, 100); },
         "SetCameraClipPlanes: 描画の初期化前です"},
        {"SetCameraPerspective", [] { return SetCameraPerspective(1); },
         "SetCameraPerspective: 描画の初期化前です"},
        {"SetCameraProjectionMatrix", [] { return SetCameraProjectionMatrix(kIdentity); },
         "SetCameraProjectionMatrix: 描画の初期化前です"},
        {"SetTransColorEdgeBleed", [] { return SetTransColorEdgeBleed(0); },
         "SetTransColorEdgeBleed: 描画の初期化前です"},
        {"SetTransparentColor", [] { return SetTransparentColor(1, 2, 3); },
         "SetTransparentColor: 描画の初期化前です"},
        {"SetImeEnabled", [] { return SetImeEnabled(1); },
         "キー入力の初期化前です in SetImeEnabled"},
        {"MakeKeyInputHandle", [] { return MakeKeyInputHandle(10, 1, 0, 0); },
         "キー入力の初期化前です in MakeKeyInputHandle"},
        {"LoadSoundFile", [] { return LoadSoundFile("a.wav", 1, -1); },
         "サウンドの初期化前です in LoadSoundFile"},
        {"CreateSoundFromMemoryImage",
         [] { return CreateSoundFromMemoryImage(kBytes, sizeof kBytes, 1, -1); },
         "サウンドの初期化前です in CreateSoundFromMemoryImage"},
        {"LoadStreamSoundFile", [] { return LoadStreamSoundFile("a.wav", 0, -1, 0, -1); },
         "サウンドの初期化前です in LoadStreamSoundFile"},
        {"CreateStreamSoundFromMemory",
         [] { return CreateStreamSoundFromMemory(kBytes, sizeof kBytes, 0, -1, 0, -1); },
         "サウンドの初期化前です in CreateStreamSoundFromMemory"},
        {"LoadMusicMem", [] { return LoadMusicMem("a.mid"); },
         "サウンドの初期化前です in LoadMusicMem"},
        {"LoadMusicFromMemory",
         [] { return LoadMusicFromMemory(Midi().data(), static_cast<int>(Midi().size())); },
         "サウンドの初期化前です in LoadMusicFromMemory"},
        {"SetSoundCreateMode", [] { return SetSoundCreateMode(2); },
         "サウンドの初期化前です in SetSoundCreateMode"},
    };
    // The rows are built on the first call only; later calls return the same table.
    return rows;
}

// The lines of debugger output or of the log, stamps masked and line ends dropped.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    // The loop below strips both end characters, so "a\r\n" and "a\n" both become "a". Other
    // trailing blanks stay and count in the comparisons.
    for (std::string& line : doriz_test::MaskedLogLines(text)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        // A line that held nothing but its end is kept as an empty string, so a stray blank line
        // still raises the count and fails a test.
        lines.push_back(line);
    }
    return lines;
}

// The call answers -1 and adds exactly its own line to Log.txt.
void ExpectRefusedWithItsLine(const Refusal& r) {
    // The checks below report a place inside this helper, so the trace is what tells which row
    // failed.
    SCOPED_TRACE(r.name);
    // The log keeps growing through a test, so the call is judged by how many lines it adds to
    // those already there.
    const size_t before = Lines(doriz_test::ReadFileBytes("Log.txt")).size();
    EXPECT_EQ(r.call(), -1);
    const std::vector<std::string> lines = Lines(doriz_test::ReadFileBytes("Log.txt"));
    // This check also protects back() from an empty list. Being an ASSERT in a helper, it leaves
    // only the helper, and the caller goes on with its next row.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), std::string("#:") + r.line);
}

// Runs the table twice. The first pass reads the lines from stderr, as the library has not been
// started; then the library is started and shut down, and the second pass finds the same lines in
// Log.txt.
TEST(BeforeStartUp, CallsThatCanDoNothingFailWithTheirLine) {
    host::ScriptedHost::Instance().Reset();
    // Set only for the first pass, whose lines are expected on stderr; it is removed again before
    // the library starts.
    setenv("DORIZ_DEBUG_OUTPUT", "1", 1);
    for (const Refusal& r : Refusals()) {
        SCOPED_TRACE(r.name);
        ::testing::internal::CaptureStderr();
        // The result is kept and the capture ended before anything is checked, so the captured
        // text holds just what this one call wrote.
        const int result = r.call();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1);
        // Comparing whole lists rejects a missing line and an extra one as well as a wrong text.
        EXPECT_EQ(Lines(said), std::vector<std::string>{std::string("#:") + r.line});
    }
    unsetenv("DORIZ_DEBUG_OUTPUT");

    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    // From here on the calls find a library that has run and ended, and they must be refused just
    // as before the start.
    ShutDownLibrary();
    for (const Refusal& r : Refusals()) {
        SCOPED_TRACE(r.name);
        const size_t before = Lines(doriz_test::ReadFileBytes("Log.txt")).size();
        EXPECT_EQ(r.call(), -1);
        const std::vector<std::string> lines = Lines(doriz_test::ReadFileBytes("Log.txt"));
        // Unlike in ExpectRefusedWithItsLine, a wrong count here ends the whole test, as the
        // ASSERT stands in the test body itself.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), std::string("#:") + r.line);
    }
}

TEST(StartedLibrary, RefusedArgumentsFailWithTheirLine) {
    host::ScriptedHost::Instance().Reset();
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    // The values lie just outside the ranges or further off: 0x800000 is 8388608, one more than
    // the longest length 8388607; radix 37 is one above 36; create modes -1 and 7 miss 0 to 3 on
    // either side.
    const Refusal kRows[] = {
        {"key input length -1", [] { return MakeKeyInputHandle(-1, 1, 0, 0); },
         "最大長 -1 は 0 から 8388607 の範囲にありません in MakeKeyInputHandle"},
        {"key input length 8 MiB", [] { return MakeKeyInputHandle(0x800000, 1, 0, 0); },
         "最大長 8388608 は 0 から 8388607 の範囲にありません in MakeKeyInputHandle"},
        {"radix 0", [] { return DrawIntegerAt(0, 0, 5, 0, 0xFFFFFF, 0); },
         "基数 0 は 2 から 36 の範囲にありません in DrawIntegerAt"},
        {"radix 37", [] { return DrawIntegerAt(0, 0, 5, 37, 0xFFFFFF, 0); },
         "基数 37 は 2 から 36 の範囲にありません in DrawIntegerAt"},
        {"create mode 7", [] { return SetSoundCreateMode(7); },
         "作成モード 7 は 0 から 3 の範囲にありません in SetSoundCreateMode"},
        {"create mode -1", [] { return SetSoundCreateMode(-1); },
         "作成モード -1 は 0 から 3 の範囲にありません in SetSoundCreateMode"},
    };
    for (const Refusal& r : kRows) ExpectRefusedWithItsLine(r);
    // All 256 handles must be granted, so the two refused lengths above may not have used up a
    // place. The next request is the 257th and has to fail.
    for (int i = 0; i < 256; ++i) ASSERT_GE(MakeKeyInputHandle(4, 1, 0, 0), 0) << i;
    EXPECT_EQ(MakeKeyInputHandle(4, 1, 0, 0), -1);
    // Looks at the last line only; how many lines the refusal added is not checked here.
    EXPECT_EQ(Lines(doriz_test::ReadFileBytes("Log.txt")).back(),
              "#:キー入力ハンドルの数が 256 を越えました in MakeKeyInputHandle");
    ShutDownLibrary();
}

// A failure after start-up that used to come back as a bare -1.
TEST(StartedLibrary, SilentFailuresWriteOneLine) {
    host::ScriptedHost::Instance().Reset();
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    // Static, so the lambdas need no capture. sizeof counts the closing zero byte, which is passed
    // along as part of the data.
    static const char kNoPicture[] = "these bytes are no picture of any kind";
    static GraphImage small{}, large{};
    // The sizes differ on purpose: large serves as an alpha image that does not fit small, and as
    // a source that does not fit the 8 x 8 graph.
    ASSERT_EQ(AllocXRGB8GraphImage(8, 8, &small), 0);
    ASSERT_EQ(AllocXRGB8GraphImage(16, 16, &large), 0);
    // Static so that the rows can read the handles without a capture; they are filled in below,
    // before a row runs.
    static int graph = -1, drawable = -1;
    graph = CreateGraphFromGraphImage(&small, nullptr, 1, 0, 0);
    // The two copy rows need this size. The first copies 64 x 64 pixels, which fits but lies off
    // the screen; the second stays on the screen but takes only 8 x 8. Each is thus wrong in one
    // respect.
    drawable = MakeDrawableGraph(64, 64);
    ASSERT_GE(graph, 0);
    ASSERT_GE(drawable, 0);
    const Refusal kRows[] = {
        {"memory file of no picture",
         [] { return CreateGraphFromMemoryFile(kNoPicture, sizeof kNoPicture, nullptr, 0, 1, 0); },
         "画像を読み込めませんでした in CreateGraphFromMemoryFile"},
        {"memory file of no picture into a graph",
         [] {
             // The failed load must leave the graph as it was, because a later row uses the same
             // handle and expects its size to be reported as 8x8.
             return ReCreateGraphFromMemoryFile(kNoPicture, sizeof kNoPicture, graph, nullptr, 0, 1,
                                                0);
         },
         "画像を読み込めませんでした in ReCreateGraphFromMemoryFile"},
        {"alpha image of another size",
         [] { return CreateGraphFromGraphImage(&small, &large, 1, 0, 0); },
         "グラフィックの作成に失敗しました in CreateGraphFromGraphImage"},
        {"image of another size",
         [] { return TransferGraphImageToGraph(&large, nullptr, graph, 1, 0, 0); },
         "画像の大きさがグラフィックの 8x8 と違います in TransferGraphImageToGraph"},
        {"image file missing",
         [] {
             GraphImage image{};
             return LoadGraphImageFile("missing.png", nullptr, 0, 0, &image, 0);
         },
         "画像ファイル missing.png を読み込めませんでした in LoadGraphImageFile"},
        {"image in memory of no picture",
         [] {
             // The same function as in the row above, now reading from memory; with no file name
             // to give, its line is the shorter one.
             GraphImage image{};
             return LoadGraphImageFile(nullptr, kNoPicture, sizeof kNoPicture, 1, &image, 0);
         },
         "画像を読み込めませんでした in LoadGraphImageFile"},
        {"stream of no picture",
         [] {
             // The stream is a copy of the memory functions together with the opened data, whose
             // pointer is stored as an integer.
             StreamData stream{
                 *GetMemoryStreamFunctions(),
                 reinterpret_cast<DWORD_PTR>(MemStreamOpen(kNoPicture, sizeof kNoPicture))};
             GraphImage image{};
             const int result = LoadGraphImageFromStream(&stream, &image);
             // The stream stays open after a failed load, so the row closes it itself and keeps
             // the result for the return.
             stream.functions.close(stream.data);
             return result;
         },
         "画像を読み込めませんでした in LoadGraphImageFromStream"},
        {"lock outside the screen",
         [] {
             const RECT outside{4000, 0, 4100, 10};
             GraphImage image{};
             return LockDrawScreen(&outside, &image);
         },
         "矩形 (4000, 0, 4100, 10) が描画先の外です in LockDrawScreen"},
        {"lock while locked",
         [] {
             const RECT inside{0, 0, 8, 8};
             GraphImage image{};
             // If the first lock fails, the row returns 0, which misses the expected -1. It can
             // therefore pass only when the second lock is the one refused.
             if (LockDrawScreen(&inside, &image) != 0) return 0;
             const int result = LockDrawScreen(&inside, &image);
             // Ends the first lock, so the rows after this one find the target unlocked.
             UnlockDrawScreen();
             return result;
         },
         "描画先は既にロックされています in LockDrawScreen"},
        {"draw area on a screen without size",
         [] {
             SelectDrawTarget(-3);
             const int result = SetClipRect(0, 0, 8, 8);
             // Selects -2 again before returning, since the copy rows that follow read from the
             // current target and must not find the one without a size.
             SelectDrawTarget(-2);
             return result;
         },
         "描画先 -3 には大きさがありません in SetClipRect"},
        {"copy outside the screen",
         [] { return CopyDrawScreenToGraph(4000, 0, 4064, 64, drawable); },
         "矩形 (4000, 0, 4064, 64) が描画先の外です in CopyDrawScreenToGraph"},
        {"copy of another size", [] { return CopyDrawScreenToGraph(0, 0, 8, 8, drawable); },
         "矩形の大きさがグラフィックの 64x64 と違います in CopyDrawScreenToGraph"},
        {"inverse of a singular matrix",
         [] {
             // A matrix of zeros has determinant 0, the plainest case without an inverse.
             float zero[16] = {}, out[16] = {};
             return MakeInverseMatrix(out, zero);
         },
         "行列式が 0 に近く逆行列がありません in MakeInverseMatrix"},
    };
    // The rows run in table order and share the graph, the drawable and the selected target, so a
    // new row has to leave these as it found them.
    for (const Refusal& r : kRows) ExpectRefusedWithItsLine(r);
    // The pictures belong to the test and are freed only now, as the rows above still point to
    // them.
    FreeGraphImage(&small);
    FreeGraphImage(&large);
    ShutDownLibrary();
}

// A load that fails writes the lines its loader gives and no more.
TEST(StartedLibrary, FailedLoadsWriteTheirLines) {
    host::ScriptedHost::Instance().Reset();
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    static const char kNoMedia[] = "these bytes are no picture, sound or music of any kind";
    {
        // A valid piece of music, so that PlaySoundFile refuses it for its kind and not for broken
        // data. Both files are written as binary, which keeps the bytes unchanged.
        std::FILE* f = std::fopen("mus.mid", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(Midi().data(), 1, Midi().size(), f);
        // Closing writes out what is still buffered; the loads below open the file by name and
        // need it complete.
        std::fclose(f);
        f = std::fopen("noise.bin", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(kNoMedia, 1, sizeof kNoMedia, f);
        std::fclose(f);
    }
    struct Load {
        const char* name;
        std::function<int()> call;
        // In the order they are written, without stamps. Some end in a blank after the file name,
        // which is part of the line because Lines strips only line ends.
        std::vector<std::string> lines;
    };
    const Load kLoads[] = {
        {"PlaySoundFile of music",
         [] { return PlaySoundFile("mus.mid", 1); },
         {"グラフの構築に失敗しました", "音声ファイルのＰＣＭへの変換に失敗しました",
          "右記の音声ファイルのロードに失敗しました_2：mus.mid"}},
        {"PlayMusicFile of noise",
         [] { return PlayMusicFile("noise.bin", 1); },
         {"グラフの構築に失敗しました", "音声データのオープンに失敗しました",
          "右記のＷＡＶファイルのセットアップに失敗しました：noise.bin "}},
        {"CreateSoundFromMemoryImage of noise",
         [] { return CreateSoundFromMemoryImage(kNoMedia, sizeof kNoMedia, 1, -1); },
         {"グラフの構築に失敗しました", "音声ファイルのＰＣＭへの変換に失敗しました"}},
        {"LoadGraphFile of noise",
         [] { return LoadGraphFile("noise.bin", 0); },
         {"ファイル:noise.bin が開けませんでした",
          "ムービーファイルオープン処理時にエラーが発生しました",
          "右記のグラフィックファイルのロードに失敗しました：noise.bin "}},
        {"CreateDivGraphFromGraphImage of a zeroed image",
         [] {
             // Unlike the Refusals row with the same call, this one runs on a started library, so
             // the 0x0 size is what gets refused.
             GraphImage image{};
             int pieces[4];
             return CreateDivGraphFromGraphImage(&image, nullptr, 4, 2, 2, 8, 8, pieces, 1, 0, 0);
         },
         {"画像の大きさ 0x0 ではグラフィックを作れません in CreateDivGraphFromGraphImage"}},
        {"CreateGraphFromGraphImage of a zeroed image",
         [] {
             GraphImage image{};
             return CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
         },
         {"画像の大きさ 0x0 ではグラフィックを作れません in CreateGraphFromGraphImage"}},
    };
    for (const Load& l : kLoads) {
        SCOPED_TRACE(l.name);
        const size_t before = Lines(doriz_test::ReadFileBytes("Log.txt")).size();
        EXPECT_EQ(l.call(), -1);
        const std::vector<std::string> lines = Lines(doriz_test::ReadFileBytes("Log.txt"));
        // Cuts off what the log held before the call. This relies on the log only growing between
        // the two reads.
        std::vector<std::string> added(lines.begin() + before, lines.end());
        std::vector<std::string> wanted;
        for (const std::string& w : l.lines) wanted.push_back("#:" + w);
        // Compares count, order and text at once, so a loader that writes one more line fails
        // here.
        EXPECT_EQ(added, wanted);
    }
    ShutDownLibrary();
}

// Each setting made before start-up, as a program would, and what start-up leaves of it.
TEST(BeforeStartUp, SettingsAreKeptThroughStartUp) {
    host::ScriptedHost::Instance().Reset();
    // set runs before StartUpLibrary and kept after it, so kept has to ask the running library and
    // not look at what set returned.
    struct Setting {
        const char* name;
        std::function<int()> set;
        std::function<bool()> kept;
    };
    // The vertical-blank row turns a result of 0 or more into 0, because the loop below expects 0
    // from each row.
    const Setting kSettings[] = {
        {"ChangeWindowMode", [] { return ChangeWindowMode(1); },
         [] { return GetWindowModeFlag() == 1; }},
        {"SetScreenResolution", [] { return SetScreenResolution(800, 600, 32, 60); },
         [] {
             // Starting from 0, a call that leaves the sizes alone cannot pass for 800 x 600.
             int w = 0, h = 0;
             return GetGraphSize(-2, &w, &h) == 0 && w == 800 && h == 600;
         }},
        {"SetPresentWaitVBlank", [] { return SetPresentWaitVBlank(0) < 0 ? -1 : 0; },
         [] { return GetPresentWaitVBlank() == 0; }},
    };
    std::vector<int> results;
    // The settings are all made before the single start-up, so they are tested together and one
    // must not undo another. The results are checked later, by the same index as the rows.
    for (const Setting& s : kSettings) results.push_back(s.set());
    ASSERT_EQ(StartUpLibrary(), 0);
    for (size_t i = 0; i < std::size(kSettings); ++i) {
        SCOPED_TRACE(kSettings[i].name);
        EXPECT_EQ(results[i], 0);
        // A setting has to be accepted and also survive; a result of 0 alone would not show that
        // start-up kept it.
        EXPECT_TRUE(kSettings[i].kept());
    }
    ShutDownLibrary();
}

}  // namespace
}  // namespace failure_lines
