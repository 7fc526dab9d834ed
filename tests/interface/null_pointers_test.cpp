// Null for each pointer parameter of doriz.h, before start-up and after it: a call either gives
// the meaning its comment states or fails with -1 (null, 0) and one line in Log.txt; none
// crashes. One row per pointer parameter; every function of doriz.h that takes a pointer has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"
#include "tests/support/system_log_text.h"

namespace {

// Passed where a literal null would draw the compiler's warning for a format or a nonnull
// parameter.
const char* volatile g_null_text = nullptr;

// Each row runs once in each phase; the phase decides what SetUp does, which answer is expected
// and how the test's name ends.
enum Phase { kBeforeStartUp, kAfterStartUp };

// One null argument and what must come of it. The call is stored and not run, so building the
// table touches nothing in the library; the test runs it later in the phase it has set up.
struct Row {
    // The function's name in doriz.h, then, if it has several rows, a space and a word that tells
    // them apart, as in "MultiplyMatrix b". The part before the space must match the header, as
    // the table's own test looks it up.
    const char* function;
    // Answers of every type are brought to int64_t, so that ints, flags and results derived from
    // pointers can be compared in one place.
    std::function<int64_t()> call;
    // The answer before and after start-up; none: any answer (it depends on a handle that only
    // a started library makes).
    std::optional<int64_t> before, after;
    // Exactly one new line in Log.txt.
    bool logs;
    // Makes the handle the call takes, before the lines are counted: before start-up the maker
    // fails with a line of its own.
    std::function<void()> make = {};
};

// Also stands for a null pointer or a 0 handle, where the function cannot return -1; such rows
// translate the result themselves.
constexpr int64_t kFail = -1;

// An address differs from run to run, so rows that expect a real object compare this 1 or 0
// instead.
int64_t Ok(const void* p) {
    return p != nullptr ? 1 : 0;
}

// Row for a null that is refused: -1 (or null) and one line in either phase.
Row Refused(const char* function, std::function<int64_t()> call) {
    // Expects the same answer in both phases, so it suits only functions that check for null
    // whether or not the library runs. A function that answers differently before start-up needs a
    // row written out in full.
    return Row{function, std::move(call), kFail, kFail, true};
}

// The handle the row's `make` made.
int g_made = -1;

// Row for a null that is refused, given a handle `make` makes.
Row RefusedWith(const char* function, std::function<int()> make, std::function<int64_t()> call) {
    // The call must read g_made and not make the handle itself: before start-up the maker logs its
    // own failure, and made inside the call that line would be counted as a second one. There
    // g_made holds whatever the failed maker returned, and the null must still be refused with one
    // line.
    return Row{function, std::move(call), kFail, kFail, true, [make] { g_made = make(); }};
}

// A 2 x 2 picture, so that a call with it gets past the picture to the null.
const char* WriteBmp() {
    // The list gives only the first bytes; the rest of the 70 are zero.
    uint8_t bmp[70] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0,  54, 0, 0, 0, 40, 0,  0, 0, 2,
                       0,   0,   0,  2, 0, 0, 0, 1, 0, 24, 0,  0, 0, 0, 0,  16, 0, 0, 0};
    // Written anew at each call into the working directory, so a row that uses it does not depend
    // on which rows ran before.
    std::FILE* f = std::fopen("pic.bmp", "wb");
    std::fwrite(bmp, 1, sizeof bmp, f);
    std::fclose(f);
    return "pic.bmp";
}

// Frees the block within the row, so repeated runs leave nothing behind. A null goes to FreeMemory
// as well, which its own row lists as allowed.
int64_t FreeIfMade(void* p) {
    FreeMemory(p);
    return Ok(p);
}

