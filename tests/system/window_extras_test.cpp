// The window extras on the scripted host: cursor, mouse position, clicks, clipboard, the menu
// table, the tool bar, dropped files and the layered-window picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/pictures/graph_image.h"
#include "library/frame/frame.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/window_extras.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/files/path_map.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/win32.h"
#include "tests/system/windowed_library.h"

namespace {

// Each test drives the library against a scripted host: it pushes host events or sets g_System
// fields directly, then calls the library and checks what it returned, what it stored and what the
// host shows. Events take effect when Pump runs, so the state they change is read only after it.
// The fixture adds one helper for the cursor count, which is read around calls that should leave
// it alone. Tests that plant a scale, a menu or a tool bar in g_System take it out again
// themselves, and those that destroy such a handle clear the field first.
class WindowExtrasTest : public WindowedLibraryTest {
  protected:
    // The cursor's display count, read without changing it.
    static int CursorCount() {
        // ShowCursor returns the count after its change, so one step up and one down gives the
        // starting value: from -1 it goes to 0 and back, returning -1. The two calls must stay
        // paired.
        ShowCursor(TRUE);
        return ShowCursor(FALSE);
    }
};

TEST_F(WindowExtrasTest, HidingTwiceTouchesTheCursorOnceAndMinusOneAppliesAgain) {
    ASSERT_EQ(SetMouseCursorVisible(0), 0);
    EXPECT_FALSE(Host().CursorVisible());
    const int hidden = CursorCount();
    // This raises the count behind the library's back, so the stored setting and the real cursor
    // now disagree.
    ShowCursor(TRUE);  // someone else shows it
    ASSERT_EQ(SetMouseCursorVisible(0), 0);
    EXPECT_EQ(CursorCount(), hidden + 1);  // unchanged: the state already said hidden
    // Unlike 0, -1 does not stop at the stored state: it brings the count below 0 again.
    ASSERT_EQ(SetMouseCursorVisible(-1), 0);
    EXPECT_LT(CursorCount(), 0);
    EXPECT_FALSE(Host().CursorVisible());
    ASSERT_EQ(SetMouseCursorVisible(1), 0);
    EXPECT_TRUE(Host().CursorVisible());
}

// In full screen every pass of the pump applies the cursor setting again and every mouse
// message hides a hidden cursor again: a count already on the right side of 0 stays where it
// is, so showing or hiding it later takes a single call.
TEST_F(WindowExtrasTest, CursorCountStaysPutOverManyPumpsInFullScreen) {
    ASSERT_EQ(ChangeWindowMode(0), 0);
    // The last 0 checks that hiding still takes one step after a show that was pumped 500 times.
    for (int shown : {0, 1, 0}) {
        SCOPED_TRACE(shown);
        ASSERT_EQ(SetMouseCursorVisible(shown), 0);
        EXPECT_EQ(CursorCount(), shown ? 0 : -1);
        for (int i = 0; i < 500; ++i) {
            // The x runs from 100 to 106 and round again, so no two moves in a row have the same
            // position.
            Host().PushEvent({host::EventType::MouseMove, HostId(), 0, 100 + i % 7, 200});
            Pump();
        }
        // A single extra step per pass would leave the count about 500 away from 0 here.
        EXPECT_EQ(CursorCount(), shown ? 0 : -1);
        EXPECT_EQ(Host().CursorVisible(), shown == 1);
    }
}

TEST_F(WindowExtrasTest, MousePositionInScreenPixelsFollowsTheScale) {
    g_System.window_scale_x = g_System.window_scale_y = 2.0;
    SetCursorPos(g_System.client_rect.left + 101, g_System.client_rect.top + 41);
    int x = 0, y = 0;
    GetMousePosition(&x, &y);
    // 101 / 2 is 50.5 and 41 / 2 is 20.5; both lose their fraction.
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 20);
    SetCursorPos(g_System.client_rect.left - 3, g_System.client_rect.top);
    GetMousePosition(&x, nullptr);
    // -3 / 2 is -1.5, which rounding down would turn into -2.
    EXPECT_EQ(x, -1);  // truncated towards zero
    g_System.window_scale_x = g_System.window_scale_y = 1.0;

