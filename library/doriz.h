// The library's interface for programs: the one header a program includes.
//
// Text is CP932 (Shift-JIS): file names, drawn text and log lines. UTF-8 sources compile with
// g++ -finput-charset=UTF-8 -fexec-charset=CP932 (the package's compile options carry them), so
// narrow literals are CP932 bytes, for the library and for the program's own printf alike.
//
// Functions return 0 on success and -1 on failure (after a line in Log.txt), creators a handle
// or -1, unless a comment says otherwise; README.md gives the rule by kind of call. A graph,
// font, sound, music, movie or light call given a bad handle is -1 without a line, and a failed
// file load logs its loader's lines. Before StartUpLibrary and after ShutDownLibrary a call that
// draws, presents or makes a handle fails with -1 and a line. Settings made before
// StartUpLibrary are kept through it, except those whose comment says they fail before it.
// A null pointer is refused the same way (a pointer result is null instead), unless a comment
// gives it a meaning.
#pragma once

#include <cstdint>

#include "library/graphics/font_types.h"
#include "library/graphics/vertex_types.h"
#include "library/pictures/color_format.h"
#include "library/pictures/graph_image.h"
#include "library/system/char_sets.h"
#include "library/system/date_record.h"
#include "library/system/file_tables.h"
#include "library/system/joypad_constants.h"
#include "platform/dinput/key_codes.h"
#include "platform/win32/types.h"

struct MovieData;

// ---- Start-up, shut-down and the message pump

// -1 while the library already runs in this process, or while a window of its class is open
// in another (the README's one copy at a time).
int StartUpLibrary();
int ShutDownLibrary();
// Once a pass of every loop; -1 once the program must end.
int PumpWindowMessages();
// Logs the text (a null one: a line saying so), shuts the library down and ends the process
// with -1.
[[noreturn]] void FatalErrorExit(const char* text);
[[noreturn]] void FatalErrorExitFormat(const char* format, ...);

// ---- The window

// Also the window class name, which the double-start check looks for. Null is an empty title.
int SetWindowTitleText(const char* text);
// 1 a window, 0 full screen (any other value is -1 and a line); before start-up it only chooses
// the mode the library starts in.
int ChangeWindowMode(int mode);
int GetWindowModeFlag();
int GetActiveFlag();
int GetAlwaysRunFlag();
int GetWindowClosedFlag();
int GetCloseRequestedFlag();
HWND GetMainWindowHandle();
// Any of the pointers below may be null.
int GetDisplaySize(int* width, int* height, int* color_bits);
double GetWindowScale(double* x, double* y);
int GetWindowClientScreenRect(RECT* rect);
int SetMenuVisible(int show);
int IsMenuDisplayed();
int SetDesktopComposition(int enable);
// 1 show, 0 hide, -1 apply the setting again.
int SetMouseCursorVisible(int show);
// In screen pixels; either may be null.
int GetMousePosition(int* x, int* y);
// The clipboard's text in CP932, a character CP932 lacks as "?" (a paste into a key-input
// handle leaves such a character out instead). Without a buffer, the size one needs: the
// clipboard's block of text and NUL, plus one, so one byte more than the text takes. -1
// without text.
int GetClipboardText(char* buffer);
// Null empties it.
int SetClipboardText(const char* text);

// ---- Time, waits and random numbers

// Milliseconds, bit 31 cleared.
int32_t GetTickMilliseconds();
uint64_t GetTickMicroseconds(int32_t use_cpu_clock);
int GetLocalDateTime(DateRecord* out);
// Pumps messages while it waits, at least once however short the wait.
int WaitMilliseconds(int32_t milliseconds);
// Waits for every key to be released and then for a press; 0 when the program must end; -1
// before start-up, where no window takes keys.
int WaitForAnyKey();
// Start-up seeds the generator again from the clock.
void SeedRandom(uint32_t seed);
// 0 to n inclusive.
int32_t RandomUpTo(int32_t n);

// ---- Memory and the log