// Built once, on first use, and shared by the tests and by the code that names them, so an index
// means the same row everywhere. The matrices, vectors and buffers are static because the stored
// calls use them long after this function has returned; as plain locals they would be gone by
// then.
const std::vector<Row>& Rows() {
    static const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static float out[16];
    static const Vector3 v{1, 2, 3};
    static Vector3 vout;
    static char text[MAX_PATH];
    static const RECT whole{0, 0, 4, 4};
    static GraphImage image;
    static int handles[4];
    static const uint8_t bytes[100] = {};
    // Null results stand for -1: their functions return a pointer.
    auto null_or_fail = [](const void* p) -> int64_t { return p == nullptr ? kFail : 1; };
    // The fields run name, call, answer before, answer after, line expected. For example, {}, 0,
    // false accepts any answer before start-up, wants 0 after it and does not look at the log.
    // Where a function takes several pointers, the rows that refuse pass one null at a time with
    // the other arguments valid, or else the first check would answer for all of them.
    static const std::vector<Row> rows = {
        {"SetWindowTitleText", [] { return SetWindowTitleText(nullptr); }, 0, 0, false},
        {"GetDisplaySize", [] { return GetDisplaySize(nullptr, nullptr, nullptr); }, 0, 0, false},
        {"GetWindowScale", [] { return int64_t(GetWindowScale(nullptr, nullptr)); }, 1, 1, false},
        Refused("GetWindowClientScreenRect", [] { return GetWindowClientScreenRect(nullptr); }),
        {"GetMousePosition", [] { return GetMousePosition(nullptr, nullptr); }, {}, 0, false},
        {"GetClipboardText", [] { return GetClipboardText(nullptr); }, {}, {}, false},
        {"SetClipboardText", [] { return SetClipboardText(nullptr); }, {}, 0, false},
        Refused("GetLocalDateTime", [] { return GetLocalDateTime(nullptr); }),
        {"AllocMemory", [] { return FreeIfMade(AllocMemory(8, nullptr, 0)); }, 1, 1, false},
        {"AllocMemoryZeroed", [] { return FreeIfMade(AllocMemoryZeroed(8, nullptr, 0)); }, 1, 1,
         false},
        {"ReallocMemory", [] { return FreeIfMade(ReallocMemory(nullptr, 8, nullptr, 0)); }, 1, 1,
         false},
        {"FreeMemory", [] { return FreeMemory(nullptr), 0; }, 0, 0, false},
        Refused("WriteLog", [] { return WriteLog(nullptr); }),
        Refused("WriteLogFormat", [] { return WriteLogFormat(g_null_text); }),
        Refused("FileStreamOpen", [] { return FileStreamOpen(nullptr, 0, 0, 0) == 0 ? -1 : 1; }),
        Refused("FileStreamRead",
                [] {
                    // The temporary closes at the end of the statement, so the four bytes are on
                    // disk before the file is opened. A file that really opens leaves the null
                    // buffer as the only thing to refuse.
                    std::ofstream("bytes.bin") << "abcd";
                    const FileHandleWord file = FileStreamOpen("bytes.bin", 0, 0, 0);
                    // Failure comes back as an unsigned 32-bit number. Going through int32_t turns
                    // 4294967295 into -1; widened directly to int64_t it would stay 4294967295 and
                    // never equal kFail.
                    const uint32_t read = FileStreamRead(nullptr, 1, 4, file);
                    // Closed before the result is returned, so the refused read leaves no open
                    // file behind.
                    FileStreamClose(file);
                    return int64_t(int32_t(read));
                }),
        Refused("MemStreamOpen", [=] { return null_or_fail(MemStreamOpen(nullptr, 10)); }),
        {"MemStreamOpen empty",
         [] {
             // Null with a size of 0 is a valid empty stream, unlike null with a size of 10 in the
             // row above. The stream is closed here, and Ok then looks only at whether the pointer
             // was null.
             MemStream* stream = MemStreamOpen(nullptr, 0);
             if (stream != nullptr) MemStreamClose(reinterpret_cast<DWORD_PTR>(stream));
             return Ok(stream);
         },
         1, 1, false},
        {"SetFileFunctionTable", [] { return SetFileFunctionTable(nullptr); }, 0, 0, false},
        Refused("FileTableGetCurrentDir", [] { return FileTableGetCurrentDir(nullptr); }),
        {"ConvertToFullPath", [] { return ConvertToFullPath(nullptr, text, nullptr); }, 0, 0,
         false},
        Refused("ConvertToFullPath out", [] { return ConvertToFullPath("a", nullptr, nullptr); }),
        {"ConvertToFullPath base", [] { return ConvertToFullPath("a", text, nullptr); }, 0, 0,
         false},
        Refused("ReadAllKeyStates", [] { return ReadAllKeyStates(nullptr); }),
        RefusedWith(
            "GetKeyInputText", [] { return MakeKeyInputHandle(8, 1, 0, 0); },
            [] { return GetKeyInputText(g_made, nullptr, 4); }),
        {"GetKeyInputText size 0",
         [] { return GetKeyInputText(MakeKeyInputHandle(8, 1, 0, 0), nullptr, 0); },
         {},
         0,
         false},
        RefusedWith(
            "SetKeyInputText", [] { return MakeKeyInputHandle(8, 1, 0, 0); },
            [] { return SetKeyInputText(g_made, nullptr); }),
        Refused("GetKeyInputChar", [] { return GetKeyInputChar(nullptr, 1); }),
        {"OpenListeningSocket", [] { return OpenListeningSocket(nullptr, 0); }, {}, {}, false},
        Refused("ConnectSocket", [] { return ConnectSocket(nullptr, 1); }),
        Refused("SendSocketData", [] { return SendSocketData(-1, nullptr, 4); }),
        Refused("ReceiveSocketData", [] { return ReceiveSocketData(-1, nullptr, 4, 0); }),
        Refused("SendUdpData", [] { return SendUdpData(-1, nullptr, 1, bytes, 4); }),
        Refused("SendUdpData data", [] { return SendUdpData(-1, "127.0.0.1", 1, nullptr, 4); }),
        {"ReceiveUdpData address",
         [] { return ReceiveUdpData(-1, nullptr, nullptr, text, 4, 0); },
         {},
         {},
         false},
        Refused("ReceiveUdpData buffer",
                [] { return ReceiveUdpData(-1, text, nullptr, nullptr, 4, 0); }),
        {"PresentBackScreenRect", [] { return PresentBackScreenRect(nullptr); }, {}, 0, false},
        Refused("LockDrawScreen", [] { return LockDrawScreen(&whole, nullptr); }),
        Refused("LockDrawScreen rect", [] { return LockDrawScreen(nullptr, &image); }),
        {"SplitColorValue", [] { return SplitColorValue(0, nullptr, nullptr, nullptr); }, 0, 0,
         false},
        Refused("DrawPrimitiveVertices",
                [] { return DrawPrimitiveVertices(nullptr, 3, 4, -5, 0, 0); }),
        {"ClearDrawTarget", [] { return ClearDrawTarget(nullptr); }, {}, 0, false},
        Refused("LoadGraphFile", [] { return LoadGraphFile(nullptr, 0); }),
        Refused("LoadDivGraphFile",
                [] { return LoadDivGraphFile(nullptr, 2, 2, 1, 1, 1, handles, 0); }),
        Refused("LoadDivGraphFile handles",
                [] { return LoadDivGraphFile(WriteBmp(), 2, 2, 1, 1, 1, nullptr, 0); }),
        Refused("CreateGraphFromMemoryFile",
                [] { return CreateGraphFromMemoryFile(nullptr, 10, nullptr, 0, 1, 0); }),
        RefusedWith(
            "ReCreateGraphFromMemoryFile", [] { return MakeDrawableGraph(4, 4); },
            [] { return ReCreateGraphFromMemoryFile(nullptr, 10, g_made, nullptr, 0, 1, 0); }),
        Refused("CreateGraphFromGraphImage",
                [] { return CreateGraphFromGraphImage(nullptr, nullptr, 1, 0, 0); }),
        Refused("CreateDivGraphFromGraphImage",
                [] {
                    // Only the picture is null: the array of handles is real and has room for
                    // four.
                    return CreateDivGraphFromGraphImage(nullptr, nullptr, 2, 2, 1, 1, 1, handles, 1,
                                                        0, 0);
                }),
        Refused("CreateDivGraphFromGraphImage handles",
                [] {
                    // A real picture is loaded first, so that the null array of handles is the one
                    // thing wrong with the call.
                    GraphImage picture{};
                    LoadGraphImageFile(WriteBmp(), nullptr, 0, 0, &picture, 0);
                    // Kept in a variable, because the picture has to be freed between the call and
                    // the return.
                    const int result = CreateDivGraphFromGraphImage(&picture, nullptr, 2, 2, 1, 1,
                                                                    1, nullptr, 1, 0, 0);
                    // The picture belongs to this row whether or not the call is refused, so it is
                    // freed on the one path there is.
                    FreeGraphImage(&picture);
                    return result;
                }),
        RefusedWith(
            "TransferGraphImageToGraph", [] { return MakeDrawableGraph(4, 4); },
            [] { return TransferGraphImageToGraph(nullptr, nullptr, g_made, 1, 0, 0); }),
        {"GetGraphSize",
         [] { return GetGraphSize(MakeDrawableGraph(4, 4), nullptr, nullptr); },
         {},
         0,
         false},
        {"SetGraphLostFlag",
         [] { return SetGraphLostFlag(MakeDrawableGraph(4, 4), nullptr); },
         {},
         0,
         false},
        {"SetGraphRestoreCallback", [] { return SetGraphRestoreCallback(nullptr); }, 0, 0, false},
        Refused("LoadGraphImageFile",
                [] { return LoadGraphImageFile(nullptr, nullptr, 0, 0, &image, 0); }),
        Refused("LoadGraphImageFile memory",
                [] { return LoadGraphImageFile(nullptr, nullptr, 10, 1, &image, 0); }),
        Refused("LoadGraphImageFile result",
                [] { return LoadGraphImageFile("pic.bmp", nullptr, 0, 0, nullptr, 0); }),
        Refused("LoadGraphImageFromStream",
                [] { return LoadGraphImageFromStream(nullptr, &image); }),
        Refused("LoadGraphImageFromStream image",
                [] {
                    // The stream carries a full set of the library's own memory functions, so the
                    // null image is what gets refused.
                    StreamData stream{*GetMemoryStreamFunctions(), 0};
                    return LoadGraphImageFromStream(&stream, nullptr);
                }),
        Refused("LoadGraphImageFromStream functions",
                [] {
                    // Here no pointer argument is null; the null ones are inside, as the braces
                    // set every function in the stream to null.
                    StreamData stream{};
                    return LoadGraphImageFromStream(&stream, &image);
                }),
        {"CreateFontToHandle",
         [] { return CreateFontToHandle(nullptr, 16, -1, -1, -1, -1, 0, -1, -1) >= 0 ? 1 : -1; },
         {},
         1,
         false},
        {"GetFontStateToHandle",
         [] { return GetFontStateToHandle(nullptr, nullptr, nullptr, GetDefaultFontHandle()); },
         {},
         0,
         false},
        {"SetFontLostFlag",
         [] { return SetFontLostFlag(GetDefaultFontHandle(), nullptr); },
         {},
         0,
         false},
        {"SetDefaultFontSizeAndThickness",
         [] { return SetDefaultFontSizeAndThickness(nullptr, 16, 6); },
         {},
         0,
         false},
        {"DrawTextAt", [] { return DrawTextAt(0, 0, nullptr, 0, 0); }, {}, 0, false},
        {"DrawTextToHandle",
         [] { return DrawTextToHandle(0, 0, nullptr, 0, GetDefaultFontHandle(), 0, 0); },
         {},
         0,
         false},
        {"MeasureTextWidth", [] { return MeasureTextWidth(nullptr); }, kFail, kFail, false},
        {"MeasureTextWidthToHandle",
         [] { return MeasureTextWidthToHandle(nullptr, GetDefaultFontHandle()); }, kFail, kFail,
         false},
        Refused("DrawTextFormat", [] { return DrawTextFormat(0, 0, 0, g_null_text); }),
        Refused("LoadSoftImageFile", [] { return LoadSoftImageFile(nullptr); }),
        {"GetSoftImagePixel",
         [] {
             // The image is made within the call, which is allowed because this row does not count
             // log lines. Before start-up the answer depends on whether a handle could be made, so
             // it is left open; after it, all four null outputs are accepted with 0.
             return GetSoftImagePixel(CreateSoftImage(2, 2), 0, 0, nullptr, nullptr, nullptr,
                                      nullptr);
         },
         {},
         0,
         false},
        {"GetSoftImageSize",
         [] { return GetSoftImageSize(CreateSoftImage(2, 2), nullptr, nullptr); },
         {},
         0,
         false},
        Refused("SaveSoftImageFile",
                [] { return SaveSoftImageFile(CreateSoftImage(2, 2), nullptr); }),
        Refused("SaveScreenPicture", [] { return SaveScreenPicture(0, 0, 4, 4, nullptr); }),
        Refused("LoadMaskFromPicture", [] { return LoadMaskFromPicture(nullptr); }),
        {"GetMaskSize",
         [] { return GetMaskSize(CreateMaskHandle(4, 4), nullptr, nullptr); },
         {},
         0,
         false},
        Refused("MakeIdentityMatrix", [] { return MakeIdentityMatrix(nullptr); }),
        {"MultiplyMatrix", [] { return MultiplyMatrix(nullptr, m, m); }, 0, 0, false},
        Refused("MultiplyMatrix a", [] { return MultiplyMatrix(out, nullptr, m); }),
        Refused("MultiplyMatrix b", [] { return MultiplyMatrix(out, m, nullptr); }),
        Refused("MakePerspectiveMatrix",
                [] { return MakePerspectiveMatrix(nullptr, 1, 1, 10, 1); }),
        Refused("MakeOrthoMatrix", [] { return MakeOrthoMatrix(nullptr, 1, 1, 10, 1); }),
        Refused("MakeTransposedMatrix", [] { return MakeTransposedMatrix(nullptr, m); }),
        Refused("MakeTransposedMatrix in", [] { return MakeTransposedMatrix(out, nullptr); }),
        Refused("MakeInverseMatrix", [] { return MakeInverseMatrix(nullptr, m); }),
        Refused("MakeInverseMatrix in", [] { return MakeInverseMatrix(out, nullptr); }),
        Refused("MakeViewportMatrix", [] { return MakeViewportMatrix(nullptr, 0, 0, 4, 4); }),
        Refused("MakeLookAtMatrix", [] { return MakeLookAtMatrix(nullptr, &v, &v, &v); }),
        Refused("MakeLookAtMatrix eye", [] { return MakeLookAtMatrix(out, nullptr, &v, &v); }),
        Refused("MakeLookAtMatrix target", [] { return MakeLookAtMatrix(out, &v, nullptr, &v); }),
        Refused("MakeLookAtMatrix up", [] { return MakeLookAtMatrix(out, &v, &v, nullptr); }),
        Refused("NormalizeVector", [] { return NormalizeVector(nullptr, &v); }),
        Refused("NormalizeVector in", [] { return NormalizeVector(&vout, nullptr); }),
        Refused("MakeNormalizedVector",
                [=] { return null_or_fail(MakeNormalizedVector(nullptr, 1, 0, 0)); }),
        // No room for -1 in a product: 0 and the line.
        {"DotVector", [] { return int64_t(DotVector(nullptr, &v)); }, 0, 0, true},
        {"DotVector b", [] { return int64_t(DotVector(&v, nullptr)); }, 0, 0, true},
        Refused("TransformPoint", [=] { return null_or_fail(TransformPoint(nullptr, &v, m)); }),
        Refused("TransformPoint v",
                [=] { return null_or_fail(TransformPoint(&vout, nullptr, m)); }),
        Refused("TransformPoint m",
                [=] { return null_or_fail(TransformPoint(&vout, &v, nullptr)); }),
        Refused("TransformVector", [] { return TransformVector(nullptr, &v, m); }),
        Refused("TransformVector v", [] { return TransformVector(&vout, nullptr, m); }),
        Refused("TransformVector m", [] { return TransformVector(&vout, &v, nullptr); }),
        Refused("TransformDirection",
                [=] { return null_or_fail(TransformDirection(nullptr, &v, m)); }),
        Refused("TransformDirection v",
                [=] { return null_or_fail(TransformDirection(&vout, nullptr, m)); }),
        Refused("TransformDirection m",
                [=] { return null_or_fail(TransformDirection(&vout, &v, nullptr)); }),
        Refused("SetWorldTransform", [] { return SetWorldTransform(nullptr); }),
        Refused("SetViewMatrix", [] { return SetViewMatrix(nullptr); }),
        Refused("SetProjectionMatrix", [] { return SetProjectionMatrix(nullptr); }),
        Refused("SetCameraProjectionMatrix", [] { return SetCameraProjectionMatrix(nullptr); }),
        Refused("LoadSoundFile", [] { return LoadSoundFile(nullptr, 1, -1); }),
        Refused("CreateSoundFromMemoryImage",
                [] { return CreateSoundFromMemoryImage(nullptr, 100, 1, -1); }),
        Refused("PlaySoundFile", [] { return PlaySoundFile(nullptr, 1); }),
        Refused("GetSoundHandlePan", [] { return GetSoundHandlePan(-1, nullptr); }),
        Refused("LoadStreamSoundFile", [] { return LoadStreamSoundFile(nullptr, 0, -1, 0, -1); }),
        Refused("CreateStreamSoundFromMemory",
                [] { return CreateStreamSoundFromMemory(nullptr, 100, 0, -1, 0, -1); }),
        Refused("LoadMusicMem", [] { return LoadMusicMem(nullptr); }),
        Refused("LoadMusicFromMemory", [] { return LoadMusicFromMemory(nullptr, 10); }),
        Refused("PlayMusicFile", [] { return PlayMusicFile(nullptr, 1); }),
        Refused("OpenMovie", [] { return OpenMovie(nullptr, nullptr, nullptr, 0); }),
        {"OpenMovie size", [] { return OpenMovie("none.ogv", nullptr, nullptr, 0); }, kFail, kFail,
         false},
        {"SetMovieCallback", [] { return SetMovieCallback(-1, nullptr, 0); }, kFail, kFail, false},
    };
    // Returned by reference to the static table, so rows can be held by reference for the rest of
    // the run.
    return rows;
}

