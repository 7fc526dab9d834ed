// Text input, the clipboard, dropped files, window moves, menus, layered windows and the IME
// context of the user stand-in, on the scripted host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/scripted_host.h"
#include "platform/win32/files/path_map.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/win32.h"

namespace {

class UserExtrasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Host().Reset();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "ExtrasClass";
        // The result is not checked, because an earlier test may have left the class registered;
        // the window made next shows whether the class is usable.
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "ExtrasClass", "t", WS_POPUP | WS_VISIBLE, 100, 50, 640, 480,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        Drain();
    }
    void TearDown() override {
        DestroyWindow(window_);
        WINNLSEnableIME(nullptr, FALSE);
    }
    static host::ScriptedHost& Host() { return host::ScriptedHost::Instance(); }
    // Host events name their window by the host's id, not by its HWND.
    int HostId() const { return win32::HostWindowOf(window_); }
    // WM_PAINT keeps coming while a part of the window is invalid, so it is dispatched for
    // DefWindowProcA to validate that part. Merely removing it would keep the loop from ending.
    static std::vector<MSG> Drain() {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_PAINT)
                DispatchMessageA(&m);
            else
                out.push_back(m);
        }
        return out;
    }
    // The characters a key press gives after TranslateMessage.
    std::string Typed(std::vector<int> scancodes_down) {
        // Keys go down in the given order and up in reverse, so one listed first is held over the
        // rest: {224, 6} is Ctrl down, C down, C up, Ctrl up.
        for (int sc : scancodes_down) Host().PushEvent({host::EventType::KeyDown, HostId(), sc});
        for (auto it = scancodes_down.rbegin(); it != scancodes_down.rend(); ++it)
            Host().PushEvent({host::EventType::KeyUp, HostId(), *it});
        std::string chars;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            // TranslateMessage posts the character for a key-down that has already left the queue,
            // so it turns up on a later round of this same loop.
            if (m.message == WM_CHAR) chars += static_cast<char>(m.wParam);
            TranslateMessage(&m);
        }
        return chars;
    }
    HWND window_ = nullptr;
};

// Key positions as the host numbers them, not virtual-key codes or characters.
constexpr int kLeftControl = 224, kC = 6, kX = 27, kV = 25, kA = 4, kReturn = 40;

// A character CP932 lacks (é) comes as its code point alone, and each byte that is no UTF-8
// (a stray byte, an encoded surrogate) as U+FFFD.
TEST_F(UserExtrasTest, TypedTextArrivesAsCp932BytesOneMessageEach) {
    host::Event text{host::EventType::TextInput, HostId()};
    // The literal adds four bytes: FF, then ED A0 80, which would decode to the surrogate U+D800.
    // Each is rejected by itself, which is why the expected list ends in four U+FFFD.
    text.text = reinterpret_cast<const char*>(u8"aあé～") + std::string("\xFF\xED\xA0\x80");
    Host().PushEvent(text);
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const MSG& m : Drain()) {
        EXPECT_EQ(m.hwnd, window_);
        got.emplace_back(m.message, m.wParam);
    }
    // Double-byte characters are split with the lead byte first: あ is 82 A0 and ～ is 81 60. The
    // trail byte 0x60 must stay a plain WM_CHAR right behind its lead, or a program joining the
    // two would lose the character.
    const std::vector<std::pair<UINT, WPARAM>> want = {
        {WM_CHAR, 'a'},       {WM_CHAR, 0x82},     {WM_CHAR, 0xA0},      {WM_UNICHAR, 0xE9},
        {WM_CHAR, 0x81},      {WM_CHAR, 0x60},     {WM_UNICHAR, 0xFFFD}, {WM_UNICHAR, 0xFFFD},
        {WM_UNICHAR, 0xFFFD}, {WM_UNICHAR, 0xFFFD}};
    EXPECT_EQ(got, want);
}

