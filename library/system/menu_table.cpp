// The window menu's item table and the tool bar's buttons. Nothing in this system makes a
// menu or a tool bar; these serve the window procedure and the mode switch when one exists.
#include <cstring>

#include "library/system/system_data.h"
#include "library/system/window_extras.h"

namespace {

// Items beyond this many get no entry, but the walk still goes into their sub-menus and can still
// fail on them.
constexpr int kMenuTableSize = 128;
// A menu that holds itself among its sub-menus would be walked for ever.
constexpr int kMenuDepthLimit = 16;
constexpr UINT kToolBarDeleteButton = WM_USER + 22;  // TB_DELETEBUTTON
constexpr int32_t kToolBarSeparator = 3;

// Shared by the whole file: GetMenuItemInfoByPosition clears and refills it for each item that is
// no separator, so a caller copies the name out before the next query.
char g_menu_name[128];

// Depth first: an item's entry comes before those of its sub-menu. A failed query ends the whole
// walk with -1, and the entries made so far stay in the table.
int WalkMenu(HMENU menu, int depth) {
    const int count = GetMenuItemCount(menu);
    if (count == -1) return -1;
    for (int position = 0; position < count; ++position) {
        MENUITEMINFOA info;
        const int kind = GetMenuItemInfoByPosition(menu, &info, position);
        if (kind == -1) return -1;
        if (kind == 1) continue;
        if (g_System.menu_item_count < kMenuTableSize) {
            MenuItemEntry& e = g_System.menu_items[g_System.menu_item_count++];
            e.menu = menu;
            e.position = static_cast<uint16_t>(position);
            e.command_id = static_cast<uint16_t>(info.wID);
            std::memcpy(e.name, g_menu_name, sizeof e.name);
        }
        if (info.hSubMenu != nullptr && depth < kMenuDepthLimit &&
            WalkMenu(info.hSubMenu, depth + 1) == -1)
            return -1;
    }
    return 0;
}

}  // namespace

// New entries go behind those already there, as menu_item_count is not reset here.
int BuildMenuItemTable(HMENU menu) {
    return WalkMenu(menu, 0);
}

int GetMenuItemInfoByPosition(HMENU menu, MENUITEMINFOA* info, int position) {
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    info->fMask = MIIM_TYPE;
    if (!GetMenuItemInfoA(menu, static_cast<UINT>(position), TRUE, info)) return -1;
    if (info->fType & MFT_SEPARATOR) return 1;
    std::memset(info, 0, sizeof *info);
    info->cbSize = sizeof *info;
    info->fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
    info->dwTypeData = g_menu_name;
    info->cch = sizeof g_menu_name;
    // An item without text then yields an empty name, not the previous item's.
    std::memset(g_menu_name, 0, sizeof g_menu_name);
    return GetMenuItemInfoA(menu, static_cast<UINT>(position), TRUE, info) ? 0 : -1;
}

// The table only finds the item; the text is read from the live menu, so a name changed since the
// walk comes back as it is now. `name` needs room for 128 bytes.
int GetMenuItemNameById(uint16_t id, char* name) {
    if (g_System.menu == nullptr) return -1;
    for (int i = 0; i < g_System.menu_item_count; ++i) {
        const MenuItemEntry& e = g_System.menu_items[i];
        if (e.command_id != id) continue;
        MENUITEMINFOA info;
        if (GetMenuItemInfoByPosition(e.menu, &info, e.position) != 0) return -1;
        std::strcpy(name, g_menu_name);
        return 0;
    }
    return -1;
}

int FindToolBarButton(uint32_t command_id) {
    if (!g_System.tool_bar_present) return -1;
    for (int i = 0; i < g_System.tool_bar_button_count && i < 64; ++i) {
        const ToolBarButton& b = g_System.tool_bar_buttons[i];
        if (b.type != kToolBarSeparator && b.command_id == command_id) return i;
    }
    return -1;
}

int GetToolBarHeight() {
    if (!g_System.tool_bar_present || g_System.tool_bar_window == nullptr) return 0;
    RECT r{};
    if (!GetWindowRect(g_System.tool_bar_window, &r)) return 0;
    return r.bottom - r.top;
}

int DeleteAllToolBarButtons() {
    if (!g_System.tool_bar_present) return -1;
    // Deleting a button moves the rest down by one, so index 0 is the next one each time: three
    // buttons take three deletes at 0.
    for (int i = 0; i < g_System.tool_bar_button_count; ++i)
        SendMessageA(g_System.tool_bar_window, kToolBarDeleteButton, 0, 0);
    g_System.tool_bar_button_count = 0;
    return 0;
}
