/*
 * Keeps up to a fixed number of text-entry handles and turns typed bytes and IME results into
 * edits of the active handle's string. Window messages reach HandleImeMessage, which mirrors the
 * composition and candidates into g_KeyInput and puts finished text into g_KeyInputRing.
 * ProcessKeyInput, called repeatedly, drains that ring through GetKeyInputChar and Edit into the
 * active record until Enter or an allowed Escape ends the input. InitKeyInput comes first because
 * it wipes the shared state. After it a caller makes a handle, activates it, watches
 * GetKeyInputState, reads the text and deletes the handle.
 */
#include "library/system/key_input.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "library/system/base_helpers.h"
#include "library/system/fatal_error.h"
#include "library/system/message_pump.h"
#include "library/system/key_input_ring.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"
#include "library/system/window_extras.h"

// One state shared by the handle table, the cursor blink and the IME mirror. The message handler
// writes it and the editing calls read it, without locking here.
KeyInputState g_KeyInput;

// Editing keys and the one-byte codes that stand for them in the ring. The pair of zeros ends the
// table: IsKeyInputControlCode stops at the first virtual key of 0, so new entries go before it.
const KeyInputCode KeyInputCodeTable[10] = {
    {VK_DELETE, 0x10}, {VK_LEFT, 0x1D}, {VK_RIGHT, 0x1C}, {VK_UP, 0x1E},   {VK_DOWN, 0x1F},
    {VK_HOME, 0x1A},   {VK_END, 0x19},  {VK_PRIOR, 0x17}, {VK_NEXT, 0x15}, {0, 0},
};

namespace {

constexpr int kBlinkPeriodMs = 500;
// A handle packs the slot in its low 16 bits, an 11-bit check in bits 16 to 26 and the kind tag in
// bits 27 to 30. The sign bit stays clear, so negative values can never be handles.
constexpr int32_t kHandleCheckMask = 0x07FF0000;
constexpr int32_t kHandleKindMask = 0x78000000;

// The IME calls, through the table of Imm32 exports (each may be missing).
template <auto Fn>
auto Imm(FARPROC p) {
    // The named function serves for its type only; the call goes to the loaded address, and a
    // missing export stays null for the caller to test.
    return reinterpret_cast<decltype(Fn)>(p);
}

// The main window's input context for the length of one job.
class ImeContext {
  public:
    // If the export is missing or the window has no context, imc_ stays null and each method below
    // does nothing or returns 0, so callers need no check of their own.
    explicit ImeContext(HWND hwnd) : hwnd_(hwnd) {
        if (auto get = Imm<&ImmGetContext>(g_System.imm32.ImmGetContext)) imc_ = get(hwnd);
    }
    // A context that was obtained must be given back to the same window, so the destructor pairs
    // the release with the constructor's get on every way out.
    ~ImeContext() {
        if (auto release = Imm<&ImmReleaseContext>(g_System.imm32.ImmReleaseContext);
            release && imc_)
            release(hwnd_, imc_);
    }
    // A copy would release the same context a second time.
    ImeContext(const ImeContext&) = delete;
    ImeContext& operator=(const ImeContext&) = delete;

