// A first program on the library: a window with a picture and a line of Japanese text, a sound
// on the space key, Esc to end. The picture and the sound come from DATA.DXA, which the build
// packs from data/; run the program where DATA.DXA lies (its build folder). The library writes
// its log, Log.txt, into the folder the program runs in.
#include <doriz.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // This file is UTF-8; the compile options turn its literals into the library's CP932.
    SetWindowTitleText("はじめてのプログラム");
    ChangeWindowMode(1);
    if (StartUpLibrary() == -1) return 1;
    SelectDrawTarget(-2);

    // "data\..." is read from DATA.DXA, the archive named like the path's first folder.
    const int picture = LoadGraphFile("data\\picture.png", 0);
    const int beep = LoadSoundFile("data\\beep.wav", 1, -1);
    if (picture == -1 || beep == -1) {
        ShutDownLibrary();
        return 1;
    }

    const uint32_t background = MakeColorValue(24, 32, 64);
    const uint32_t white = MakeColorValue(255, 255, 255);
    bool space_was_down = false;
    while (PumpWindowMessages() == 0 && IsKeyDown(DIK_ESCAPE) == 0) {
        const bool space_down = IsKeyDown(DIK_SPACE) != 0;
        if (space_down && !space_was_down) PlaySoundHandle(beep, 1, 1);
        space_was_down = space_down;

        DrawRectangle(0, 0, 640, 480, background, 1);
        DrawGraphAt(32, 32, picture, 0);
        DrawTextAt(32, 128, "こんにちは、世界", white, 0);
        DrawTextAt(32, 160, "スペースで音、Esc で終わり", white, 0);
        PresentBackScreen();
        WaitMilliseconds(16);
    }
    ShutDownLibrary();
    return 0;
}

// The runtime's start hands over to WinMain, as the game's does; this program uses none of
// WinMain's arguments.
int main() {
    char command_line[] = "";
    return WinMain(nullptr, nullptr, command_line, 0);
}