    // A window the user moved: the position follows it.
    Host().MoveWindowByUser(HostId(), 333, 222);
    // The stored client rectangle changes while pumping, so the position is right only after this
    // pass.
    Pump();
    EXPECT_EQ(g_System.client_rect.left, 333);
    // The event's position counts from the client area's corner, so 17, 9 comes back unchanged
    // although the window sits at 333, 222.
    Host().PushEvent({host::EventType::MouseMove, HostId(), 0, 17, 9});
    Pump();
    GetMousePosition(&x, &y);
    EXPECT_EQ(x, 17);
    EXPECT_EQ(y, 9);
}

TEST_F(WindowExtrasTest, OnlyTheFirst32ClicksAreLogged) {
    // One click more than the log holds. The position carries the index, so an entry tells which
    // click it came from.
    for (int i = 0; i < 33; ++i) {
        Host().PushEvent({host::EventType::MouseMove, HostId(), 0, i, 2 * i});
        // The host's button 3 is logged as 2 and its button 1 as 1.
        Host().PushEvent({host::EventType::MouseDown, HostId(), 0, i, 2 * i, i == 0 ? 3 : 1});
        Host().PushEvent({host::EventType::MouseUp, HostId(), 0, i, 2 * i, i == 0 ? 3 : 1});
        Pump();
    }
    EXPECT_EQ(g_System.click_count, 32);
    EXPECT_EQ(g_System.click_log[0].button, 2);  // the right button
    EXPECT_EQ(g_System.click_log[31].button, 1);
    // The 33rd click is dropped and does not replace the last entry, which would then read 32, 64.
    EXPECT_EQ(g_System.click_log[31].x, 31);
    EXPECT_EQ(g_System.click_log[31].y, 62);
}

TEST_F(WindowExtrasTest, ClipboardTextInCp932) {
    EXPECT_EQ(GetClipboardText(nullptr), -1);  // empty
    // Five characters of two bytes each make 10 bytes in CP932; the terminator and the extra byte
    // bring the size asked for below to 12.
    ASSERT_EQ(SetClipboardText("ルヴェナ～"), 0);
    EXPECT_EQ(Host().ClipboardText(), reinterpret_cast<const char*>(u8"ルヴェナ～"));
    // The clipboard's block holds the text and its terminator; one byte more is asked for.
    EXPECT_EQ(GetClipboardText(nullptr), 12);
    Host().SetClipboardText(reinterpret_cast<const char*>(u8"ゾルメキ"));
    char text[32];
    ASSERT_EQ(GetClipboardText(text), 0);
    EXPECT_STREQ(text, "ゾルメキ");
    // A clipboard someone else holds open cannot be read or set.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardText(text), -1);
    // Setting returns 0 even here, so only the host's text shows that nothing was written.
    EXPECT_EQ(SetClipboardText("x"), 0);
    CloseClipboard();
    EXPECT_EQ(Host().ClipboardText(), reinterpret_cast<const char*>(u8"ゾルメキ"));
    // What CP932 lacks comes as "?", as the header says; a paste leaves it out instead.
    Host().SetClipboardText(reinterpret_cast<const char*>(u8"a😀b"));
    // The emoji becomes a single "?", so three characters, the terminator and the extra byte make
    // 5.
    EXPECT_EQ(GetClipboardText(nullptr), 5);
    ASSERT_EQ(GetClipboardText(text), 0);
    EXPECT_STREQ(text, "a?b");
}

