// The calls added beyond the library's first set, before start-up and after shut-down: a call
// that can do nothing says so (-1 and one line: the debugger output before the log exists, the
// log after shut-down) instead of answering success; a getter gives the setting it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"

namespace {

// One table of named calls runs twice, once with the library not yet started and once after
// ShutDownLibrary, and each entry must return -1 and write exactly one line. The first test counts
// that line in captured stderr, the second in Log.txt. Both then read the two getters, which give
// 255 and 0xFFFFFFFF without the library.
struct Call {
    const char* name;
    std::function<int()> call;
};

// The negative radius has its own entry because it must be refused just as the valid shapes are,
// with -1 and a single line.
const Call kRefused[] = {
    {"DrawCircleAt", [] { return DrawCircleAt(10, 10, 5, 0xFFFFFF, 1); }},
    {"DrawCircleAt outline", [] { return DrawCircleAt(10, 10, 5, 0xFFFFFF, 0); }},
    {"DrawCircleAt negative", [] { return DrawCircleAt(10, 10, -5, 0xFFFFFF, 1); }},
    {"DrawEllipseAt", [] { return DrawEllipseAt(10, 10, 5, 3, 0xFFFFFF, 1); }},
    {"DrawEllipseAt outline", [] { return DrawEllipseAt(10, 10, 5, 3, 0xFFFFFF, 0); }},
    {"DrawTriangleAt", [] { return DrawTriangleAt(0, 0, 10, 0, 0, 10, 0xFFFFFF, 1); }},
    {"DrawTriangleAt outline", [] { return DrawTriangleAt(0, 0, 10, 0, 0, 10, 0xFFFFFF, 0); }},
    {"DrawPointAt", [] { return DrawPointAt(3, 4, 0xFFFFFF); }},
    {"DrawTextFormat", [] { return DrawTextFormat(0, 0, 0xFFFFFF, "%d", 5); }},
    {"SetMusicVolume", [] { return SetMusicVolume(100); }},
};

int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// A missing file counts as no lines, so a count can be taken at any time and compared with a later
// one.
int LogLines() {
    std::FILE* f = std::fopen("Log.txt", "rb");
    if (!f) return 0;
    int n = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
    std::fclose(f);
    return n;
}

TEST(WithoutTheLibrary, NewCallsBeforeStartUpAnswerMinusOneWithALine) {
    // The variable stays set for the loop only, so later tests in this process do not inherit it.
    setenv("DORIZ_DEBUG_OUTPUT", "1", 1);
    for (const Call& c : kRefused) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        const int result = c.call();
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Lines(said), 1) << said;
    }
    unsetenv("DORIZ_DEBUG_OUTPUT");
    EXPECT_EQ(GetMusicVolume(), 255);
    EXPECT_EQ(ReadScreenPixel(0, 0), 0xFFFFFFFFu);
}

TEST(WithoutTheLibrary, NewCallsAfterShutDownAnswerMinusOneWithALogLine) {
    host::ScriptedHost::Instance().Reset();
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    // The value 40 differs from 255, so the getter's answer after shut-down shows that the setting
    // went back.
    ASSERT_EQ(SetMusicVolume(40), 0);
    ASSERT_EQ(GetMusicVolume(), 40);
    ASSERT_EQ(DrawCircleAt(10, 10, 5, 0xFFFFFF, 1), 0);
    ShutDownLibrary();
    for (const Call& c : kRefused) {
        SCOPED_TRACE(c.name);
        // The log grows with each refused call, so every entry is measured from the count just
        // before it.
        const int before = LogLines();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(LogLines(), before + 1);
    }
    EXPECT_EQ(GetMusicVolume(), 255);
    EXPECT_EQ(ReadScreenPixel(0, 0), 0xFFFFFFFFu);
}

}  // namespace