    void CancelComposition() {
        if (auto notify = Imm<&ImmNotifyIME>(g_System.imm32.ImmNotifyIME); notify && imc_)
            notify(imc_, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    }
    void SetOpen(BOOL open) {
        if (auto set = Imm<&ImmSetOpenStatus>(g_System.imm32.ImmSetOpenStatus); set && imc_)
            set(imc_, open);
    }
    BOOL Open() {
        auto get = Imm<&ImmGetOpenStatus>(g_System.imm32.ImmGetOpenStatus);
        return get && imc_ ? get(imc_) : FALSE;
    }
    void SetComposition(char* text) {
        if (auto set = Imm<&ImmSetCompositionStringA>(g_System.imm32.ImmSetCompositionStringA);
            set && imc_)
            set(imc_, SCS_SETSTR, text, static_cast<DWORD>(std::strlen(text)), nullptr, 0);
    }
    // The bytes read, 0 on failure.
    int Read(DWORD index, void* buffer, DWORD size) {
        auto get = Imm<&ImmGetCompositionStringA>(g_System.imm32.ImmGetCompositionStringA);
        if (get == nullptr || imc_ == nullptr) return 0;
        LONG n = get(imc_, index, buffer, size);
        // Imm32 reports errors as negative values, which become 0 here. The count is also held to
        // the buffer size, so callers can use it as a loop bound or element count.
        return n < 0 ? 0 : static_cast<int>(std::min<LONG>(n, static_cast<LONG>(size)));
    }
    // For GCS_CURSORPOS the position comes back as the return value itself, so no buffer is
    // passed. The A version counts in bytes, and OnComposition turns that into characters.
    LONG CursorBytes() {
        auto get = Imm<&ImmGetCompositionStringA>(g_System.imm32.ImmGetCompositionStringA);
        return get && imc_ ? get(imc_, GCS_CURSORPOS, nullptr, 0) : 0;
    }
    // A null list with size 0 asks for the size needed; a second call with a buffer of that size
    // fetches the list.
    DWORD Candidates(CANDIDATELIST* list, DWORD size) {
        auto get = Imm<&ImmGetCandidateListA>(g_System.imm32.ImmGetCandidateListA);
        return get && imc_ ? get(imc_, 0, list, size) : 0;
    }
    HIMC handle() const { return imc_; }

  private:
    HWND hwnd_;
    HIMC imc_ = nullptr;
};

int LogBadHandle(int handle) {
    return WriteLogFormat("キー入力ハンドル値が異常です( %08x )", static_cast<unsigned>(handle));
}

int32_t TickNow() {
    return ReadTickMilliseconds();
}

int HandleOf(int slot) {
    // The check is read from the record, so this works only while the slot is in use: deletion
    // zeroes it. Slot 3 with check 5 gives the tag with 0x00050003 added.
    return kKeyInputHandleTag | (g_KeyInput.records[slot].check << 16) | slot;
}

// Both ends are byte offsets, and -1 marks no selection. The start is the fixed end and may lie
// after the other one, so users of the range sort the two first.
bool HasSelection(const KeyInputRecord& r) {
    return r.selection_start != -1 && r.selection_end != -1;
}

// The byte size of the character before `pos` (2 when the byte before is a second byte).
int SizeBefore(const KeyInputRecord& r, int pos) {
    if (pos <= 0) return 0;
    return pos >= 2 && GetMultiBytePosKind(r.buffer, pos - 1, g_System.char_set) == 2 ? 2 : 1;
}

// Gives 0 at the end of the text, which makes a move to the right there stand still. A lead byte
// that is the last byte counts as one byte, so no size reaches past the text.
int SizeAt(const KeyInputRecord& r, int pos) {
    if (pos >= r.length) return 0;
    return pos + 1 < r.length && IsMultiByteLead(r.buffer + pos, g_System.char_set) ? 2 : 1;
}

// Needs at + count to be within the length. It restores the terminator and pulls display_offset
// back into the text, but leaves the cursor and the selection to the caller.
void RemoveBytes(KeyInputRecord& r, int at, int count) {
    std::memmove(r.buffer + at, r.buffer + at + count, static_cast<size_t>(r.length - at - count));
    r.length -= count;
    r.buffer[r.length] = '\0';
    r.display_offset = std::min(r.display_offset, r.length);
}

void CopySelection(const KeyInputRecord& r) {
    if (!HasSelection(r)) return;
    const int lo = std::min(r.selection_start, r.selection_end);
    const int hi = std::max(r.selection_start, r.selection_end);
    // The selected bytes have no terminator of their own inside the buffer, so they are copied out
    // with one added. A failed allocation leaves the clipboard as it was.
    char* text = static_cast<char*>(AllocMemory(static_cast<uint32_t>(hi - lo + 1)));
    if (text == nullptr) return;
    std::memcpy(text, r.buffer + lo, static_cast<size_t>(hi - lo));
    text[hi - lo] = '\0';
    SetClipboardText(text);
    FreeMemory(text);
}

// Left and right by one character, Home and End; with Shift the selection runs from where
// the cursor was.
void MoveCursor(KeyInputRecord& r, int to, bool shift) {
    if (shift) {
        // Only the first shifted move sets the fixed end; later ones move just the other end. From
        // cursor 4, two shifted steps left over single-byte characters give start 4 and end 2,
        // which selects bytes 2 and 3.
        if (!HasSelection(r)) r.selection_start = r.cursor;
        r.selection_end = to;
    } else {
        r.selection_start = r.selection_end = -1;
    }
    r.cursor = to;
}

// Whether the handle takes the character where the text so far has a dot or not and the
// cursor is at its start or not.
bool AcceptsAt(const KeyInputRecord& r, const uint8_t* c, int size, bool at_start, bool has_dot) {
    if (r.numeric_only) {
        if (size != 1) return false;
        if (c[0] >= '0' && c[0] <= '9') return true;
        if (c[0] == '-') return at_start;
        if (c[0] == '.') return !has_dot;
        return false;
    }
    return !(r.single_byte_only && size == 2);
}

bool Accepts(const KeyInputRecord& r, const uint8_t* c, int size) {
    return AcceptsAt(r, c, size, r.cursor == 0,
                     std::memchr(r.buffer, '.', static_cast<size_t>(r.length)) != nullptr);
}

void Insert(KeyInputRecord& r, const uint8_t* c, int size) {
    // The selection goes before the character is judged, so a dot can replace a selected dot. A
    // character that is then refused has still removed the selection.
    DeleteKeyInputSelection(&r);
    if (!Accepts(r, c, size) || size > r.max_length) return;
    // A full string gives up its last character.
    while (r.length + size > r.max_length && r.length > 0) {
        // With room for 4 bytes, text "abcd" and the cursor at the end, typing x drops d, pulls
        // the cursor back to 3 and gives "abcx". One two-byte character may need two single-byte
        // ones to go.
        RemoveBytes(r, r.length - SizeBefore(r, r.length), SizeBefore(r, r.length));
        r.cursor = std::min(r.cursor, r.length);
    }
    // The tail moves before the character is written, or its first bytes would be lost. The loop
    // above has kept length plus size within max_length, and the buffer has one byte more for the
    // terminator.
    std::memmove(r.buffer + r.cursor + size, r.buffer + r.cursor,
                 static_cast<size_t>(r.length - r.cursor));
    std::memcpy(r.buffer + r.cursor, c, static_cast<size_t>(size));
    r.cursor += size;
    r.length += size;
    r.buffer[r.length] = '\0';
}

// Characters put in at the cursor one after another, each as `Insert` puts a typed one, in
// time that grows with the text and the characters rather than with their product: the text
// is held split at the cursor, and a full text gives up the last character of the part after
// the cursor first, then of the part before it, as `Insert` does.
class Inserter {
  public:
    explicit Inserter(KeyInputRecord& r) : r_(r) {}
    Inserter(const Inserter&) = delete;
    Inserter& operator=(const Inserter&) = delete;