TEST_F(WindowExtrasTest, MenuTableWalksSubMenusDepthFirst) {
    HMENU bar = CreateMenu(), sub = CreatePopupMenu();
    AppendMenuA(sub, MF_STRING, 301, "Sub A");
    AppendMenuA(sub, MF_STRING, 302, "Sub B");
    AppendMenuA(sub, MF_STRING, 303, "Sub C");
    // Ten items: two separators and one sub-menu among them.
    const char* names[] = {"One",  nullptr, "Two",  "Sub", "Three",
                           "Four", nullptr, "Five", "Six", "Seven"};
    for (int i = 0; i < 10; ++i) {
        // A null name stands for a separator. Identifiers follow the position, so "Two" gets 102.
        if (names[i] == nullptr)
            AppendMenuA(bar, MF_SEPARATOR, 0, nullptr);
        else if (i == 3)
            AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), names[i]);
        else
            AppendMenuA(bar, MF_STRING, 100 + i, names[i]);
    }
    ASSERT_EQ(BuildMenuItemTable(bar), 0);
    // Ten items less two separators, plus the three inside the sub-menu.
    ASSERT_EQ(g_System.menu_item_count, 11);
    std::vector<std::string> order;
    for (int i = 0; i < g_System.menu_item_count; ++i) order.push_back(g_System.menu_items[i].name);
    EXPECT_EQ(order, (std::vector<std::string>{"One", "Two", "Sub", "Sub A", "Sub B", "Sub C",
                                               "Three", "Four", "Five", "Six", "Seven"}));
    EXPECT_EQ(g_System.menu_items[4].menu, sub);
    // "Sub B" is entry 4 of the table, but its menu and position are those within the sub-menu.
    EXPECT_EQ(g_System.menu_items[4].position, 1);
    // "Three" is at position 4 of the bar because separators count there, though they get no table
    // entry.
    EXPECT_EQ(g_System.menu_items[6].position, 4);

    char name[128];
    // The table is already built, yet the lookup fails until g_System.menu is set.
    EXPECT_EQ(GetMenuItemNameById(302, name), -1);  // no menu is set
    g_System.menu = bar;
    ASSERT_EQ(GetMenuItemNameById(302, name), 0);
    EXPECT_STREQ(name, "Sub B");
    EXPECT_EQ(GetMenuItemNameById(999, name), -1);
    EXPECT_EQ(BuildMenuItemTable(nullptr), -1);
    g_System.menu = nullptr;
    g_System.menu_item_count = 0;
    // Destroying the bar also destroys the sub-menu attached to it.
    DestroyMenu(bar);
}

TEST_F(WindowExtrasTest, ToolBarButtonsAndHeight) {
    EXPECT_EQ(GetToolBarHeight(), 0);
    EXPECT_EQ(FindToolBarButton(0x500), -1);
    EXPECT_EQ(DeleteAllToolBarButtons(), -1);
    HWND bar = CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 640, 28, g_System.main_window,
                               nullptr, nullptr, nullptr);
    // Where no "Static" class exists yet, the test registers a plain one and tries again.
    if (bar == nullptr) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "Static";
        RegisterClassA(&wc);
        bar = CreateWindowExA(0, "Static", "", WS_CHILD, 0, 0, 640, 28, g_System.main_window,
                              nullptr, nullptr, nullptr);
    }
    ASSERT_NE(bar, nullptr);
    g_System.tool_bar_present = 1;
    g_System.tool_bar_window = bar;
    g_System.tool_bar_button_count = 3;
    g_System.tool_bar_buttons[0] = {0x500, 0, 3, 0, 0};  // a separator never matches
    g_System.tool_bar_buttons[1] = {0x500, 0, 0, 0, 0};
    g_System.tool_bar_buttons[2] = {0x501, 0, 0, 0, 0};
    EXPECT_EQ(GetToolBarHeight(), 28);
    // The result is the index in the button list, not the identifier.
    EXPECT_EQ(FindToolBarButton(0x500), 1);
    EXPECT_EQ(FindToolBarButton(0x502), -1);
    // The mouse position starts below the tool bar.
    SetCursorPos(g_System.client_rect.left + 5, g_System.client_rect.top + 30);
    int x, y;
    GetMousePosition(&x, &y);
    // 30 pixels below the client area's top, less the bar's 28.
    EXPECT_EQ(y, 2);
    EXPECT_EQ(DeleteAllToolBarButtons(), 0);
    EXPECT_EQ(g_System.tool_bar_button_count, 0);
    g_System.tool_bar_present = 0;
    g_System.tool_bar_window = nullptr;
    DestroyWindow(bar);
}

TEST_F(WindowExtrasTest, DroppedFilesArriveAsZPathsAndAreFreedAtShutDown) {
    const std::string dir = std::filesystem::current_path().string();
    host::Event drop{host::EventType::DropFile, HostId()};
    drop.text = dir + "/" + reinterpret_cast<const char*>(u8"ゲーム.dat");
    Host().PushEvent(drop);
    Pump();
    ASSERT_EQ(g_System.dropped_file_count, 1);
    EXPECT_EQ(std::string(g_System.dropped_files[0]), win32::ToWindowsPath(dir) + "\\ゲーム.dat");

    // A full list takes nothing more.
    const int live = CountLiveBlocks();
    g_System.dropped_file_count = 1000;
    Host().PushEvent(drop);
    Pump();
    EXPECT_EQ(g_System.dropped_file_count, 1000);
    EXPECT_EQ(CountLiveBlocks(), live);
    // Only slot 0 was really filled, so the true count must be back before shut-down releases the
    // list.
    g_System.dropped_file_count = 1;
    ShutDownLibrary();
    EXPECT_EQ(g_System.dropped_file_count, 0);
    EXPECT_EQ(g_System.dropped_files[0], nullptr);
    EXPECT_EQ(CountLiveBlocks(), 0);
}