// Counts line ends over the whole log in the working directory. The file may hold lines from
// start-up or earlier tests, so only the difference between two counts means anything.
int LogLineCount() {
    const std::string log = doriz_test::ReadFileBytes("Log.txt");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

// The parameter is a row's index with a phase. Each pair gets a fresh fixture, so what a row makes
// or changes is not carried over in the fixture itself.
class NullPointer : public ::testing::TestWithParam<std::tuple<int, Phase>> {
  protected:
    // The host is reset and given its desktop before the library starts, so start-up sees the same
    // 1280 x 1024 screen each time whatever the test before did. The window mode is set before
    // start-up too. If start-up fails, the ASSERT ends SetUp and the test's body is not run.
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        host::ScriptedHost::Instance().SetDesktop(1280, 1024, 32);
        ChangeWindowMode(1);
        // Before start-up the log of an earlier run takes the lines.
        if (std::get<1>(GetParam()) == kBeforeStartUp)
            doriz_test::StartLogHere();
        else
            ASSERT_EQ(StartUpLibrary(), 0);
    }
    // Runs in both phases, so shutting down a library that was never started has to work as well.
    void TearDown() override { ShutDownLibrary(); }
};

// The order matters: make the handle, count lines, call once, count again. Say the log has 12
// lines and the maker fails with one: the first count is 13, the refused call adds its own, the
// second count is 14, and the difference is the 1 that is wanted.
TEST_P(NullPointer, IsAMeaningOrMinusOneWithALine) {
    const Row& row = Rows()[std::get<0>(GetParam())];
    const bool after = std::get<1>(GetParam()) == kAfterStartUp;
    // Empty for rows that need no handle, and calling an empty std::function would throw.
    if (row.make) row.make();
    const int lines = LogLineCount();
    // Called once only, with the result kept: a second call would log a second line.
    const int64_t result = row.call();
    const std::optional<int64_t> expected = after ? row.after : row.before;
    // A row with no answer for this phase still checks that the call returns without crashing.
    if (expected) {
        EXPECT_EQ(result, *expected);
    }
    // Checked in one direction: a row with logs false says nothing about lines, so a call that
    // logs there still passes.
    if (row.logs) {
        EXPECT_EQ(LogLineCount() - lines, 1);
    }
}

