#include "game/win_main.h"

#include "game/machine_saves.h"
#include "game/startup_options.h"
#include "game/title_screen.h"
#include "library/doriz.h"

namespace {

const char kWindowTitle[] = "Tarvolo K720+QZ ルヴェナ～ゾルメキ";

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // The title also names the window class, which the double-start check looks for.
    char title[sizeof kWindowTitle];
    lstrcpyA(title, kWindowTitle);
    SetWindowTitleText(title);
    if (StartUpLibrary() == -1) return -1;
    // A machine save that a kill cut short is finished or cleared before anything reads it.
    TidyMachineSave();

    StartupOptions options{};
    ReadStartupOptions(&options);
    RunTitleScreen(&options);

    WriteStartupOptions(options);
    ShutDownLibrary();
    return 0;
}
