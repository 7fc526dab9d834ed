// The smaller services around the main window: the cursor, the mouse position, the click log,
// the clipboard text, the menu's item table and when the menu shows, the tool bar's buttons,
// desktop composition, the dropped files and the layered-window picture.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

struct GraphImage;

// Cursor and mouse.
int SetMouseCursorVisible(int show);   // 1 show, 0 hide, -1 apply the setting again
int GetMousePosition(int* x, int* y);  // in screen pixels; either may be null
void RecordMouseClick(int button);     // 1 left, 2 right, 4 middle; the first 32 are kept
// ShowCursor until the display count is 0 or above (show) or below 0 (hide), with no call when
// it already is.
void SettleCursorCount(bool show);

// Clipboard text (CF_TEXT). Without a buffer the size to give one; -1 without text.
int GetClipboardText(char* buffer);
int SetClipboardText(const char* text);

// Menu.
int IsMenuDisplayed();
int BuildMenuItemTable(HMENU menu);
// 0 with id, sub-menu and name (in a buffer shared by all calls), 1 for a separator, -1.
int GetMenuItemInfoByPosition(HMENU menu, MENUITEMINFOA* info, int position);
int GetMenuItemNameById(uint16_t id, char* name);

// Tool bar.
int FindToolBarButton(uint32_t command_id);
int GetToolBarHeight();
int DeleteAllToolBarButtons();

int SetDesktopComposition(int enable);
int FreeDroppedFileNames();

// Shows the screen picture in the layered main window with per-pixel transparency; with a
// device context, that context's picture as it is.
void UpdateLayeredWindowImage(const GraphImage* image, int use_alpha, HDC dc);