// `file` and `line` name the caller in the leak dump at shut-down (null and 0 for none).
void* AllocMemory(uint32_t size, const char* file, int16_t line);
void* AllocMemoryZeroed(uint32_t size, const char* file, int16_t line);
// A null p allocates; FreeMemory(nullptr) does nothing.
void* ReallocMemory(void* p, uint32_t size, const char* file, uint16_t line);
void FreeMemory(void* p);
int CheckMemoryRecords();
void DumpAllocatedMemory();
// Writes the totals line and returns -1, as WriteLog does.
int LogMemoryTotals();

// Log.txt in the start directory; WriteLog returns -1, so a failing step logs and fails at once.
int WriteLog(const char* text);
int WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int IncreaseLogIndent();
int DecreaseLogIndent();

// ---- Files and archives
// A path such as cg\title.img reads the member of CG.DXA beside it when that archive exists,
// else the plain file. Streams over files and over memory feed the picture and sound loaders.

// 0 for no file. These hand back what the current file table answers, without a line: 0 from
// FileStreamOpen for a file that is not there (the loaders that open files say what failed), -1
// for word 0 with either set. A read into a null buffer is -1 (as a count) and a line.
FileHandleWord FileStreamOpen(const char* path, int cache, int ignored, int async);
int FileStreamClose(DWORD_PTR file);
int FileStreamTell(DWORD_PTR file);
int FileStreamSeek(DWORD_PTR file, int offset, int origin);
uint32_t FileStreamRead(void* buffer, uint32_t element_size, uint32_t count, DWORD_PTR file);
int FileStreamEof(DWORD_PTR file);
int FileStreamIdleCheck(DWORD_PTR file);
const StreamFunctionTable* GetFileStreamFunctions();

// The block stays the caller's; null without memory, and null and a line for a size below 0 or
// a size above 0 at a null block (null with size 0 is an empty stream).
MemStream* MemStreamOpen(const void* data, int size);
int MemStreamClose(DWORD_PTR stream);
const StreamFunctionTable* GetMemoryStreamFunctions();

// Null installs the default set. Another set while the library holds a file open: -1 and a line.
int SetFileFunctionTable(const FileFunctionTable* table);
const FileFunctionTable* GetArchiveFileFunctions();
const FileFunctionTable* GetPlainFileFunctions();
int FileTableGetCurrentDir(char* buffer);
// `out` takes MAX_PATH bytes; a null base is the file set's current directory, a null path gives
// the base itself.
int ConvertToFullPath(const char* path, char* out, const char* base);

// ---- Keyboard, mouse and joypads
// Keys are DirectInput key codes (DIK_*); a joypad is its number from 1, with
// kJoypadKeyboardFlag also the keys mapped to it.

int IsKeyDown(int dik);
// 256 bytes, bit 7 set for a key held.
int ReadAllKeyStates(uint8_t* buffer);
int GetMouseButtons();
// The wheel's notches since the last call, positive away from the user.
int TakeMouseWheelSteps();
// Mask 1 keys, 2 joypads, 4 mouse buttons: the first key code down, -1 for a pad or a mouse
// button, else 0.
int PollAnyInput(int mask);
int GetJoypadCount();
// A pad of 1 to 16 that is not plugged in answers 0; a number past 16 or below 0 is -1 with
// a line.
int GetJoypadState(int input_type);
int StopJoypadVibration(int input_type);

// ---- Text input

// A string of at most max_length bytes (0 .. 8388607); Enter ends the input, Esc cancels it
// where allowed. At most 256 handles at once.
int MakeKeyInputHandle(int max_length, int cancel_allowed, int single_byte_only, int numeric_only);
// The handle typing goes to, starting afresh if its input had ended; -1 for none.
int SetActiveKeyInput(int handle);
int DeleteKeyInput(int handle);
// The text, cut at a character to fit size - 1 bytes, and a NUL: the bytes written. A null
// buffer with size 0 gives the whole text's length.
int GetKeyInputText(int handle, char* buffer, int size);
// Replaces the text, the cursor at its end. The characters the handle refuses (and control
// characters) are left out as typing leaves them out, but a text longer than max_length keeps
// its first max_length bytes, cut after a whole character, where typing past max_length
// replaces the last character instead.
int SetKeyInputText(int handle, const char* text);
// 0 typing, 1 ended with Enter, 2 cancelled with Esc.
int GetKeyInputState(int handle);
// The text in the default font, with its cursor while the handle is active and typing.
int DrawKeyInputText(int x, int y, int handle);
// The next typed character into `out`: its byte count, 0 for none; consume 0 only peeks.
int GetKeyInputChar(uint8_t out[2], int consume);
// Fails before start-up, which resets it.
int SetImeEnabled(int enable);
int GetImeEnabledFlag();