    void Add(const uint8_t* c, int size) {
        // The split waits for the first character, so a paste that brings none leaves the text and
        // the selection alone. As in Insert, even a refused character removes the selection.
        if (!started_) Start();
        if (!AcceptsAt(r_, c, size, before_.empty(), dots_ > 0) || size > r_.max_length) return;
        while (length_ + size > r_.max_length && length_ > 0) {
            // The part after the cursor gives way first. With room for 4, "abcd" and the cursor at
            // 2, adding x and y drops d and then c for "abxy"; a further z finds nothing after the
            // cursor and replaces y, giving "abxz".
            std::vector<Char>& side = after_.empty() ? before_ : after_;
            length_ -= side.back().size;
            // The dot count follows each character dropped, so a numeric handle can take a new dot
            // once the old one has been pushed out.
            dots_ -= side.back().IsDot() ? 1 : 0;
            side.pop_back();
            r_.display_offset = std::min(r_.display_offset, length_);
        }
        before_.push_back(Char{{c[0], size == 2 ? c[1] : uint8_t{0}}, static_cast<uint8_t>(size)});
        length_ += size;
        dots_ += before_.back().IsDot() ? 1 : 0;
    }
    // Writes the text back, the cursor after the last character put in.
    void Finish() {
        if (!started_) return;
        int at = 0;
        for (const std::vector<Char>* part : {&before_, &after_}) {
            // The first part has been written by now, so the offset reached is the place just
            // after the last character put in.
            if (part == &after_) r_.cursor = at;
            for (const Char& c : *part) {
                std::memcpy(r_.buffer + at, c.bytes, c.size);
                at += c.size;
            }
        }
        r_.length = at;
        r_.buffer[at] = '\0';
    }

  private:
    struct Char {
        uint8_t bytes[2];
        uint8_t size;
        bool IsDot() const { return size == 1 && bytes[0] == '.'; }
    };
    void Start() {
        started_ = true;
        // The deletion must come before the split, since it changes both the length and the cursor
        // that the loop divides the text by.
        DeleteKeyInputSelection(&r_);
        for (int at = 0; at < r_.length;) {
            const int size = SizeAt(r_, at);
            const Char c{{static_cast<uint8_t>(r_.buffer[at]),
                          size == 2 ? static_cast<uint8_t>(r_.buffer[at + 1]) : uint8_t{0}},
                         static_cast<uint8_t>(size)};
            (at < r_.cursor ? before_ : after_).push_back(c);
            dots_ += c.IsDot() ? 1 : 0;
            at += size;
        }
        length_ = r_.length;
    }

    KeyInputRecord& r_;
    bool started_ = false;
    std::vector<Char> before_, after_;
    // Bytes held in both parts together, the same unit as max_length; the vectors' sizes count
    // characters.
    int length_ = 0;
    int dots_ = 0;
};

// A paste is text, not keys: the clipboard's characters up to its first line end go in as
// typed ones, control characters are left out, and so is, with a log line, a character that
// CP932 lacks. The whole clipboard is read, so the handle's own limit decides what stays.
void Paste(KeyInputRecord& r) {
    // The clipboard may be held by another program; the paste is then dropped without a log line.
    if (!OpenClipboard(g_System.main_window)) return;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        const WCHAR* text = static_cast<const WCHAR*>(GlobalLock(data));
        // The block's size bounds the loop as well as the zero, so text without a terminator is
        // not read past its end. A failed lock gives 0 units and leaves the handle unchanged.
        const size_t units = text != nullptr ? GlobalSize(data) / sizeof(WCHAR) : 0;
        Inserter inserter(r);
        for (size_t i = 0; i < units && text[i] != 0;) {
            const uint32_t unit = text[i];
            if (unit == 0x0D || unit == 0x0A) break;
            // Only a high surrogate followed directly by a low one makes a pair. D83D DE00 gives
            // 0x10000 + 0xF400 + 0x200 = 0x1F600; an unpaired half goes on as a unit of its own.
            const bool pair = unit >= 0xD800 && unit < 0xDC00 && i + 1 < units &&
                              text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
            const uint32_t code_point =
                pair ? 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00) : unit;
            const int count = pair ? 2 : 1;
            const WCHAR* wide = text + i;
            // The index moves on before the checks below, so their continue statements cannot loop
            // on the same character.
            i += count;
            if (code_point < 0x20 || code_point == 0x7F) continue;
            uint8_t c[2] = {static_cast<uint8_t>(code_point), 0};
            int size = 1;
            if (code_point >= 0x80) {
                char bytes[2];
                BOOL lacks = FALSE;
                size =
                    WideCharToMultiByte(932, 0, wide, count, bytes, sizeof bytes, nullptr, &lacks);
                // The conversion is fixed to CP932 while the editor splits text by the current
                // char_set. One byte must therefore not be a lead byte and two must begin with
                // one, or later steps would cut the string in the wrong places.
                if (lacks || size < 1 || size > 2 ||
                    (size == 1) == (IsMultiByteLead(bytes, g_System.char_set) != 0)) {
                    LogCharacterLeftOut(code_point);
                    continue;
                }
                std::memcpy(c, bytes, static_cast<size_t>(size));
            }
            inserter.Add(c, size);
        }
        inserter.Finish();
        GlobalUnlock(data);
    }
    CloseClipboard();
}