TEST_F(UserExtrasTest, WithTheImeOnKeysGiveOnlyControlCharacters) {
    EXPECT_EQ(Typed({kA}), "a");
    // The call returns the previous state, so switching on gives FALSE here and switching off
    // below gives TRUE.
    EXPECT_EQ(WINNLSEnableIME(window_, TRUE), FALSE);
    EXPECT_TRUE(Host().TextInputOn());
    EXPECT_EQ(Typed({kA}), "");  // the host's text input brings it
    // Control characters are no text an input method would bring, so they must still come from the
    // keys. Ctrl with a letter gives its place in the alphabet: C is 3, X is 24 and V is 22.
    EXPECT_EQ(Typed({kReturn}), "\r");
    EXPECT_EQ(Typed({kLeftControl, kC}) + Typed({kLeftControl, kX}) + Typed({kLeftControl, kV}),
              "\x03\x18\x16");
    EXPECT_EQ(WINNLSEnableIME(window_, FALSE), TRUE);
    EXPECT_FALSE(Host().TextInputOn());
    EXPECT_EQ(Typed({kLeftControl, kC}), "\x03");
}

TEST_F(UserExtrasTest, ClipboardIsTheHostsInCp932) {
    ASSERT_TRUE(OpenClipboard(window_));
    EXPECT_FALSE(OpenClipboard(window_));  // one opener at a time
    // Nothing has been put on the host's clipboard since Reset, so even the opener gets no handle.
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    ASSERT_TRUE(EmptyClipboard());
    // The plain literal holds CP932 bytes and the u8 one below UTF-8, so comparing them checks a
    // conversion and not a mere copy.
    const char cp932[] = "カナ漢字";
    // The size includes the terminating NUL, by which CF_TEXT marks its end. Once SetClipboardData
    // succeeds the block belongs to the clipboard, so the test does not free it.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, sizeof cp932);
    std::memcpy(GlobalLock(block), cp932, sizeof cp932);
    GlobalUnlock(block);
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
    EXPECT_EQ(Host().ClipboardText(), reinterpret_cast<const char*>(u8"カナ漢字"));
    EXPECT_TRUE(CloseClipboard());

    Host().SetClipboardText(reinterpret_cast<const char*>(u8"ゾルメキ x"));
    // Asking for a format needs no open clipboard.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(OpenClipboard(window_));
    // The handle stays the clipboard's, so it is locked and unlocked but not freed.
    HANDLE data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), "ゾルメキ x");
    GlobalUnlock(data);
    EXPECT_EQ(GetClipboardData(2), nullptr);  // no bitmaps
    CloseClipboard();
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // closed
}

TEST_F(UserExtrasTest, DroppedFileComesAsItsZPath) {
    const std::string dir = std::filesystem::current_path().string();
    host::Event drop{host::EventType::DropFile, HostId()};
    drop.text = dir + "/" + reinterpret_cast<const char*>(u8"セーブ.dat");
    Host().PushEvent(drop);
    drop.text = dir + "/caf\xC3\xA9.txt";  // no CP932 form: not handed over
    Host().PushEvent(drop);
    std::vector<MSG> got = Drain();
    // Two drops were pushed, so a single message means the second was left out whole and not
    // passed on under a substituted name.
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].message, WM_DROPFILES);
    // The handle in wParam is the receiver's to release, which DragFinish does below.
    HDROP files = reinterpret_cast<HDROP>(got[0].wParam);
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    ASSERT_EQ(DragQueryFileA(files, 0xFFFFFFFF, nullptr, 0), 1u);
    const std::string want = win32::ToWindowsPath(dir) + "\\セーブ.dat";
    EXPECT_EQ(want.substr(0, 3), "Z:\\");
    // Without a buffer the call gives the length it would need, in CP932 bytes and without the
    // terminator: セーブ counts as six.
    ASSERT_EQ(DragQueryFileA(files, 0, nullptr, 0), want.size());
    char name[MAX_PATH];
    EXPECT_EQ(DragQueryFileA(files, 0, name, sizeof name), want.size());
    EXPECT_EQ(std::string(name), want);
    // Four bytes hold three characters and the NUL, and the result is the number copied, not the
    // full length.
    EXPECT_EQ(DragQueryFileA(files, 0, name, 4), 3u);  // cut to fit, terminated
    EXPECT_STREQ(name, "Z:\\");
    EXPECT_EQ(DragQueryFileA(files, 1, name, sizeof name), 0u);
    DragFinish(files);
    EXPECT_EQ(DragQueryFileA(files, 0xFFFFFFFF, nullptr, 0), 0u);  // gone
}