// ---- Sockets (IPv4). TCP handles carry framed blocks unless SetSocketFraming(0) came first.

int StartNetWork();
// A dotted IPv4 address or a host name (null: every address); port 0 any. One listening socket
// exists at a time: CloseNetWork it before opening another.
int OpenListeningSocket(const char* address, int port);
// The oldest connection the pump accepted and the program has not taken; -1 when none.
int TakeAcceptedSocket();
// A dotted address or a host name; waits up to 5 seconds, serving the window meanwhile.
int ConnectSocket(const char* address, int port);
// Sends in order, queueing what the peer cannot take yet; with framing each send is one block,
// an empty one (size 0) too; without it size 0 sends nothing. Sends go on after the peer's
// close without an error (it only stopped sending), until the connection fails.
int SendSocketData(int handle, const void* data, int size);
// Up to size of the bytes received so far; the count. peek 1 leaves them to be read again.
int ReceiveSocketData(int handle, void* buffer, int size, int peek);
int GetSocketReceivedSize(int handle);
// 1, or 0 once the peer has closed (or only stopped sending) and its bytes are read.
int IsSocketConnected(int handle);
// Gives the queued sends up to a second to go, then closes; what is still queued is dropped,
// with a log line that tells how many bytes.
int CloseNetWork(int handle);
// port -1: any port, which GetSocketLocalPort tells.
int OpenUdpSocket(int port);
int GetSocketLocalPort(int handle);
int SendUdpData(int handle, const char* address, int port, const void* data, int size);
// The next datagram's size, 0 when none waits; address takes 16 bytes (either may be null).
int ReceiveUdpData(int handle, char* address, int* port, void* buffer, int size, int peek);
int CloseUdpSocketHandle(int handle);
// 1 (the default): each send goes as a block behind its 4-byte length; 0: the raw stream.
int SetSocketFraming(int on);

// ---- Screens and the present

// 16 or 32 bits; any other depth, or a side of 0, is -1 and a line. After start-up a request
// that cannot be made (a side outside 1 to 8192, a full-screen mode the display lacks at that
// depth, a window on the device at a depth other than the desktop's) is -1 and a line with
// nothing changed; a full-screen size the display lacks is tried in a window, as at start-up.
// A new size or depth makes the graphics anew: every graph, font and mask handle and the mask
// layer are gone (the default font comes back with its settings); make them again.
int SetScreenResolution(int width, int height, int color_bits, int refresh_rate);
int PresentBackScreen();
int PresentBackScreenRect(const RECT* rect);
// Returns the previous setting.
int SetPresentWaitVBlank(int flag);
int GetPresentWaitVBlank();
int WaitVSyncTimed();
int64_t GetVSyncPeriod();
int GetHardwareActiveFlag();
int LockDrawScreen(const RECT* rect, GraphImage* image);
int UnlockDrawScreen();
// The rectangle must have the graph's size: the copy is never scaled.
int CopyDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph);

// ---- Draw state
// Colours are ColorValues in the screen's format, made by MakeColorValue.