// Shift is as it was when the key went down, not as the keys stand when the ring is read.
void Edit(KeyInputRecord& r, const uint8_t* c, int size, bool shift) {
    switch (c[0]) {
        case 0x0D:
            r.ended = 1;
            break;
        case 0x1B:
            // Without cancel_allowed, Escape is swallowed and the input goes on. With it, ended is
            // set as well, because GetKeyInputState looks at cancelled only on an ended input.
            if (r.cancel_allowed) r.cancelled = r.ended = 1;
            break;
        case 0x08:
            if (HasSelection(r)) {
                DeleteKeyInputSelection(&r);
            } else if (r.cursor > 0) {
                const int n = SizeBefore(r, r.cursor);
                // The size is taken before the removal, because the cursor must step back by the
                // same number of bytes, 1 or 2.
                RemoveBytes(r, r.cursor - n, n);
                r.cursor -= n;
            }
            break;
        case 0x10:
            if (!HasSelection(r)) {
                if (r.cursor < r.length) RemoveBytes(r, r.cursor, SizeAt(r, r.cursor));
            } else {
                // Shift with Delete cuts: the copy has to be made before the bytes are gone.
                if (shift) CopySelection(r);
                DeleteKeyInputSelection(&r);
            }
            break;
        case 0x03:
            CopySelection(r);
            break;
        case 0x18:
            CopySelection(r);
            DeleteKeyInputSelection(&r);
            break;
        case 0x16:
            Paste(r);
            break;
        case 0x1D:
            MoveCursor(r, r.cursor - SizeBefore(r, r.cursor), shift);
            break;
        case 0x1C:
            MoveCursor(r, r.cursor + SizeAt(r, r.cursor), shift);
            break;
        case 0x1A:
            MoveCursor(r, 0, shift);
            break;
        case 0x19:
            MoveCursor(r, r.length, shift);
            break;
        // Tab, Up and Down have no meaning in a one-line string and are dropped here.
        case 0x09:
        case 0x1E:
        case 0x1F:
            break;
        default:
            // Codes with no editing meaning (Ctrl-A, Page Up, DEL, ...) are no text.
            if (size == 1 && IsKeyInputControlByte(c[0])) break;
            Insert(r, c, size);
            break;
    }
}

// The states are entry points into one sequence that runs through to the end in a single call.
// Starting at 1 does all of it, a higher state skips the earlier steps, and the state then returns
// to 0 so that it runs once.
void RunImeReset() {
    ImeContext ime(g_System.main_window);
    switch (g_KeyInput.ime_reset_state) {
        case 1:
            // Saved before the cancel, since the messages that follow a cancel can clear the live
            // composition. The last step puts this copy back.
            std::memcpy(g_KeyInput.saved_composition, g_KeyInput.composition,
                        sizeof g_KeyInput.saved_composition);
            ime.CancelComposition();
            [[fallthrough]];
        case 2:
            ime.SetOpen(FALSE);
            [[fallthrough]];
        case 3:
            ime.SetOpen(TRUE);
            [[fallthrough]];
        case 4:
            ime.SetOpen(TRUE);
            ime.SetComposition(g_KeyInput.saved_composition);
            break;
        default:
            break;
    }
    g_KeyInput.ime_reset_state = 0;
}

// A composition longer than the string may still take is cut after its last whole character.
void LimitComposition(const KeyInputRecord& r) {
    int limit = INT_MAX;
    // Both limits are in bytes, and the smaller one holds. With neither in force the composition
    // is left alone.
    if (g_KeyInput.limit_to_free_space) limit = r.max_length - r.length;
    if (g_KeyInput.max_composition_length > 0)
        limit = std::min(limit, g_KeyInput.max_composition_length);
    if (limit == INT_MAX) return;
    char* comp = g_KeyInput.composition;
    if (static_cast<int>(strnlen(comp, sizeof g_KeyInput.composition)) <= limit) return;
    int cut = 0;
    while (comp[cut] != '\0') {
        const int n = IsMultiByteLead(comp + cut, g_System.char_set) && comp[cut + 1] ? 2 : 1;
        // Stops before a character that would cross the limit. With 3 bytes free and two two-byte
        // characters, cut stays at 2 and only the first is kept.
        if (cut + n > limit) break;
        cut += n;
    }
    comp[std::max(cut, 0)] = '\0';
    ImeContext ime(g_System.main_window);
    // The shortened text must also go back to the IME, or its own composition would stay longer
    // than the copy kept here.
    ime.CancelComposition();
    ime.SetComposition(comp);
}