TEST_F(UserExtrasTest, UserMoveShiftsTheWindowAndSendsWmMove) {
    RECT before;
    GetWindowRect(window_, &before);
    // A plain popup has no frame, so its client origin is its corner. Going from 100,50 to 300,200
    // gives the differences of 200 and 150 checked below.
    Host().MoveWindowByUser(HostId(), 300, 200);
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOVE);
    EXPECT_EQ(LOWORD(got[0].lParam), 300);
    EXPECT_EQ(HIWORD(got[0].lParam), 200);
    RECT after;
    GetWindowRect(window_, &after);
    EXPECT_EQ(after.left - before.left, 200);
    EXPECT_EQ(after.top - before.top, 150);
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    EXPECT_EQ(origin.x, 300);
    EXPECT_EQ(origin.y, 200);
    Host().PushEvent({host::EventType::MouseMove, HostId(), 0, 5, 6});
    Drain();
    POINT cursor;
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, 305);
    EXPECT_EQ(cursor.y, 206);
}

TEST_F(UserExtrasTest, MenusLiveInMemory) {
    HMENU bar = CreateMenu(), sub = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuA(sub, MF_STRING, 201, "内側"));
    ASSERT_TRUE(AppendMenuA(bar, MF_STRING | MF_GRAYED, 101, "File"));
    ASSERT_TRUE(AppendMenuA(bar, MF_SEPARATOR, 0, nullptr));
    // From here the sub-menu belongs to the bar, so only the bar is destroyed at the end.
    ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "Sub"));
    // 12345 is no menu handle. The refused call must add nothing, so the count below stays at 3.
    EXPECT_FALSE(AppendMenuA(bar, MF_POPUP, 12345, "bad sub-menu"));
    EXPECT_EQ(GetMenuItemCount(bar), 3);
    EXPECT_EQ(GetMenuItemCount(nullptr), -1);

    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE;
    // TRUE makes the second argument a position, counted from 0; with FALSE it is an item's id.
    ASSERT_TRUE(GetMenuItemInfoA(bar, 1, TRUE, &info));
    EXPECT_EQ(info.fType & MFT_SEPARATOR, MFT_SEPARATOR);
    char name[8];
    info = MENUITEMINFOA{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
    info.dwTypeData = name;
    info.cch = sizeof name;
    ASSERT_TRUE(GetMenuItemInfoA(bar, 0, TRUE, &info));
    EXPECT_STREQ(name, "File");
    EXPECT_EQ(info.wID, 101u);
    EXPECT_EQ(info.fState, MFS_GRAYED);
    EXPECT_EQ(info.hSubMenu, nullptr);
    // The call overwrites cch with the length of the text, so the buffer's size has to be set
    // again before each further call.
    info.cch = sizeof name;
    ASSERT_TRUE(GetMenuItemInfoA(bar, 201, FALSE, &info));  // by id, found in the sub-menu
    EXPECT_STREQ(name, "内側");
    info.cch = sizeof name;
    ASSERT_TRUE(GetMenuItemInfoA(bar, 2, TRUE, &info));
    EXPECT_EQ(info.hSubMenu, sub);
    EXPECT_FALSE(GetMenuItemInfoA(bar, 3, TRUE, &info));
    info.cbSize = 48;
    EXPECT_FALSE(GetMenuItemInfoA(bar, 0, TRUE, &info));  // not this platform's size

    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_EQ(GetMenuItemCount(sub), -1);  // destroyed with its menu
}