uint32_t MakeColorValue(int r, int g, int b);
// Any channel pointer may be null.
int SplitColorValue(uint32_t value, int* r, int* g, int* b);
// The draw state's setters (blend, tint, blend graph, draw area, fog) fail before start-up,
// which resets them.
// Mode 0 copy, 1 alpha, 2 add, 3 subtract, 4 multiply, 10 and 11 the inverted and product
// alpha; parameter 0 to 255.
int SetBlendState(int mode, int param);
int SetTintRGB(int r, int g, int b);
int SetBlendGraph(int handle, int param1, int param2);
int SetClipRect(int x1, int y1, int x2, int y2);
// A drawable graph, -2 the back screen or -4 the front screen.
int SelectDrawTarget(int target);
int GetDrawTargetScreen();
uint32_t GetDrawVertexColor();
// Fails before start-up, which resets it.
int SetDrawFilterMode(int mode);
int GetDrawFilterMode();
int SetFogMode(int mode);
int SetFogColor(int r, int g, int b);
int SetFogStartEnd(float start, float end);

// ---- Drawing
// Rectangles exclude their right and bottom edges; trans 1 skips the transparent colour.

int DrawGraphAt(int x, int y, int graph, int trans);
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int trans);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int trans);
int DrawGraphMirrored(int x, int y, int graph, int trans);
int DrawGraphPart(int x, int y, int source_x, int source_y, int width, int height, int graph,
                  int trans, int mirror);
// A bad handle is -1; a part outside the graph draws nothing and returns 0.
int DrawScaledGraphPart(float x1, float y1, float x2, float y2, int source_x, int source_y,
                        int width, int height, int graph, int trans);
// Corners clockwise from the top-left.
int DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                   int graph, int trans);
int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill);
int DrawSegment(int x1, int y1, int x2, int y2, uint32_t color, int thickness);
// The shapes fail with -1 and a line before start-up and after shut-down.
// Filled: the pixels (px, py) with (px - x)^2 + (py - y)^2 <= radius^2; else those of them with
// a 4-neighbour outside. A negative radius draws nothing and returns 0.
int DrawCircleAt(int x, int y, int radius, uint32_t color, int fill);
// As the circle with (px - x)^2 * ry^2 + (py - y)^2 * rx^2 <= rx^2 * ry^2; a radius of 0 leaves
// the line of pixels along the other axis. A negative radius draws nothing and returns 0.
int DrawEllipseAt(int x, int y, int rx, int ry, uint32_t color, int fill);
// Filled: the pixels (px, py) that lie inside, a pixel on a top or left edge counting as inside
// (none for three corners in a line); else the three edges as DrawSegment draws them.
int DrawTriangleAt(int x1, int y1, int x2, int y2, int x3, int y3, uint32_t color, int fill);
int DrawPointAt(int x, int y, uint32_t color);
// The draw target's pixel as a ColorValue, draws not yet sent included; 0xFFFFFFFF outside the
// target (white on a 32-bit screen reads the same).
uint32_t ReadScreenPixel(int x, int y);
// Graph -5 for none.
int DrawPrimitiveVertices(const DrawVertex* vertices, int count, int primitive, int graph,
                          int trans, int graph_relative);
// `rect` left, top, right, bottom, or null for the whole target.
int ClearDrawTarget(const int32_t* rect);

// ---- Graphs: making, loading, options

int LoadGraphFile(const char* path, int not3d);
int LoadDivGraphFile(const char* path, int total, int across, int down, int width, int height,
                     int* handles, int not3d);
int CreateGraphFromMemoryFile(const void* data, int size, const void* alpha_data, int alpha_size,
                              int texture, int mirror);
int ReCreateGraphFromMemoryFile(const void* data, int size, int handle, const void* alpha_data,
                                int alpha_size, int texture, int mirror);
int CreateGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int texture, int mirror,
                              int mirror_here);
int CreateDivGraphFromGraphImage(GraphImage* image, GraphImage* alpha, int total, int across,
                                 int down, int width, int height, int* handles, int texture,
                                 int mirror, int mirror_here);
int TransferGraphImageToGraph(GraphImage* image, GraphImage* alpha, int handle, int texture,
                              int mirror, int mirror_here);
