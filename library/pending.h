// Functions of library modules that are not written yet, called by modules that are. Each
// has a weak placeholder in pending.cpp that does the least its callers need and logs
// nothing; a module that lands defines the real function (which wins over the weak one),
// moves the declaration into its own header and deletes the placeholder here.
#pragma once

#include <cstdint>

// The sound module is built; included here for the files that take it from this header.
#include "library/sound/sound_module.h"

// Graphics.
int InitModelSystem();
int TerminateModelSystem();

// Window extras, joypads, text input, sockets.
int TickJoypadVibration();
int InitKeyInput();
int ProcessKeyInput();
int PumpSocketMessages(int close_finished);
int TerminateNetWork();

// Needed by the log, the waits and the path helpers (system core).
// CreateFontToHandle, SetFontLostFlag, DeleteFontToHandle and DrawTextToHandle live with the
// fonts.
#include "library/graphics/font_handles.h"
#include "library/graphics/text_draw.h"

// FileTableGetCurrentDir now lives with the file function table.
#include "library/system/file_functions.h"

// Needed by the main window, its procedure, the window modes and the keyboard (system core).
// IsMmxAvailable (window_modes.h) and PollAnyInput (keyboard_mouse.h) are built; declared here
// too for the files that include this header for them.
int IsMmxAvailable();
int PollAnyInput(int mask);
#include "platform/win32/win32.h"
// Window extras.
int SetMouseCursorVisible(int show);
int GetMousePosition(int* x, int* y);
void RecordMouseClick(int button);
int IsMenuDisplayed();
int BuildMenuItemTable(HMENU menu);
int GetMenuItemNameById(uint16_t id, char* name);
int FindToolBarButton(uint32_t command_id);
int GetToolBarHeight();
int DeleteAllToolBarButtons();
int SetDesktopComposition(int enable);
int FreeDroppedFileNames();
// Text input and IME.
int TerminateKeyInput();
LRESULT HandleImeMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
int GetImeEnabledFlag();         // 1 when text input has switched the IME on
int MarkImeForReapply();         // on activation: re-apply the IME state when it is open
// Sockets.
LRESULT OnSocketEvent(WPARAM wparam, LPARAM lparam);
// Joypads.
int SetupJoypads();
int SetupMultimediaJoypads();    // the joysticks of the multimedia interface, without DirectInput
int SetDefaultJoypadKeyMapping();
int ReleaseJoypads();
int GetJoypadCount();
int GetJoypadState(int input_type);
int ReacquireJoypads(int active);
int UpdateJoypadVibration();
// Graphics.
int GetMaskUseFlag();
int EnableMaskDrawing(int flag);

// Graphics: the built parts (their headers), and the parts not built yet.
#include "library/graphics/device_formats.h"
#include "library/graphics/device_restore.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/math3d.h"
#include "library/graphics/present_screen.h"
struct GraphImage;
// Shaders, vertex and index buffers.
int SetupShaderUse();
int IsShaderInUse();
int CreateVertexDeclarations();
int ReleaseVertexDeclarations();
int ReleaseShaderTables();
int DeleteAllShaders();
int DeleteAllVertexBuffers();
int DeleteAllIndexBuffers();
int ForgetShaderState();  // the device's shaders and declaration count as never set
int ReleaseShaderPack();
// Masks.
int TerminateMaskScreen();
int ReleaseAllMaskHandles();
int ReleaseMaskScreen();
int RestoreMaskScreen();
// Around a draw while masking is on; `rect` is left, top, right, bottom.
int BeginMaskDraw(const int32_t* rect);
int EndMaskDraw(const int32_t* rect);
// Models.
int ReleaseAllModelDeviceObjects();
int RestoreModelTextures();
int SetupAllModelVertexBuffers();