TEST_F(UserExtrasTest, LayeredWindowKeepsWhatItIsGiven) {
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    // The negative height makes the bitmap top-down, so the pixel at x,y has index y * 4 + x.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, -3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    auto* px = static_cast<uint32_t*>(bits);
    // Each pixel holds its own index under an alpha of 0x80, so a copied pixel tells where it came
    // from.
    for (int i = 0; i < 12; ++i) px[i] = 0x80000000u | static_cast<uint32_t>(i);
    HGDIOBJ old = SelectObject(memory, dib);
    POINT at{10, 20}, from{1, 1};
    SIZE size{2, 2};
    BLENDFUNCTION blend{0, 0, 255, 1};
    EXPECT_FALSE(UpdateLayeredWindow(window_, screen, &at, &size, memory, &from, 0x123, &blend,
                                     ULW_ALPHA));  // not a layered window
    SetWindowLongA(window_, GWL_EXSTYLE, WS_EX_LAYERED);
    ASSERT_TRUE(
        UpdateLayeredWindow(window_, screen, &at, &size, memory, &from, 0x123, &blend, ULW_ALPHA));
    win32::LayeredImage image;
    ASSERT_TRUE(win32::LayeredWindowImageOf(window_, &image));
    EXPECT_EQ(image.position.x, 10);
    EXPECT_EQ(image.size.cx, 2);
    EXPECT_EQ(image.flags, ULW_ALPHA);
    EXPECT_EQ(image.key, 0x123u);
    // A 2 by 2 piece taken from 1,1 of rows four pixels wide: indices 5 and 6, then 9 and 10.
    EXPECT_EQ(image.pixels,
              (std::vector<uint32_t>{0x80000005u, 0x80000006u, 0x80000009u, 0x8000000Au}));
    // Two columns from x = 3 would be columns 3 and 4, and the last one is 3.
    from = POINT{3, 0};  // would read past the bitmap
    EXPECT_FALSE(
        UpdateLayeredWindow(window_, screen, &at, &size, memory, &from, 0, &blend, ULW_ALPHA));
    // The old bitmap goes back first, since a bitmap must not be deleted while it is selected into
    // a device context.
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

TEST_F(UserExtrasTest, ImeContextKeepsWhatTheProgramSets) {
    HIMC imc = ImmGetContext(window_);
    ASSERT_NE(imc, nullptr);
    EXPECT_FALSE(ImmGetOpenStatus(imc));
    EXPECT_TRUE(ImmSetOpenStatus(imc, TRUE));
    EXPECT_TRUE(ImmGetOpenStatus(imc));
    char comp[] = "かな";
    // Lengths are in bytes, so two CP932 characters make 4. The cursor is then expected behind the
    // text, also at 4.
    ASSERT_TRUE(ImmSetCompositionStringA(imc, SCS_SETSTR, comp, 4, nullptr, 0));
    EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_COMPSTR, nullptr, 0), 4);
    EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_CURSORPOS, nullptr, 0), 4);
    uint32_t clauses[4] = {};
    // The clause list holds 32-bit offsets from 0 up to the text's length. One clause over 4 bytes
    // is {0, 4}, which takes 8 bytes.
    EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_COMPCLAUSE, clauses, sizeof clauses), 8);
    EXPECT_EQ(clauses[1], 4u);
    EXPECT_EQ(ImmGetCandidateListA(imc, 0, nullptr, 0), 0u);
    // Completing moves the text from the composition to the result: afterwards GCS_RESULTSTR gives
    // the 4 bytes and GCS_COMPSTR is empty.
    ASSERT_TRUE(ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_IME_COMPOSITION);
    EXPECT_EQ(static_cast<DWORD>(got[0].lParam), GCS_RESULTSTR);
    EXPECT_EQ(got[1].message, WM_IME_ENDCOMPOSITION);
    // Zeroed so that the text compares as a string whether or not the call terminates it.
    char result[8] = {};
    EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_RESULTSTR, result, sizeof result), 4);
    EXPECT_STREQ(result, "かな");
    EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_COMPSTR, nullptr, 0), 0);
    // Two bytes are the first character alone, so the cut does not split a pair.
    ASSERT_TRUE(ImmSetCompositionStringA(imc, SCS_SETSTR, comp, 2, nullptr, 0));
    ASSERT_TRUE(ImmNotifyIME(imc, NI_COMPOSITIONSTR, CPS_CANCEL, 0));
    EXPECT_EQ(ImmGetCompositionStringA(imc, GCS_COMPSTR, nullptr, 0), 0);
    EXPECT_TRUE(Drain().empty());  // a cancel hands nothing over
    ImmReleaseContext(window_, imc);
}

}  // namespace
