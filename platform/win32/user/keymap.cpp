// Host scancodes to virtual keys and DirectInput codes (Japanese 106-key layout for the
// punctuation keys), and the characters TranslateMessage makes of virtual keys.
#include "platform/win32/user/keymap.h"

#include <array>

#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"

namespace win32::user {

namespace {

// Turns host key numbers into the two codes Windows programs expect, and virtual keys into
// characters. Two constant tables hold the data: one is searched by scancode for the virtual key
// and the DirectInput code, the other by virtual key for the plain and shifted character. Letters
// and numpad digits are computed instead of listed. No function keeps state, so modifiers arrive
// as arguments, and 0 means "no key" or "no character" throughout.
struct KeyEntry {
    int scancode;  // host (SDL) scancode
    int vk;
    int dik;  // set-1 scan code, 0x80 for extended keys
};

// Lookups go by scancode, which is unique here, so the row order is free. The other columns may
// repeat: 49 and 50 give the same pair, and both Enter keys give VK_RETURN. Only the DIK code
// tells those two apart, 0x1C for the main key and 0x1C + 0x80 = 0x9C for the numpad.
constexpr KeyEntry kKeys[] = {
    {4, 'A', 0x1E},
    {5, 'B', 0x30},
    {6, 'C', 0x2E},
    {7, 'D', 0x20},
    {8, 'E', 0x12},
    {9, 'F', 0x21},
    {10, 'G', 0x22},
    {11, 'H', 0x23},
    {12, 'I', 0x17},
    {13, 'J', 0x24},
    {14, 'K', 0x25},
    {15, 'L', 0x26},
    {16, 'M', 0x32},
    {17, 'N', 0x31},
    {18, 'O', 0x18},
    {19, 'P', 0x19},
    {20, 'Q', 0x10},
    {21, 'R', 0x13},
    {22, 'S', 0x1F},
    {23, 'T', 0x14},
    {24, 'U', 0x16},
    {25, 'V', 0x2F},
    {26, 'W', 0x11},
    {27, 'X', 0x2D},
    {28, 'Y', 0x15},
    {29, 'Z', 0x2C},
    {30, '1', 0x02},
    {31, '2', 0x03},
    {32, '3', 0x04},
    {33, '4', 0x05},
    {34, '5', 0x06},
    {35, '6', 0x07},
    {36, '7', 0x08},
    {37, '8', 0x09},
    {38, '9', 0x0A},
    {39, '0', 0x0B},
    {40, VK_RETURN, 0x1C},
    {41, VK_ESCAPE, 0x01},
    {42, VK_BACK, 0x0E},
    {43, VK_TAB, 0x0F},
    {44, VK_SPACE, 0x39},
    {45, VK_OEM_MINUS, 0x0C},
    {46, VK_OEM_7, 0x0D},
    {47, VK_OEM_3, 0x1A},
    {48, VK_OEM_4, 0x1B},
    {49, VK_OEM_6, 0x2B},
    {50, VK_OEM_6, 0x2B},
    {51, VK_OEM_PLUS, 0x27},
    {52, VK_OEM_1, 0x28},
    {53, 0xF3, 0x29},
    {54, VK_OEM_COMMA, 0x33},
    {55, VK_OEM_PERIOD, 0x34},
    {56, VK_OEM_2, 0x35},
    {57, VK_CAPITAL, 0x3A},
    {58, VK_F1, 0x3B},
    {59, VK_F2, 0x3C},
    {60, VK_F3, 0x3D},
    {61, VK_F4, 0x3E},
    {62, VK_F5, 0x3F},
    {63, VK_F6, 0x40},
    {64, VK_F7, 0x41},
    {65, VK_F8, 0x42},
    {66, VK_F9, 0x43},
    {67, VK_F10, 0x44},
    {68, VK_F11, 0x57},
    {69, VK_F12, 0x58},
    {70, VK_SNAPSHOT, 0xB7},
    {71, VK_SCROLL, 0x46},
    {72, VK_PAUSE, 0xC5},
    {73, VK_INSERT, 0xD2},
    {74, VK_HOME, 0xC7},
    {75, VK_PRIOR, 0xC9},
    {76, VK_DELETE, 0xD3},
    {77, VK_END, 0xCF},
    {78, VK_NEXT, 0xD1},
    {79, VK_RIGHT, 0xCD},
    {80, VK_LEFT, 0xCB},
    {81, VK_DOWN, 0xD0},
    {82, VK_UP, 0xC8},
    {83, VK_NUMLOCK, 0x45},
    {84, VK_DIVIDE, 0xB5},
    {85, VK_MULTIPLY, 0x37},
    {86, VK_SUBTRACT, 0x4A},
    {87, VK_ADD, 0x4E},
    {88, VK_RETURN, 0x9C},
    {89, VK_NUMPAD1, 0x4F},
    {90, VK_NUMPAD2, 0x50},
    {91, VK_NUMPAD3, 0x51},
    {92, VK_NUMPAD4, 0x4B},
    {93, VK_NUMPAD5, 0x4C},
    {94, VK_NUMPAD6, 0x4D},
    {95, VK_NUMPAD7, 0x47},
    {96, VK_NUMPAD8, 0x48},
    {97, VK_NUMPAD9, 0x49},
    {98, VK_NUMPAD0, 0x52},
    {99, VK_DECIMAL, 0x53},
    {100, VK_OEM_102, 0x56},
    {101, VK_APPS, 0xDD},
    {135, VK_OEM_102, 0x73},
    {136, VK_KANA, 0x70},
    {137, VK_OEM_5, 0x7D},
    {138, VK_CONVERT, 0x79},
    {139, VK_NONCONVERT, 0x7B},
    {224, VK_LCONTROL, 0x1D},
    {225, VK_LSHIFT, 0x2A},
    {226, VK_LMENU, 0x38},
    {227, VK_LWIN, 0xDB},
    {228, VK_RCONTROL, 0x9D},
    {229, VK_RSHIFT, 0x36},
    {230, VK_RMENU, 0xB8},
    {231, VK_RWIN, 0xDC},
};

// The result points into the constant table, so it stays valid for good; null means the scancode
// has no row.
const KeyEntry* Find(int scancode) {
    for (const KeyEntry& k : kKeys)
        if (k.scancode == scancode) return &k;
    return nullptr;
}

// A 0 in either column means that the key gives no character in that shift state, as with Shift+0.
struct CharEntry {
    int vk;
    char plain;
    char shifted;
};

// The characters follow the Japanese layout, not the US meaning of the VK names: VK_OEM_PLUS gives
// ';' and Shift+2 gives '"'.
constexpr CharEntry kChars[] = {
    {'1', '1', '!'},          {'2', '2', '"'},
    {'3', '3', '#'},          {'4', '4', '$'},
    {'5', '5', '%'},          {'6', '6', '&'},
    {'7', '7', '\''},         {'8', '8', '('},
    {'9', '9', ')'},          {'0', '0', 0},
    {VK_OEM_MINUS, '-', '='}, {VK_OEM_7, '^', '~'},
    {VK_OEM_5, '\\', '|'},    {VK_OEM_3, '@', '`'},
    {VK_OEM_4, '[', '{'},     {VK_OEM_PLUS, ';', '+'},
    {VK_OEM_1, ':', '*'},     {VK_OEM_6, ']', '}'},
    {VK_OEM_COMMA, ',', '<'}, {VK_OEM_PERIOD, '.', '>'},
    {VK_OEM_2, '/', '?'},     {VK_OEM_102, '\\', '_'},
    {VK_SPACE, ' ', ' '},     {VK_RETURN, '\r', '\r'},
    {VK_BACK, '\b', '\b'},    {VK_TAB, '\t', '\t'},
    {VK_ESCAPE, 27, 27},      {VK_MULTIPLY, '*', '*'},
    {VK_ADD, '+', '+'},       {VK_SUBTRACT, '-', '-'},
    {VK_DECIMAL, '.', '.'},   {VK_DIVIDE, '/', '/'},
};

}  // namespace

int VirtualKeyOf(int scancode, bool generic) {
    const KeyEntry* k = Find(scancode);
    if (!k) return 0;
    if (!generic) return k->vk;
    // Folds the sided modifiers into one key: scancode 229 gives VK_RSHIFT when generic is false
    // and VK_SHIFT when it is true. Other keys have the same value either way.
    switch (k->vk) {
        case VK_LSHIFT:
        case VK_RSHIFT:
            return VK_SHIFT;
        case VK_LCONTROL:
        case VK_RCONTROL:
            return VK_CONTROL;
        case VK_LMENU:
        case VK_RMENU:
            return VK_MENU;
        default:
            return k->vk;
    }
}

int DikOf(int scancode) {
    const KeyEntry* k = Find(scancode);
    return k ? k->dik : 0;
}

int CharOf(int vk, bool shift, bool control) {
    if (vk >= 'A' && vk <= 'Z') {
        // Control is tested before shift, so Ctrl+C and Ctrl+Shift+C both give 67 - 65 + 1 = 3.
        if (control) return vk - 'A' + 1;
        return shift ? vk : vk - 'A' + 'a';
    }
    // Numpad digits ignore shift and control. They have no rows in kChars, so without this line
    // they would give 0.
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
    // These cases must come before the table search, which would return '[' for VK_OEM_4 and '\r'
    // for VK_RETURN. Other keys fall through, so control leaves their table character unchanged.
    if (control) {
        if (vk == VK_OEM_3) return 0;      // Ctrl+@ gives nothing useful here
        if (vk == VK_OEM_4) return 27;     // Ctrl+[ is Escape
        if (vk == VK_RETURN) return '\n';  // Ctrl+Enter is a line feed
    }
    for (const CharEntry& c : kChars)
        if (c.vk == vk) return static_cast<unsigned char>(shift ? c.shifted : c.plain);
    return 0;
}

}  // namespace win32::user

namespace win32 {
int DikCodeOfScancode(int scancode) {
    return user::DikOf(scancode);
}
// Passes false to keep left and right modifiers distinct.
int VirtualKeyOfScancode(int scancode) {
    return user::VirtualKeyOf(scancode, false);
}
}  // namespace win32