int MakeDrawableGraph(int width, int height);
int MakeSubGraph(int x, int y, int width, int height, int source);
int FillGraph(int handle, int r, int g, int b, int a);
// Either pointer may be null.
int GetGraphSize(int handle, int* width, int* height);
int IsGraphHandleValid(int handle);
// The int is 0 now and becomes 1 when the graph is deleted; null for none.
int SetGraphLostFlag(int handle, int32_t* flag);
int DeleteGraph(int handle, int log_flag);
int DeleteAllGraphs(int log_flag);
// What restores graphs after a lost device; null puts back the default, which loads each graph
// again from its file.
int SetGraphRestoreCallback(void (*routine)());

// These options fail before start-up, which resets them.
int SetCreateGraphColorBits(int bits);
int GetCreateGraphColorBits();
int SetCreateGraphDrawTargetFlag(int flag);
int GetCreateGraphDrawTargetFlag();
int SetCreateGraphColorKeyFlag(int flag);
int GetCreateGraphColorKeyFlag();
int SetCreateGraphAlphaChannelFlag(int flag);
int GetCreateGraphAlphaChannelFlag();
int SetCreateGraphSystemMemFlag(int flag);
int GetCreateGraphSystemMemFlag();
// These two fail before start-up, which resets them.
int SetTransColorEdgeBleed(int flag);
int SetTransparentColor(int r, int g, int b);

// Decodes an image file (or a file image in memory) by its content: BMP, JPEG, PNG, TGA, DDS
// or raw BGRA. The GraphImage is the caller's to free (FreeGraphImage).
int LoadGraphImageFile(const char* file_name, const void* memory_image, int memory_size,
                       int from_memory, GraphImage* result, int mirror);
int LoadGraphImageFromStream(StreamData* stream, GraphImage* image);

// ---- Fonts and text

// Size, thickness, font type (kFontType*), character set (kCharSet*) and edge size may be -1
// for their defaults; forced slot and check are -1. A null face is the default face.
int CreateFontToHandle(const char* face, int size, int thickness, int font_type, int char_set,
                       int edge_size, int italic, int forced_slot, int forced_check);
int DeleteFontToHandle(int font);
int CheckFontHandleValid(int font);
int GetFontSizeToHandle(int font);
// Any pointer may be null; face takes 256 bytes.
int GetFontStateToHandle(char* face, int* size, int* thickness, int font);
int SetFontSpaceToHandle(int spacing, int font);
// Null for none.
int SetFontLostFlag(int font, int32_t* lost_flag);
int GetDefaultFontHandle();
// The default font's settings fail before start-up, which sets them anew.
int SetDefaultFontSize(int size);
int SetDefaultFontThickness(int thickness);
int SetDefaultFontSizeAndThickness(const char* face, int size, int thickness);

// With the default font; an edge colour draws round the glyphs of an edged font. A null or empty
// text draws nothing and returns 0.
int DrawTextAt(int x, int y, const char* text, uint32_t color, uint32_t edge_color);
// Radix 2 .. 36.
int DrawIntegerAt(int x, int y, int value, int radix, uint32_t color, uint32_t edge_color);
int DrawDecimalAt(int x, int y, double value, int digits, uint32_t color, uint32_t edge_color);
int DrawTextToHandle(int x, int y, const char* text, uint32_t color, int font, uint32_t edge_color,
                     int vertical);
int DrawDecimalToHandle(int x, int y, double value, int digits, uint32_t color, int font,
                        uint32_t edge_color);