void ReadComposition(ImeContext& ime) {
    // Clearing first and reading one byte less than the buffer holds leaves a terminator after the
    // text, even when the read fails.
    std::memset(g_KeyInput.composition, 0, sizeof g_KeyInput.composition);
    ime.Read(GCS_COMPSTR, g_KeyInput.composition, sizeof g_KeyInput.composition - 1);
}

void FreeCandidates() {
    // Pointer and size are reset together, so repeated calls do no harm and readers see either a
    // whole list or none.
    if (g_KeyInput.candidate_list) FreeMemory(g_KeyInput.candidate_list);
    g_KeyInput.candidate_list = nullptr;
    g_KeyInput.candidate_list_size = 0;
}

void ReadCandidates(HWND hwnd) {
    ImeContext ime(hwnd);
    // The old list goes first, so a failure further down leaves no list rather than an outdated
    // one.
    FreeCandidates();
    const DWORD size = ime.Candidates(nullptr, 0);
    if (size == 0) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "漢字変換候補のデータサイズが０でした  DefHWND:%x IMC:%x\n",
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(hwnd)),
                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(ime.handle())));
        WriteLog(text);
        return;
    }
    void* list = AllocMemory(size);
    if (list == nullptr)
        FatalErrorExitFormat(
            "漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
            static_cast<int>(size));
    if (ime.Candidates(static_cast<CANDIDATELIST*>(list), size) == 0) {
        FreeMemory(list);
        char text[96];
        std::snprintf(text, sizeof text, "漢字変換候補の取得に失敗しました  BufSize:%d\n",
                      static_cast<int>(size));
        WriteLog(text);
        return;
    }
    // The list is stored only after the second call has filled it; from here g_KeyInput owns the
    // memory until FreeCandidates.
    g_KeyInput.candidate_list = list;
    g_KeyInput.candidate_list_size = static_cast<int32_t>(size);
}

// The flags say which parts changed, and only those are read again. One message can carry both a
// result and a new composition.
LRESULT OnComposition(HWND hwnd, LPARAM flags) {
    ImeContext ime(hwnd);
    if (flags & GCS_COMPSTR) ReadComposition(ime);
    if (flags & GCS_RESULTSTR) {
        char result[1024] = {};
        const int n = ime.Read(GCS_RESULTSTR, result, sizeof result);
        // Finished text joins the ring as typed bytes with no Shift, so it meets the same limits
        // and filters as keys do. It reaches the string at the next ProcessKeyInput.
        for (int i = 0; i < n; ++i) PutKeyInputTyped(static_cast<uint8_t>(result[i]), 0);
        // The finished part has left the composition, so the copy is read anew even when the
        // message has no GCS_COMPSTR flag.
        ReadComposition(ime);
    }
    if (flags & GCS_CURSORPOS)
        g_KeyInput.composition_cursor =
            CountMultiByteChars(g_KeyInput.composition, static_cast<int>(ime.CursorBytes()));
    if (flags & GCS_COMPCLAUSE)
        g_KeyInput.clause_count =
            ime.Read(GCS_COMPCLAUSE, g_KeyInput.clauses, sizeof g_KeyInput.clauses) / 4;
    if (flags & GCS_COMPATTR)
        g_KeyInput.attribute_count =
            ime.Read(GCS_COMPATTR, g_KeyInput.attributes, sizeof g_KeyInput.attributes);
    return 0;
}

// The IME's open switch changed: let it settle for up to 2 ms, then note where it stands.
void OnOpenStatus(HWND hwnd, WPARAM wparam, LPARAM lparam) {
    // The wait below runs the message loop, which can deliver the same notification again. The
    // guard makes such an inner call return at once instead of starting another wait.
    if (g_KeyInput.open_status_guard) return;
    g_KeyInput.open_status_guard = 1;
    DefWindowProcA(hwnd, WM_IME_NOTIFY, wparam, lparam);
    const uint64_t start = ReadTickMicroseconds(0);
    while (ReadTickMicroseconds(0) - start < 2000)
        if (ProcessWindowMessages() != 0) break;
    ImeContext ime(hwnd);
    g_KeyInput.ime_open = ime.Open() ? 1 : 0;
    g_KeyInput.open_status_guard = 0;
}

}  // namespace

// Zeroing the ring leaves its read and write positions equal, which means empty. It must run while
// no handle exists, since the wipe forgets their buffers without freeing them. make_color is
// called for each of the 15 entries and must not be null.
int InitKeyInput(uint32_t (*make_color)(int r, int g, int b)) {
    WriteLog("文字コードバッファの初期化を行います... ");
    std::memset(&g_KeyInput, 0, sizeof g_KeyInput);
    std::memset(&g_KeyInputRing, 0, sizeof g_KeyInputRing);
    const int colors[15][3] = {{255, 255, 255}, {255, 255, 255}, {255, 255, 0},  {0, 255, 255},
                               {255, 255, 255}, {255, 0, 0},     {255, 255, 20}, {0, 0, 0},
                               {0, 0, 0},       {0, 0, 0},       {255, 255, 0},  {0, 0, 0},
                               {255, 255, 255}, {0, 0, 0},       {128, 128, 128}};
    for (int i = 0; i < 15; ++i)
        g_KeyInput.colors[i] = make_color(colors[i][0], colors[i][1], colors[i][2]);
    // Zero would not do as the idle value: the code tests for -1 to see that no handle is active.
    g_KeyInput.active_handle = -1;
    g_KeyInput.blink_period = kBlinkPeriodMs;
    g_KeyInput.cursor_visible = 1;
    WriteLog("完了しました\n");
    return 0;
}