// GoogleTest takes only letters, digits and underscores in these names, hence the spaces become
// underscores: "MemStreamOpen empty" after start-up becomes MemStreamOpen_empty_AfterStartUp.
// Names must also be unique, so no two rows may have the same text in their first field.
std::string RowName(const ::testing::TestParamInfo<std::tuple<int, Phase>>& info) {
    std::string name = Rows()[std::get<0>(info.param)].function;
    for (char& c : name)
        if (c == ' ') c = '_';
    return name + (std::get<1>(info.param) == kAfterStartUp ? "_AfterStartUp" : "_BeforeStartUp");
}

// Pairs every row with both phases. Range leaves out its end, so the indexes run from 0 to the
// last row, and a new row is taken up without a change here.
INSTANTIATE_TEST_SUITE_P(Rows, NullPointer,
                         ::testing::Combine(::testing::Range(0, int(Rows().size())),
                                            ::testing::Values(kBeforeStartUp, kAfterStartUp)),
                         RowName);

// The table covers the header: a function that takes a pointer and has no row fails here.
TEST(NullPointerTable, HasARowForEveryFunctionThatTakesAPointer) {
    // Reads the header as text from the source tree, so the check follows the declarations
    // themselves and not a list kept by hand.
    std::ifstream f(std::string(DORIZ_SOURCE_DIR) + "/library/doriz.h");
    std::stringstream ss;
    ss << f.rdbuf();
    // Line comments go first, because brackets, stars and semicolons in their prose would
    // otherwise be taken for parts of declarations.
    const std::string header = std::regex_replace(ss.str(), std::regex("//[^\n]*"), "");
    // Each name is cut at its first space, so "ConvertToFullPath base" and "ConvertToFullPath out"
    // both count for ConvertToFullPath. With no space, find gives npos and the whole name is kept.
    std::set<std::string> rows;
    for (const Row& row : Rows())
        rows.insert(std::string(row.function).substr(0, std::string(row.function).find(' ')));
    // Group 1 is the name and group 2 the parameters, up to the last closing bracket before the
    // semicolon, so a bracketed function pointer among them stays inside. Braces are shut out,
    // which keeps the match from running across bodies or struct definitions.
    const std::regex declaration(R"((\w+)\(([^;{}]*)\)[^;{}]*;)");
    int functions = 0;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
         it != std::sregex_iterator(); ++it) {
        // Only the parameters are searched, so a function that merely returns a pointer needs no
        // row.
        const std::string parameters = (*it)[2];
        // A parameter written as an array, such as one with [16], is a pointer to the callee and
        // counts as one.
        if (parameters.find('*') == std::string::npos && parameters.find('[') == std::string::npos)
            continue;
        // Counted before the exceptions below, so the two that end the process are part of the
        // total.
        ++functions;
        const std::string name = (*it)[1];
        // A call to either would end the test program along with the row, so they are tried in
        // child processes in the death test below.
        if (name == "FatalErrorExit" || name == "FatalErrorExitFormat") continue;
        // One row with the name satisfies this, however many pointers the function takes; the rows
        // for its other parameters have to be added with care by hand.
        EXPECT_TRUE(rows.count(name)) << name;
    }
    // Without this, a header that could not be opened, or a pattern that matched nothing, would
    // leave the loop with nothing to check and the test would pass.
    EXPECT_GT(functions, 90);
}

// They end the process either way: with a null text, as with any other.
TEST(NullPointerDeath, FatalErrorExitEndsTheProcessCleanly) {
    // In this style the child starts the test program afresh and runs only this test up to the
    // statement, instead of going on from a fork of a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call runs in a child process, so this test lives on to check the exit code and make the
    // second call. A crash on the null would end the child by a signal or another code and fail
    // here.
    EXPECT_EXIT(FatalErrorExit(nullptr), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(FatalErrorExitFormat(g_null_text), ::testing::ExitedWithCode(255), "");
}

}  // namespace
