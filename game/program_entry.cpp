// The runtime's start-up: hands the command line to WinMain and ends with its result.
#include <string>

#include "game/win_main.h"
#include "platform/win32/win32.h"

int main(int argc, char** argv) {
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) command_line += ' ';
        command_line += argv[i];
    }
    return WinMain(GetModuleHandleA(nullptr), nullptr, command_line.data(), SW_SHOWDEFAULT);
}