// Pixels by which drawing the text moves the draw position, spacing included: x = (640 -
// width) / 2 centres it. -1 for no text or a bad font (or a negative spacing's -1), and -1 and a
// line for a width past the int range.
int MeasureTextWidth(const char* text);
int MeasureTextWidthToHandle(const char* text, int font);
// printf-style text in the default font; up to 65535 bytes once formatted. -1 and a line before
// start-up and after shut-down.
int DrawTextFormat(int x, int y, uint32_t color, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---- Soft images and screen pictures
// A soft image is a 32-bit picture with alpha held in memory. Sizes are bounded as pictures
// are (at most 16384 on a side and 64 MiB of pixels); channels are 0 to 255.

// Cleared to transparent black.
int CreateSoftImage(int width, int height);
// Any picture LoadGraphFile takes, archives included; without alpha it is opaque.
int LoadSoftImageFile(const char* path);
int SetSoftImagePixel(int handle, int x, int y, int r, int g, int b, int a);
// Any channel pointer may be null.
int GetSoftImagePixel(int handle, int x, int y, int* r, int* g, int* b, int* a);
// Either pointer may be null (also for GetMaskSize).
int GetSoftImageSize(int handle, int* width, int* height);
// A new graph with the image's pixels and alpha; the image stays.
int MakeGraphFromSoftImage(int handle);
// A PNG with alpha.
int SaveSoftImageFile(int handle, const char* path);
int ReleaseSoftImage(int handle);
int ReleaseAllSoftImages();
// The draw target's rectangle (right and bottom excluded; it must lie inside the target) as a
// PNG, draws still pending included.
int SaveScreenPicture(int x1, int y1, int x2, int y2, const char* path);

// ---- Masks
// One mask layer the size of the screen, made open by the first of these calls; while
// EnableMaskDrawing(1) is on, every draw lands only where the layer is open. On the device a
// screen larger than its largest texture has no layer: these calls are -1 and a line there.

// All closed.
int CreateMaskHandle(int width, int height);
// Open where the picture's red is 128 or more.
int LoadMaskFromPicture(const char* path);
int GetMaskSize(int mask, int* width, int* height);
// open 1 opens the pixel, 0 closes it.
int SetMaskPixel(int mask, int x, int y, int open);
// Mode 0: the mask's pixels replace the layer's; 1: they open the layer where the mask is open.
int PutMaskOnLayer(int x, int y, int mask, int mode);
// 1 opens the whole layer, 0 closes it.
int FillMaskLayer(int open);
// -1 and a line before the layer exists, changing nothing: GetMaskUseFlag keeps its value, 1
// from start-up until the first call that makes the layer (which makes it 0).
int EnableMaskDrawing(int flag);
int GetMaskUseFlag();
int ReleaseMaskHandle(int handle);
int ReleaseAllMaskHandles();

// ---- 3-D: matrices, camera and lights
// Matrices are 16 floats row by row; points are row vectors multiplied on the left. A null matrix
// or vector is -1 and a line (null from those returning a Vector3*, 0 from DotVector), except
// that MultiplyMatrix into a null `out` does nothing and returns 0.

int MakeIdentityMatrix(float* out);
int MultiplyMatrix(float* out, const float* a, const float* b);
int MakePerspectiveMatrix(float* out, float fov, float near_plane, float far_plane, float aspect);
int MakeOrthoMatrix(float* out, float size, float near_plane, float far_plane, float aspect);
int MakeTransposedMatrix(float* out, const float* in);
// A matrix without an inverse leaves out as it was.
int MakeInverseMatrix(float* out, const float* in);
int MakeViewportMatrix(float* out, float x, float y, float width, float height);
int MakeLookAtMatrix(float* out, const Vector3* eye, const Vector3* target, const Vector3* up);
int NormalizeVector(Vector3* out, const Vector3* in);
Vector3* MakeNormalizedVector(Vector3* out, float x, float y, float z);
float DotVector(const Vector3* a, const Vector3* b);
Vector3* TransformPoint(Vector3* out, const Vector3* v, const float* m);
int TransformVector(Vector3* out, const Vector3* v, const float* m);
Vector3* TransformDirection(Vector3* out, const Vector3* v, const float* m);

// The transforms and the camera fail before start-up, which resets them.
int SetWorldTransform(const float* m);
int SetViewMatrix(const float* m);
int SetProjectionMatrix(const float* m);
int SetViewportOrigin(float x, float y);
int SetCameraClipPlanes(float near_plane, float far_plane);
int SetCameraPerspective(float fov);
int SetCameraProjectionMatrix(const float* m);

int CreateDirectionalLight(float x, float y, float z);
int DeleteLight(int handle);
int DeleteAllLights();
int GetLightCount();

// ---- Sounds and music
// Play types: 0 plays once and waits for the end of that play (another play of the same
// handle, looped in another buffer, goes on), 3 loops, anything else plays once in the
// background. fromStart 1 plays from the beginning.

// bufferCount: the plays of the sound that may overlap, 1 .. 10 (more counts as 10; below 1:
// -1 with a log line). A load that fails returns -1 and logs why, in whole lines.
int LoadSoundFile(const char* path, int bufferCount, int unionHandle);
// The image stays the caller's. bufferCount 1 .. 10; any other: -1 with a log line.
int CreateSoundFromMemoryImage(const void* image, int imageBytes, int bufferCount, int unionHandle);
// fromStart 0 on a sound that plays leaves it playing: a whole sound returns 0, a stream sound
// (create mode 2 or 3) returns -1 without a log line.
int PlaySoundHandle(int handle, int playType, int fromStart);
int StopSoundHandle(int handle);
// 1 while it plays, 0 when not, -1 for a bad handle.
int IsSoundHandlePlaying(int handle);
int GetSoundCurrentTimeMs(int handle);
int GetSoundTotalSamples(int handle);
int GetSoundTotalTimeMs(int handle);
int DeleteSoundHandle(int handle);
int DeleteAllSoundHandles();
// How later loads keep a sound: 0 decoded whole, 2 streamed from a copy, 3 from the file.
// Fails before start-up, which sets it to 0.
int SetSoundCreateMode(int mode);
int GetSoundCreateMode();
// One sound at a time: each call releases the sound the last one played.
int PlaySoundFile(const char* path, int playType);
// Linear, 0 silent .. 255 as recorded (the default); a playing sound changes at once.
int SetSoundHandleVolume(int handle, int volume);
int GetSoundHandleVolume(int handle);
// -255 .. 255: p > 0 scales the left channel by (255 - p) / 255, p < 0 the right by
// (255 + p) / 255.
int SetSoundHandlePan(int handle, int pan);
int GetSoundHandlePan(int handle, int* pan);
// Samples a second, 100 .. 200000 (pitch and speed change together); 0 the sound's own rate.
int SetSoundHandleFrequency(int handle, int hz);
int GetSoundHandleFrequency(int handle);

// Stream sounds: entries added to one sound handle play one after the other. A sound takes at
// most three entries, all of one PCM format; an entry added while the sound plays, a fourth
// entry and one of another format are refused: -1, and the log says why.
int LoadStreamSoundFile(const char* path, int loopCount, int soundHandle, int dataType,
                        int unionHandle);
int CreateStreamSoundFromMemory(const void* image, int imageSize, int loopCount, int soundHandle,
                                int dataType, int unionHandle);
int SetupStreamSoundPlayback(int soundHandle);
int PlayStreamSoundHandle(int soundHandle, int playType, int fromStart);
int StopStreamSound(int soundHandle);
int IsStreamSoundPlaying(int soundHandle);
int GetStreamSoundCurrentTimeMs(int soundHandle);

// MIDI music handles: data that is no Standard MIDI file fails at the load.
int LoadMusicMem(const char* path);
int LoadMusicFromMemory(const void* data, int size);
int PlayMusicHandle(int musicHandle, int playType);
int StopMusicHandle(int musicHandle);
int IsMusicHandlePlaying(int musicHandle);
int DeleteMusicHandle(int musicHandle);
int DeleteAllMusicHandles();
// One music at a time: a MIDI file, else any sound file streamed.
int PlayMusicFile(const char* path, int playType);
int StopMusicFile();
int IsMusicFilePlaying();
// 0 .. 255 (the default) for MIDI music and PlayMusicFile's sounds, at once and for later plays.
// -1 and a line while sound is not started.
int SetMusicVolume(int volume);
// The setting: 255 before start-up and again after shut-down.
int GetMusicVolume();

// ---- Movies
// A graph loaded from a movie file (Ogg Theora) shows its frame of the moment when drawn.

// Width and height may be null; a null callback is none.
int OpenMovie(const char* path, int* width, int* height, int mode);
int CloseMovie(int movie);
int UpdateMovieFrame(int movie, int ignored);
int PauseMovie(int movie, int bySystem);
int SetMovieCallback(int movie, void (*callback)(const MovieData* movie, uint32_t user),
                     uint32_t user);
