// Shows a picture in a real window: starts the library in window mode, loads the picture from
// a file and from a DXA archive, and draws it in several blend modes for a few seconds.
//
// Usage: graph_demo PICTURE [ARCHIVE_PATH] [SECONDS]
//   PICTURE       an image file (BMP, JPEG, PNG, TGA, DDS, "BGRA"), loaded as a plain file
//   ARCHIVE_PATH  a path that resolves into a DXA archive, e.g. cg\menu_top_a.img beside CG.DXA
#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/present_screen.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/time_wait.h"
#include "library/system/window_modes.h"
#include "platform/win32/kernel/kernel.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PICTURE [ARCHIVE_PATH] [SECONDS]\n", argv[0]);
        return 2;
    }
    SetWindowTitleText("graph demo");
    ChangeWindowMode(1);
    if (StartUpLibrary() == -1) return 1;
    SelectDrawTarget(-2);
    // The command line is UTF-8; the library takes CP932 paths.
    std::string picture, archive_path;
    win32::TryUtf8ToCp932(argv[1], &picture);
    if (argc > 2) win32::TryUtf8ToCp932(argv[2], &archive_path);
    const int plain = picture.empty() ? -1 : LoadGraphFile(picture.c_str());
    const int archived = archive_path.empty() ? -1 : LoadGraphFile(archive_path.c_str());
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (plain < 0) std::fprintf(stderr, "cannot load %s\n", argv[1]);
    const int modes[][2] = {{0, 0}, {1, 128}, {2, 160}, {3, 160}, {4, 255}};
    const int frames = seconds * 30;
    for (int frame = 0; frame < frames; ++frame) {
        if (PumpWindowMessages() == -1) break;
        DrawRectangle(0, 0, 640, 480, MakeColorValue(32, 64, 96), 1);
        DrawRectangle(0, 240, 640, 480, MakeColorValue(200, 200, 200), 1);
        for (int i = 0; i < 5; ++i) {
            SetBlendState(modes[i][0], modes[i][1]);
            const int x = 10 + i * 125, y = 160;
            if (plain >= 0) DrawGraphStretched(x, y, x + 115, y + 160, plain, 1);
        }
        SetBlendState(0, 0);
        if (plain >= 0) DrawGraphAt(10, 10, plain, 1);
        if (archived >= 0) DrawGraphAt(330, 10, archived, 1);
        PresentBackScreen();
        WaitMilliseconds(33);
    }
    ShutDownLibrary();
    return 0;
}
