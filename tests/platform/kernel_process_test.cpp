// Debugger output and the process exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/win32/kernel/kernel.h"

namespace {

TEST(KernelProcess, DebugOutputIsSilentUnlessAskedFor) {
    struct Case {
        const char* env;  // null: unset
        bool shown;
    } cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("DORIZ_DEBUG_OUTPUT", c.env, 1);
        else
            unsetenv("DORIZ_DEBUG_OUTPUT");
        testing::internal::CaptureStderr();
        OutputDebugStringA("12.50MB\n");
        OutputDebugStringA(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown ? "12.50MB\n" : "");
    }
    unsetenv("DORIZ_DEBUG_OUTPUT");
}

TEST(KernelProcessDeathTest, ExitProcessFlushesAndEndsWithItsCode) {
    // The child is forked, so it writes into this test's working directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            std::FILE* f = std::fopen("exit.txt", "w");
            std::fputs("buffered", f);  // still in the stream's buffer
            ExitProcess(static_cast<UINT>(-1));
        },
        testing::ExitedWithCode(255), "");
    std::ifstream in("exit.txt");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "buffered");
}

}  // namespace