int TerminateKeyInput() {
    // Going through DeleteKeyInput frees each text buffer and, with the last handle, switches the
    // IME off.
    for (int slot = 0; slot < kKeyInputHandles; ++slot)
        if (g_KeyInput.records[slot].used) DeleteKeyInput(HandleOf(slot));
    g_KeyInput.active_handle = -1;
    return 0;
}

// Returns the character's size in bytes, or 0 when none is complete. With consume at 0 the read
// position stays, so the next call gives the same character.
int GetKeyInputChar(uint8_t out[2], int consume) {
    if (out == nullptr) return LogNullArgument("文字の格納先", "GetKeyInputChar");
    out[0] = out[1] = 0;
    KeyInputRing& ring = g_KeyInputRing;
    auto next = [](int32_t pos) { return pos + 1 == kKeyInputRingSize ? 0 : pos + 1; };
    if (ring.read_pos == ring.write_pos) return 0;
    int32_t pos = ring.read_pos;
    out[0] = ring.bytes[pos];
    pos = next(pos);
    int size = 1;
    // Editing codes are ruled out before the lead-byte test, so that one of them can never take
    // the following byte as its second half.
    if (!IsKeyInputControlCode(out[0]) && IsMultiByteLead(out, g_System.char_set)) {
        if (pos == ring.write_pos) {
            out[0] = 0;
            return 0;  // its second byte has not arrived yet
        }
        out[1] = ring.bytes[pos];
        pos = next(pos);
        size = 2;
    }
    if (consume) ring.read_pos = pos;
    return size;
}

int IsKeyInputControlCode(uint8_t code) {
    for (const KeyInputCode* k = KeyInputCodeTable; k->virtual_key; ++k)
        if (k->code == code) return 1;
    return 0;
}

// Looks at the first n bytes at most and stops early at a zero. A character that starts within n
// counts whole: a letter and a two-byte character give 2 for n = 3, and also for n = 2.
int CountMultiByteChars(const char* text, int n) {
    if (n < 1 || text == nullptr) return 0;
    int count = 0;
    for (int i = 0; i < n && text[i] != '\0'; ++count)
        i += IsMultiByteLead(text + i, g_System.char_set) && text[i + 1] != '\0' ? 2 : 1;
    return count;
}

int ResetKeyInputCursorBlink() {
    // Kept to 31 bits so that the start is never negative; IsKeyInputCursorShown masks its own
    // reading the same way.
    g_KeyInput.blink_start = TickNow() & 0x7FFFFFFF;
    g_KeyInput.cursor_visible = 1;
    return 0;
}

int LogCharacterLeftOut(uint32_t code_point) {
    return WriteLogFormat("CP932 にない文字 U+%04X を入力から外しました",
                          static_cast<unsigned>(code_point));
}

int DeleteKeyInputSelection(KeyInputRecord* record) {
    KeyInputRecord& r = *record;
    if (!HasSelection(r)) return 0;
    // Both ends are held to the present text, so RemoveBytes gets a range inside it and a count
    // that is not negative.
    const int lo = std::clamp(std::min(r.selection_start, r.selection_end), 0, r.length);
    const int hi = std::clamp(std::max(r.selection_start, r.selection_end), 0, r.length);
    RemoveBytes(r, lo, hi - lo);
    r.cursor = lo;
    r.selection_start = r.selection_end = -1;
    return 0;
}

int MakeKeyInputHandle(int max_length, int cancel_allowed, int single_byte_only, int numeric_only) {
    // Start-up empties the handle table: a handle made before it would be dropped.
    if (!g_System.started) return WriteLog("キー入力の初期化前です in MakeKeyInputHandle\n");
    if (max_length < 0 || max_length > kMaxKeyInputLength)
        return WriteLogFormat("最大長 %d は 0 から %d の範囲にありません in MakeKeyInputHandle",
                              max_length, kMaxKeyInputLength);
    for (int slot = 0; slot < kKeyInputHandles; ++slot) {
        KeyInputRecord& r = g_KeyInput.records[slot];
        if (r.used) continue;
        // The extra byte is for the terminator, so a maximum of 0 still gives a valid, empty
        // string.
        char* buffer = static_cast<char*>(AllocMemory(static_cast<uint32_t>(max_length) + 1));
        if (buffer == nullptr)
            return WriteLog("メモリの確保に失敗しました in MakeKeyInputHandle\n");
        std::memset(buffer, 0, static_cast<size_t>(max_length) + 1);
        r = KeyInputRecord{};
        r.used = 1;
        r.check = g_KeyInput.next_check;
        // The check moves on with each handle made and wraps after 2048. A slot used again gets a
        // different check, so a handle kept from before its deletion is refused.
        g_KeyInput.next_check = (g_KeyInput.next_check + 1) & 0x7FF;
        r.max_length = max_length;
        r.selection_start = r.selection_end = -1;
        r.buffer = buffer;
        r.cancel_allowed = cancel_allowed;
        r.single_byte_only = single_byte_only;
        r.numeric_only = numeric_only;
        return HandleOf(slot);
    }
    return WriteLogFormat("キー入力ハンドルの数が %d を越えました in MakeKeyInputHandle",
                          kKeyInputHandles);
}