TEST_F(WindowExtrasTest, DesktopCompositionIsSwitchedOnlyOnChange) {
    EXPECT_EQ(g_System.composition_disabled, 0);
    SetDesktopComposition(0);
    // The flag is the inverse of the argument: 0 turns composition off and sets it to 1.
    EXPECT_EQ(g_System.composition_disabled, 1);
    SetDesktopComposition(0);
    EXPECT_EQ(g_System.composition_disabled, 1);
    SetDesktopComposition(1);
    EXPECT_EQ(g_System.composition_disabled, 0);
}

// The layered window is never made in this system: the test makes the main window one.
TEST_F(WindowExtrasTest, LayeredPictureKeysOutTheTransparentColourOrPremultiplies) {
    SetWindowLongA(g_System.main_window, GWL_EXSTYLE, WS_EX_LAYERED);
    g_DrawState.transparent_color = 0x00FF00FF;
    GraphImage image{};
    ASSERT_EQ(AllocXRGB8GraphImage(2, 1, &image), 0);
    auto* px = static_cast<uint32_t*>(image.pixels);
    px[0] = 0x00FF00FF;
    px[1] = 0x00123456;
    UpdateLayeredWindowImage(&image, 0, nullptr);
    win32::LayeredImage shown;
    ASSERT_TRUE(win32::LayeredWindowImageOf(g_System.main_window, &shown));
    // The picture has caption_height rows above the image, so the image's first pixel comes after
    // that many rows of 2 pixels.
    const size_t caption = static_cast<size_t>(g_System.caption_height) * 2;
    ASSERT_EQ(shown.size.cx, 2);
    ASSERT_EQ(shown.size.cy, 1 + g_System.caption_height);
    EXPECT_EQ(shown.flags, ULW_ALPHA);
    // The pixel equal to the transparent colour becomes 0 throughout; the other one gets full
    // alpha.
    EXPECT_EQ(shown.pixels[caption + 0], 0u);
    EXPECT_EQ(shown.pixels[caption + 1], 0xFF123456u);
    FreeGraphImage(&image);

    ASSERT_EQ(AllocARGB8GraphImage(3, 1, &image), 0);
    px = static_cast<uint32_t*>(image.pixels);
    px[0] = 0x80FF8040;
    px[1] = 0x00FFFFFF;
    px[2] = 0xFF102030;
    UpdateLayeredWindowImage(&image, 1, nullptr);
    ASSERT_TRUE(win32::LayeredWindowImageOf(g_System.main_window, &shown));
    const size_t start = static_cast<size_t>(g_System.caption_height) * 3;
    // With alpha 128, FF gives 127 (7F), 80 gives 64 (40) and 40 gives 32 (20).
    EXPECT_EQ(shown.pixels[start + 0], 0x807F4020u);  // each channel times alpha / 256
    EXPECT_EQ(shown.pixels[start + 1], 0u);
    // An opaque pixel must pass unchanged; multiplying by 255 / 256 would turn 10 into 0F.
    EXPECT_EQ(shown.pixels[start + 2], 0xFF102030u);
    EXPECT_EQ(shown.blend.AlphaFormat, 1);
    FreeGraphImage(&image);

    // A caller's DC holds the whole screen's picture: the size handed on is the screen's.
    int width, height;
    GetScreenSizeOrDefault(&width, &height);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    // The negative height puts the top row first, so the last element is the bottom right pixel.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    // This mark reaches the end of the shown picture only if the full width and height are handed
    // on.
    static_cast<uint32_t*>(bits)[width * height - 1] = 0xFF445566u;
    HGDIOBJ old = SelectObject(memory, dib);
    // The image is 2 by 1 on purpose: neither its size nor the caption rows may show in the
    // result.
    ASSERT_EQ(AllocXRGB8GraphImage(2, 1, &image), 0);
    UpdateLayeredWindowImage(&image, 0, memory);
    ASSERT_TRUE(win32::LayeredWindowImageOf(g_System.main_window, &shown));
    EXPECT_EQ(shown.size.cx, width);
    EXPECT_EQ(shown.size.cy, height);
    EXPECT_EQ(shown.pixels.back(), 0xFF445566u);
    FreeGraphImage(&image);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

}  // namespace
