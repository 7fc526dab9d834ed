// Text entry: key-input handles edit a string taken from the character ring (key_input_ring.h)
// with a cursor, a selection, the clipboard and limits; the IME's composition and candidate
// list are followed through the main window's IME messages.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

constexpr int kKeyInputHandles = 256;
constexpr int kMaxKeyInputLength = 0x7FFFFF;  // bytes of one handle's text
constexpr int32_t kKeyInputHandleTag = 0x38000000;

struct KeyInputRecord {
    int32_t used;
    int32_t check;
    int32_t ended;  // input finished
    int32_t cancelled;
    int32_t length;                          // bytes
    int32_t max_length;                      // bytes
    int32_t selection_start, selection_end;  // -1 without a selection
    int32_t display_offset;                  // kept no larger than the length
    int32_t cursor;                          // byte position
    char* buffer;                            // owned
    int32_t cancel_allowed;
    int32_t single_byte_only;
    int32_t numeric_only;
};

struct KeyInputState {
    char composition[1024];
    int32_t composition_active;
    int32_t composition_cursor;  // in characters
    char saved_composition[1024];
    uint32_t clauses[1024];
    int32_t clause_count;
    uint8_t attributes[1024];
    int32_t attribute_count;
    void* candidate_list;
    int32_t candidate_list_size;
    int32_t ime_enabled;
    int32_t ime_open;
    int32_t limit_to_free_space;     // no setter in this system
    int32_t max_composition_length;  // 0: none; no setter in this system
    int32_t ime_reset_state;         // 0 idle, 1 to 4 the steps of a reset
    uint32_t colors[15];
    int32_t blink_start;
    int32_t blink_period;
    int32_t cursor_visible;
    int32_t active_handle;  // -1 none
    KeyInputRecord records[kKeyInputHandles];
    int32_t next_check;
    int32_t open_status_guard;
};

extern KeyInputState g_KeyInput;

// The control codes editing keys put into the ring, {virtual key, code}, ended by {0, 0}.
struct KeyInputCode {
    int virtual_key;
    int code;
};
extern const KeyInputCode KeyInputCodeTable[10];

// Clears the input buffers and sets the default string colours, made in the screen's colour
// format by `make_color`.
int InitKeyInput(uint32_t (*make_color)(int r, int g, int b));
int TerminateKeyInput();
// Takes (or with consume 0 peeks at) the next whole character of the ring: 0 none, or its
// byte count. A lead byte whose second byte has not arrived stays in the ring.
int GetKeyInputChar(uint8_t out[2], int consume);
int IsKeyInputControlCode(uint8_t code);
int CountMultiByteChars(const char* text, int n);
int ResetKeyInputCursorBlink();
// Typed or pasted, a character the library's code page lacks is left out with this line.
int LogCharacterLeftOut(uint32_t code_point);
int DeleteKeyInputSelection(KeyInputRecord* record);
// A handle for a string of at most `max_length` bytes; -1 when every record is in use.
int MakeKeyInputHandle(int max_length, int cancel_allowed, int single_byte_only, int numeric_only);
// The handle that takes typed text from now on; switches the IME on. What was typed before is
// dropped, and a handle whose input had ended takes typing again. -1 makes none active.
int SetActiveKeyInput(int handle);
int DeleteKeyInput(int handle);
// The text, cut after the last whole character that fits into size - 1 bytes, and a NUL; the
// bytes written. A null buffer with size 0 asks for the whole text's length.
int GetKeyInputText(int handle, char* buffer, int size);
// Replaces the text, the cursor at its end; characters the handle refuses are left out and the
// text ends before the first that no longer fits.
int SetKeyInputText(int handle, const char* text);
// 0 typing, 1 ended with Enter, 2 cancelled with Esc; -1 for a bad handle.
int GetKeyInputState(int handle);
// 1 while the handle is the active one, still typing, and its cursor in the lit half of a blink.
int IsKeyInputCursorShown(int handle);
KeyInputRecord* GetKeyInputRecord(int handle);
int SetImeEnabled(int enable);
// SetImeEnabled without its check, for the library's own switches.
int ApplyImeEnabled(int enable);
int GetImeEnabledFlag();
// On activation: an enabled and open IME is reset on the next pass.
int MarkImeForReapply();
int ProcessKeyInput();
LRESULT HandleImeMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