// Null stands for a negative value, another kind of handle, a slot out of range, a free slot or an
// outdated check. The public calls taking a handle come through here first.
KeyInputRecord* GetKeyInputRecord(int handle) {
    if (handle < 0 || (handle & kHandleKindMask) != kKeyInputHandleTag) return nullptr;
    const int slot = handle & 0xFFFF;
    if (slot >= kKeyInputHandles) return nullptr;
    KeyInputRecord& r = g_KeyInput.records[slot];
    if (!r.used || r.check != ((handle & kHandleCheckMask) >> 16)) return nullptr;
    return &r;
}

int SetActiveKeyInput(int handle) {
    if (handle == -1) {
        // Only the choice of handle is cleared; the IME and the text stay as they are.
        g_KeyInput.active_handle = -1;
        return 0;
    }
    KeyInputRecord* r = GetKeyInputRecord(handle);
    if (r == nullptr) return LogBadHandle(handle);
    // What was typed before belongs to no handle: the key that led here must not end the input.
    g_KeyInputRing.read_pos = g_KeyInputRing.write_pos;
    // Clearing both marks lets a finished handle be used again. Its text and cursor are kept.
    r->ended = r->cancelled = 0;
    g_KeyInput.active_handle = handle;
    ApplyImeEnabled(1);
    ResetKeyInputCursorBlink();
    return 0;
}

int DeleteKeyInput(int handle) {
    KeyInputRecord* r = GetKeyInputRecord(handle);
    if (r == nullptr) return LogBadHandle(handle);
    if (r->buffer) FreeMemory(r->buffer);
    std::memset(r, 0, sizeof *r);
    if (g_KeyInput.active_handle == handle) g_KeyInput.active_handle = -1;
    bool any = false;
    for (const KeyInputRecord& other : g_KeyInput.records) any |= other.used != 0;
    // The IME stays on while some handle remains, active or not.
    if (!any) ApplyImeEnabled(0);
    return 0;
}

int GetKeyInputText(int handle, char* buffer, int size) {
    const KeyInputRecord* r = GetKeyInputRecord(handle);
    if (r == nullptr) return LogBadHandle(handle);
    if (size < 0 || (buffer == nullptr && size > 0))
        return WriteLogFormat("キー入力の文字列を受け取るバッファが異常です( サイズ %d )", size);
    // A null buffer with size 0 asks for the length in bytes, without the terminator.
    if (buffer == nullptr) return r->length;
    if (size == 0) return 0;
    int n = 0;
    while (n < r->length) {
        const int next = n + SizeAt(*r, n);
        // One byte is kept for the terminator, and a character is never split. For a letter and a
        // two-byte character, size 3 gives 1: the second would end at 3, past the 2 bytes free.
        if (next > size - 1) break;
        n = next;
    }
    std::memcpy(buffer, r->buffer, static_cast<size_t>(n));
    buffer[n] = '\0';
    return n;
}

int SetKeyInputText(int handle, const char* text) {
    KeyInputRecord* r = GetKeyInputRecord(handle);
    if (r == nullptr) return LogBadHandle(handle);
    if (text == nullptr) return WriteLog("キー入力に設定する文字列がありません\n");
    r->length = r->cursor = r->display_offset = 0;
    r->selection_start = r->selection_end = -1;
    r->buffer[0] = '\0';
    // Each character as typing would take it, up to the first that no longer fits.
    for (const char* p = text; *p != '\0';) {
        const uint8_t* c = reinterpret_cast<const uint8_t*>(p);
        const bool lead = IsMultiByteLead(p, g_System.char_set) != 0;
        if (lead && p[1] == '\0') break;  // a lead byte without its second byte
        // A lead byte before a byte no character ends with is left out alone.
        const int size = lead && IsKeyInputSecondByte(c[1]) ? 2 : 1;
        p += size;
        if ((size == 1 && (lead || IsKeyInputControlByte(c[0]))) || !Accepts(*r, c, size))
            continue;
        // Unlike typing, which pushes out the last character, setting a text stops at the first
        // one that does not fit, so the beginning is kept.
        if (r->length + size > r->max_length) break;
        std::memcpy(r->buffer + r->length, c, static_cast<size_t>(size));
        r->length += size;
        // The cursor has to follow each character, because Accepts takes cursor 0 as the start of
        // the text and would otherwise allow a minus anywhere.
        r->cursor = r->length;
        r->buffer[r->length] = '\0';
    }
    return 0;
}

