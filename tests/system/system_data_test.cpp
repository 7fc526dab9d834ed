/*
 * Checks that clearing the system data zeroes run-time flags such as quit while the window title,
 * window mode and even a held API lock's depth keep their values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "library/system/system_data.h"

TEST(SystemData, ClearKeepsSettingsAndZeroesRunTimeState) {
    std::strcpy(g_System.window_text, "title");
    g_System.window_mode = 1;
    g_System.quit = 1;
    g_System.active = 1;
    g_System.api_lock.depth = 3;
    ClearSystemDataKeepingSettings();
    EXPECT_STREQ(g_System.window_text, "title");
    EXPECT_EQ(g_System.window_mode, 1);
    EXPECT_EQ(g_System.api_lock.depth, 3);
    EXPECT_EQ(g_System.quit, 0);
    EXPECT_EQ(g_System.active, 0);
}