int GetKeyInputState(int handle) {
    const KeyInputRecord* r = GetKeyInputRecord(handle);
    if (r == nullptr) return LogBadHandle(handle);
    // 0 while input goes on, 1 when it was confirmed, 2 when it was cancelled.
    return !r->ended ? 0 : r->cancelled ? 2 : 1;
}

int IsKeyInputCursorShown(int handle) {
    const KeyInputRecord* r = GetKeyInputRecord(handle);
    if (r == nullptr || handle != g_KeyInput.active_handle || r->ended) return 0;
    const int32_t period = std::max(g_KeyInput.blink_period, 1);
    // The mask makes the difference right when the 31-bit clock wraps: from 0x7FFFFFF0 to 0x10
    // gives 0x20, or 32 ms. With a period of 500, 700 ms falls in the odd, hidden half and 1200 ms
    // is visible again.
    const int32_t elapsed = ((TickNow() & 0x7FFFFFFF) - g_KeyInput.blink_start) & 0x7FFFFFFF;
    g_KeyInput.cursor_visible = (elapsed / period) % 2 == 0 ? 1 : 0;
    return g_KeyInput.cursor_visible;
}

int SetImeEnabled(int enable) {
    // Start-up sets the key input anew: a setting made before it would be lost.
    if (!g_System.started) return WriteLog("キー入力の初期化前です in SetImeEnabled\n");
    return ApplyImeEnabled(enable);
}

// Any nonzero value becomes 1, so the comparison with the stored flag works and a repeated call
// does nothing. The flag is stored even when the system call is unavailable.
int ApplyImeEnabled(int enable) {
    enable = enable ? 1 : 0;
    if (g_KeyInput.ime_enabled == enable) return 0;
    if (g_System.WINNLSEnableIME && g_System.main_window)
        g_System.WINNLSEnableIME(g_System.main_window, enable);
    g_KeyInput.ime_enabled = enable;
    if (!enable) {
        // Switching off drops the mirrored candidates and composition at once, without waiting for
        // the IME's closing messages.
        FreeCandidates();
        std::memset(g_KeyInput.composition, 0, sizeof g_KeyInput.composition);
        g_KeyInput.composition_active = 0;
    }
    return 0;
}

int GetImeEnabledFlag() {
    return g_KeyInput.ime_enabled;
}

int MarkImeForReapply() {
    // Only the request is noted; the work is done at the next ProcessKeyInput. An IME that is
    // disabled or closed has nothing to restore.
    if (g_KeyInput.ime_enabled && g_KeyInput.ime_open) g_KeyInput.ime_reset_state = 1;
    return 0;
}

int ProcessKeyInput() {
    // This comes before the active-handle test, so a requested reset runs even when no input is
    // active.
    if (g_KeyInput.ime_reset_state >= 1 && g_KeyInput.ime_reset_state <= 4) RunImeReset();
    if (g_KeyInput.active_handle == -1) return 0;
    KeyInputRecord* r = GetKeyInputRecord(g_KeyInput.active_handle);
    if (r == nullptr) return -1;
    if (r->ended) return 0;
    LimitComposition(*r);
    uint8_t c[2];
    int size;
    for (;;) {
        // Tested before each read, so bytes behind the ending key stay in the ring and are not
        // edited into a finished string.
        if (r->ended) break;
        // Taken before GetKeyInputChar, which moves read_pos on and would leave the next byte's
        // Shift here. On an empty ring the value is stale, but the loop ends before it is used.
        const bool shift = g_KeyInputRing.shift[g_KeyInputRing.read_pos] != 0;
        if ((size = GetKeyInputChar(c, 1)) == 0) break;
        ResetKeyInputCursorBlink();
        Edit(*r, c, size, shift);
    }
    return 0;
}

LRESULT HandleImeMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    ResetKeyInputCursorBlink();
    switch (message) {
        // Answered without DefWindowProcA, so the system does not open its own composition window;
        // the text is kept for the program to draw.
        case WM_IME_STARTCOMPOSITION:
            g_KeyInput.composition_active = 1;
            g_KeyInput.composition_cursor = 0;
            return 0;
        case WM_IME_ENDCOMPOSITION:
            std::memset(g_KeyInput.composition, 0, sizeof g_KeyInput.composition);
            g_KeyInput.composition_active = 0;
            return 0;
        case WM_IME_COMPOSITION:
            return OnComposition(hwnd, lparam);
        case WM_IME_SETCONTEXT:
            // The IME draws none of its windows.
            return DefWindowProcA(hwnd, message, wparam, 0);
        case WM_IME_NOTIFY:
            switch (wparam) {
                case IMN_OPENCANDIDATE:
                case IMN_CHANGECANDIDATE:
                case IMN_SETCANDIDATEPOS:
                    // Opening, changing and moving the candidate window all fetch the whole list
                    // again.
                    ReadCandidates(hwnd);
                    return 0;
                case IMN_CLOSECANDIDATE:
                    FreeCandidates();
                    return 0;
                case IMN_SETOPENSTATUS:
                    OnOpenStatus(hwnd, wparam, lparam);
                    return 0;
                default:
                    return DefWindowProcA(hwnd, message, wparam, lparam);
            }
        default:
            return 0;
    }
}
