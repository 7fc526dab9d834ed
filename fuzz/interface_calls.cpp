// Every function of doriz.h with any arguments, before start-up, after it and after shut-down.
// An input is a byte of machine flags (kAudioDevice, kSoftwareDrawing, kDesktop16) and then
// calls: two bytes choose the function, the next ones its arguments (Args). Ints are small
// numbers, extremes, the handles this input was given (live or released), forged ones or raw
// bytes; pointers are null or long buffers; texts null, empty, long or the names of the files
// in the work folder. Each input starts on a fresh host with the library not started and ends
// shut down, with as many live blocks as before it. A watchdog thread aborts with the call's
// name when one call runs for 10 s of real time: a hang is real, whatever the scripted clock says.
//
// The call table is made from doriz.h by fuzz/interface_table.py: a function the table cannot
// call with generic arguments is called by a ByHand_ function here, and the build fails until
// it exists.
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "fuzz/interface_calls_input.h"
#include "fuzz/live_blocks.h"
#include "fuzz/work_folder.h"
#include "library/doriz.h"
#include "library/graphics/graphics_startup.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "platform/host/host.h"
#include "platform/host/scripted_host.h"

namespace {

using namespace interface_calls_input;
using fuzz_folder::g_folder;
using fuzz_folder::g_home;
using fuzz_folder::InFolder;

constexpr int kMaxCalls = 64;
constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kBufferBytes = 1 << 16;  // what an output pointer points to
constexpr int kMaxHandles = 64;
constexpr int kMaxPieces = 1024;  // LoadDivGraphFile's handle array
constexpr int kMaxVertices = 64;
constexpr int64_t kWatchdogLimitNs = 10'000'000'000;  // <chrono> cannot be built for CP932 texts

// The files of the work folder, made at start (a text names them by number).
struct WorkFile {
    const char* name;
    std::vector<uint8_t> bytes;
};
std::vector<WorkFile> g_files;

// ---- The watchdog

std::atomic<const char*> g_call_name{nullptr};
std::atomic<int64_t> g_call_start{0};  // steady clock, ns; 0 between calls

int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void Watch() {
    for (;;) {
        usleep(250000);
        const int64_t start = g_call_start.load();
        if (start != 0 && Now() - start > kWatchdogLimitNs) {
            std::fprintf(stderr, "==watchdog: %s has not returned in 10 s\n", g_call_name.load());
            std::abort();
        }
    }
}

class Timed {
  public:
    explicit Timed(const char* name) {
        g_call_name.store(name);
        g_call_start.store(Now());
    }
    ~Timed() { g_call_start.store(0); }
};

// ---- The arguments of one input

class Args {
  public:
    Args(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }

    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
    template <class T>
    T Raw() {
        T v{};
        uint8_t b[sizeof v] = {};
        for (auto& x : b) x = U8();
        std::memcpy(&v, b, sizeof v);
        return v;
    }

    int Int() {
        static constexpr int kExtremes[] = {
            INT_MIN,    INT_MAX,    INT_MIN + 1, INT_MAX - 1, -2,         -3,
            -4,         -5,         0x7FFF,      0x8000,      0xFFFF,     0x10000,
            1 << 24,    1 << 30,    -(1 << 30),  255,         256,        1000,
            4096,       8192,       8193,        16384,       65535,      100000,
            0x20000000, 0x38000000, -65536,      0x7FFFFFF0,  2147483600, 1 << 16 | 1};
        const uint8_t s = U8();
        if (s < kHandle) return s - kSmallBias;
        if (s < kForged) return handles_.empty() ? -1 : handles_[(s - kHandle) % handles_.size()];
        if (s < kExtreme) {
            // A handle with its number or its check bits changed.
            const int h = handles_.empty() ? 0 : handles_[U8() % handles_.size()];
            const uint8_t how = U8();
            if (how < 64) return h + (how - 32);
            if (how < 128) return h ^ (1 << (how % 31));
            return static_cast<int>(static_cast<uint32_t>(h) ^ (static_cast<uint32_t>(how) << 16));
        }
        if (s < kRawInt) return kExtremes[(s - kExtreme) % std::size(kExtremes)];
        return Raw<int32_t>();
    }
    uint32_t U32() {
        const uint8_t s = U8();
        if (s < 0x80) return s;
        if (s < 0xC0) return static_cast<uint32_t>(Int());
        return Raw<uint32_t>();
    }
    static const float* kFloatExtremes() {
        static const float kAll[15] = {NAN,     INFINITY, -INFINITY,   1e30f, -1e30f,
                                       FLT_MAX, FLT_MIN,  1e-45f,      0.5f,  -0.0f,
                                       2.1e9f,  -2.1e9f,  16777217.0f, 1e10f, 0.001f};
        return kAll;
    }
    float Float() {
        const uint8_t s = U8();
        if (s < kFloatExtreme) return static_cast<float>(s) - kFloatBias;
        if (s < kRawFloat) return kFloatExtremes()[(s - kFloatExtreme) % 15];
        return Raw<float>();
    }
    double Double() {
        const uint8_t s = U8();
        if (s < kFloatExtreme) return static_cast<double>(s) - kFloatBias;
        if (s < kRawFloat) return static_cast<double>(kFloatExtremes()[(s - kFloatExtreme) % 15]);
        return Raw<double>();
    }

    // Null, empty, a work file's name, a long text or the input's own bytes.
    const char* Text() {
        const uint8_t s = U8();
        if (s == kNullText) return nullptr;
        if (s == kEmptyText) return "";
        if (s < kLongText) return g_files[(s - kFileText) % g_files.size()].name;
        std::string& t = Keep();
        if (s < kOwnText) {
            static constexpr size_t kLengths[] = {259, 260, 261, 1023, 1024, 4096, 70000};
            t.assign(kLengths[(s - kLongText) % std::size(kLengths)], "ab\\/.%\x81"[s % 7]);
        } else {
            const int length = U8();
            for (int i = 0; i < length && !empty(); ++i) t += static_cast<char>(U8());
        }
        return t.c_str();
    }

    // Null or a zeroed block of kBufferBytes.
    template <class T>
    T* Out() {
        if (U8() % 8 == 0) return nullptr;
        return reinterpret_cast<T*>(Block(kBufferBytes));
    }
    // Null or 64 values, the first ones from the input.
    template <class T>
    const T* In() {
        const uint8_t count = U8();
        if (count == 0) return nullptr;
        auto* out = reinterpret_cast<T*>(Block(64 * sizeof(T) + 256));
        auto* fill = reinterpret_cast<uint8_t*>(out);
        for (size_t i = 0; i < static_cast<size_t>(count % 32) * 4; ++i) {
            if (std::is_same_v<T, float> || std::is_same_v<T, Vector3>) {
                const float f = Float();
                std::memcpy(fill + i / 4 * 4, &f, 4);
                i += 3;
            } else {
                fill[i] = U8();
            }
        }
        return out;
    }

    // A block of bytes the caller passes with its size: a work file, input bytes or null, and a
    // size that is its own, smaller, or anything negative. Never larger: that is the caller's
    // lie, not the library's fault.
    const void* Data(int* size) {
        const uint8_t s = U8();
        const uint8_t* bytes = nullptr;
        int length = 0;
        if (s % 4 == kFileData) {
            const WorkFile& f = g_files[U8() % g_files.size()];
            length = static_cast<int>(f.bytes.size());
            bytes = Copy(f.bytes.data(), f.bytes.size());
        } else if (s % 4 == kOwnData) {
            length = U16() % 4096;
            std::vector<uint8_t> own(static_cast<size_t>(length));
            for (auto& b : own) b = U8();
            bytes = Copy(own.data(), own.size());
        } else if (s % 4 == kCutFileData) {
            // The start of a file: a cut image.
            const WorkFile& f = g_files[U8() % g_files.size()];
            length = static_cast<int>(f.bytes.size()) * U8() / 256;
            bytes = Copy(f.bytes.data(), static_cast<size_t>(length));
        }
        *size = SizeUpTo(length);
        return bytes;
    }
    int SizeUpTo(int length) {
        const int wanted = Int();
        if (wanted <= length) return wanted;
        return length;
    }

    void Returned(int value) {
        if (value == -1 || value == 0 || value == 1) return;
        if (std::find(handles_.begin(), handles_.end(), value) != handles_.end()) return;
        if (static_cast<int>(handles_.size()) < kMaxHandles) handles_.push_back(value);
    }

    // Blocks from AllocMemory and its kin the input still holds.
    std::vector<void*> memory;
    // Open files and memory streams.
    std::vector<DWORD_PTR> files;
    std::vector<MemStream*> streams;
    // Pictures loaded by LoadGraphImageFile, freed at the end.
    std::vector<std::unique_ptr<GraphImage>> images;
    int32_t lost_flag = 0;

  private:
    uint8_t* Block(size_t bytes) {
        blocks_.emplace_back(new uint8_t[bytes]());
        return blocks_.back().get();
    }
    const uint8_t* Copy(const uint8_t* from, size_t n) {
        uint8_t* to = Block(n ? n : 1);
        if (n) std::memcpy(to, from, n);
        return to;
    }
    std::string& Keep() {
        texts_.emplace_back();
        return texts_.back();
    }

    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    std::vector<int> handles_;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    std::deque<std::string> texts_;  // a deque: the texts handed out stay where they are
};

struct Call {
    const char* name;
    void (*run)(Args&);
};

// ---- The calls that need more than generic arguments

void Noop() {}
void NoopMovie(const MovieData*, uint32_t) {}

// The input being run and its call now: a call that ends the process is run in a new
// process that replays the input up to it.
const uint8_t* g_input = nullptr;
size_t g_input_size = 0;
int g_call_index = 0;
int g_end_at = -1;  // in such a process, the call to end at

// It ends the process, and must do it with -1 (and not a crash or a hang). A fork would not
// do: the child has only the forking thread, and shut-down waits on threads it lacks. The new
// process runs the same start and the same calls, so it ends from the state this one is in.
void EndsProcess(void (*end)(const char*), const char* text) {
    if (g_end_at >= 0) {
        if (g_call_index < g_end_at) return;  // an earlier end, which its own process ran
        end(text);
        _exit(3);  // it returned
    }
    const int input = memfd_create("interface-input", 0);
    if (input < 0) return;
    if (write(input, g_input, g_input_size) != static_cast<ssize_t>(g_input_size)) {
        close(input);
        return;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "doriz-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        close(input);
        return;
    }
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "DORIZ_FUZZ_END_", 15) != 0) env_texts.emplace_back(*e);
    }
    env_texts.push_back("DORIZ_FUZZ_END_AT=" + std::to_string(g_call_index));
    env_texts.push_back("DORIZ_FUZZ_END_INPUT=" + std::to_string(input));
    env_texts.push_back("DORIZ_FUZZ_END_FOLDER=" + folder);
    std::vector<char*> env;
    for (std::string& e : env_texts) env.push_back(e.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* args[] = {self, nullptr};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execve(self, args, env.data());
        _exit(4);
    }
    close(input);
    int status = 0;
    const int64_t start = Now();
    // The new process has a watchdog of its own; this one waits it out.
    while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
        g_call_start.store(Now());
        if (Now() - start > 120 * int64_t{1'000'000'000}) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            std::fprintf(stderr, "==the process did not end in 2 minutes\n");
            std::abort();
        }
        usleep(1000);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (child < 0) return;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 255) {
        std::fprintf(stderr, "==the process ended with status %d, not -1\n", status);
        std::abort();
    }
}

void ByHand_FatalErrorExit(Args& a) {
    EndsProcess([](const char* text) { FatalErrorExit(text); }, a.Text());
}

// A format from a few whose arguments it is given, or the input's text with every % doubled.
std::string Format(Args& a, int* number, double* real, const char** text) {
    static const char* kFormats[] = {"%d %s", "%s", "%%", "%08.3f|%d", "%-300s|%d", "%s%s"};
    *number = a.Int();
    *real = a.Double();
    *text = a.Text();
    if (!*text) *text = "(none)";
    const uint8_t s = a.U8();
    if (s < 0x80) return kFormats[s % std::size(kFormats)];
    const char* own = a.Text();
    std::string out;
    for (const char* p = own ? own : ""; *p; ++p)
        out += *p == '%' ? std::string("%%") : std::string(1, *p);
    return out;
}

// Each format above reads no more than a text, a number, a double and a text in its order:
// they are passed so that every one finds its own.
void ByHand_FatalErrorExitFormat(Args& a) {
    int n;
    double d;
    const char* t;
    static std::string format;
    format = Format(a, &n, &d, &t);
    static int number;
    static const char* text;
    number = n;
    text = t;
    EndsProcess(
        [](const char* f) {
            if (std::strstr(f, "%08.3f"))
                FatalErrorExitFormat(f, 1.5, number);
            else if (std::strstr(f, "%d %s"))
                FatalErrorExitFormat(f, number, text);
            else if (std::strstr(f, "%-300s"))
                FatalErrorExitFormat(f, text, number);
            else
                FatalErrorExitFormat(f, text, text);
        },
        format.c_str());
}

void ByHand_WriteLogFormat(Args& a) {
    int n;
    double d;
    const char* t;
    const std::string f = Format(a, &n, &d, &t);
    if (f.find("%08.3f") != std::string::npos)
        a.Returned(WriteLogFormat(f.c_str(), d, n));
    else if (f.find("%d %s") != std::string::npos)
        a.Returned(WriteLogFormat(f.c_str(), n, t));
    else if (f.find("%-300s") != std::string::npos)
        a.Returned(WriteLogFormat(f.c_str(), t, n));
    else
        a.Returned(WriteLogFormat(f.c_str(), t, t));
}

void ByHand_DrawTextFormat(Args& a) {
    const int x = a.Int(), y = a.Int();
    const uint32_t color = a.U32();
    int n;
    double d;
    const char* t;
    const std::string f = Format(a, &n, &d, &t);
    if (f.find("%08.3f") != std::string::npos)
        a.Returned(DrawTextFormat(x, y, color, f.c_str(), d, n));
    else if (f.find("%d %s") != std::string::npos)
        a.Returned(DrawTextFormat(x, y, color, f.c_str(), n, t));
    else if (f.find("%-300s") != std::string::npos)
        a.Returned(DrawTextFormat(x, y, color, f.c_str(), t, n));
    else
        a.Returned(DrawTextFormat(x, y, color, f.c_str(), t, t));
}

// A size of a few bytes, up to 64 MiB, or one the allocator refuses before asking the heap.
// Sizes near 4 GiB in between are the caller's own request: they would only measure the
// machine's memory.
uint32_t BlockSize(Args& a) {
    if (a.U32() % 8 != 0) return a.U8();
    const uint32_t size = a.U32();
    if (size > UINT32_MAX - kAllocationRecordBytes) return size;
    return size % ((64u << 20) + 1);
}

void ByHand_AllocMemory(Args& a) {
    const uint32_t size = BlockSize(a);
    const char* file = a.Text();
    if (void* p = AllocMemory(size, file, a.Raw<int16_t>())) a.memory.push_back(p);
}

void ByHand_AllocMemoryZeroed(Args& a) {
    const uint32_t size = BlockSize(a);
    const char* file = a.Text();
    if (void* p = AllocMemoryZeroed(size, file, a.Raw<int16_t>())) a.memory.push_back(p);
}

// A block the input holds (taken out of its list), or null.
void* HeldBlock(Args& a) {
    const uint8_t s = a.U8();
    if (a.memory.empty() || s % 4 == 0) return nullptr;
    const size_t at = s % a.memory.size();
    void* p = a.memory[at];
    a.memory.erase(a.memory.begin() + static_cast<long>(at));
    return p;
}

void ByHand_ReallocMemory(Args& a) {
    void* p = HeldBlock(a);
    const uint32_t size = BlockSize(a);
    const char* file = a.Text();
    void* q = ReallocMemory(p, size, file, a.Raw<uint16_t>());
    if (q)
        a.memory.push_back(q);
    else if (p && size != 0)
        a.memory.push_back(p);  // a failed resize leaves the block
}

void ByHand_FreeMemory(Args& a) {
    FreeMemory(HeldBlock(a));
}

// An open file of the current set, or 0.
DWORD_PTR FileWord(Args& a) {
    const uint8_t s = a.U8();
    if (a.files.empty() || s % 4 == 0) return 0;
    return a.files[s % a.files.size()];
}

void ByHand_FileStreamOpen(Args& a) {
    const char* path = a.Text();
    const int cache = a.Int(), ignored = a.Int(), async = a.Int();
    const FileHandleWord f = FileStreamOpen(path, cache, ignored, async);
    if (f != 0) a.files.push_back(f);
}

void ByHand_FileStreamClose(Args& a) {
    const DWORD_PTR f = FileWord(a);
    FileStreamClose(f);
    if (f != 0) a.files.erase(std::find(a.files.begin(), a.files.end(), f));
}

void ByHand_FileStreamTell(Args& a) {
    a.Returned(FileStreamTell(FileWord(a)));
}

void ByHand_FileStreamSeek(Args& a) {
    const DWORD_PTR f = FileWord(a);
    const int offset = a.Int(), origin = a.Int();
    a.Returned(FileStreamSeek(f, offset, origin));
}

void ByHand_FileStreamRead(Args& a) {
    const DWORD_PTR f = FileWord(a);
    // element size x count stays within the buffer, or there is no buffer.
    uint32_t element = a.U32(), count = a.U32();
    void* buffer = a.Out<uint8_t>();
    if (buffer && (element == 0 || count > kBufferBytes / element)) count = 0;
    FileStreamRead(buffer, element, count, f);
}

void ByHand_FileStreamEof(Args& a) {
    a.Returned(FileStreamEof(FileWord(a)));
}

void ByHand_FileStreamIdleCheck(Args& a) {
    a.Returned(FileStreamIdleCheck(FileWord(a)));
}

void ByHand_MemStreamOpen(Args& a) {
    int size = 0;
    const void* data = a.Data(&size);
    if (data == nullptr && a.U8() % 2) size = a.Int();  // a null block with any size
    if (MemStream* s = MemStreamOpen(data, size)) a.streams.push_back(s);
}

void ByHand_MemStreamClose(Args& a) {
    const uint8_t s = a.U8();
    if (a.streams.empty() || s % 4 == 0) {
        MemStreamClose(0);
        return;
    }
    const size_t at = s % a.streams.size();
    MemStreamClose(reinterpret_cast<DWORD_PTR>(a.streams[at]));
    a.streams.erase(a.streams.begin() + static_cast<long>(at));
}

void ByHand_SetFileFunctionTable(Args& a) {
    const uint8_t s = a.U8() % 3;
    a.Returned(SetFileFunctionTable(s == 0   ? nullptr
                                    : s == 1 ? GetArchiveFileFunctions()
                                             : GetPlainFileFunctions()));
}

void ByHand_GetKeyInputChar(Args& a) {
    uint8_t* out = a.U8() % 4 ? a.Out<uint8_t>() : nullptr;
    a.Returned(GetKeyInputChar(out, a.Int()));
}

// A size no larger than the buffer.
void ByHand_GetKeyInputText(Args& a) {
    const int handle = a.Int();
    char* buffer = a.Out<char>();
    const int size = buffer ? a.SizeUpTo(static_cast<int>(kBufferBytes)) : a.Int();
    a.Returned(GetKeyInputText(handle, buffer, size));
}

// The scripted user presses a key a moment later.
// A long wait is a wait, not a hang: past a second the watchdog could not tell them apart.
void ByHand_WaitMilliseconds(Args& a) {
    const int ms = a.Int();
    a.Returned(WaitMilliseconds(ms > 1000 ? ms % 1001 : ms));
}

void ByHand_WaitForAnyKey(Args& a) {
    auto& scripted = host::ScriptedHost::Instance();
    // Keys of an earlier call still due would overlap the new ones and hold a key down until
    // the last release, leaving no press for the wait to end on.
    for (int i = 0; i < 200 && scripted.PendingScriptItems() > 0; ++i) WaitMilliseconds(10);
    const uint64_t ms = scripted.PeekMicroseconds() / 1000;
    scripted.LoadScript(std::to_string(ms + 100) + " press Space\n" + std::to_string(ms + 300) +
                        " press A\n");
    a.Returned(WaitForAnyKey());
    // Every key is let go before the call ends: the key state outlives the host's reset for
    // the next input, where a key still down would hold the wait for every key's release.
    for (int i = 0; i < 200 && scripted.PendingScriptItems() > 0; ++i) WaitMilliseconds(10);
}

// A buffer of n bytes and a size of at most n.
void* BufferOf(Args& a, int* size) {
    const int n = a.U16() % 4096;
    void* buffer = a.U8() % 8 ? a.Out<uint8_t>() : nullptr;
    *size = buffer ? a.SizeUpTo(n) : a.Int();
    return buffer;
}

void ByHand_SendSocketData(Args& a) {
    const int handle = a.Int();
    int size = 0;
    const void* data = a.Data(&size);
    a.Returned(SendSocketData(handle, data, size));
}

void ByHand_ReceiveSocketData(Args& a) {
    const int handle = a.Int();
    int size = 0;
    void* buffer = BufferOf(a, &size);
    a.Returned(ReceiveSocketData(handle, buffer, size, a.Int()));
}

void ByHand_SendUdpData(Args& a) {
    const int handle = a.Int();
    const char* address = a.Text();
    const int port = a.Int();
    int size = 0;
    const void* data = a.Data(&size);
    a.Returned(SendUdpData(handle, address, port, data, size));
}

void ByHand_ReceiveUdpData(Args& a) {
    const int handle = a.Int();
    char* address = a.Out<char>();
    int* port = a.Out<int>();
    int size = 0;
    void* buffer = BufferOf(a, &size);
    a.Returned(ReceiveUdpData(handle, address, port, buffer, size, a.Int()));
}

void ByHand_LockDrawScreen(Args& a) {
    const RECT* rect = a.In<RECT>();
    GraphImage image{};
    a.Returned(LockDrawScreen(rect, a.U8() % 4 ? &image : nullptr));
}

void ByHand_DrawPrimitiveVertices(Args& a) {
    const int n = a.U8() % (kMaxVertices + 1);
    std::vector<DrawVertex> list(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) {
        list[static_cast<size_t>(i)] = {a.Float(), a.Float(), a.Float(), a.Float(),
                                        a.U8(),    a.U8(),    a.U8(),    a.U8()};
    }
    const bool none = a.U8() % 8 == 0;
    const int count = none ? a.Int() : a.SizeUpTo(n);
    const int primitive = a.Int(), graph = a.Int(), trans = a.Int();
    a.Returned(DrawPrimitiveVertices(none ? nullptr : list.data(), count, primitive, graph, trans,
                                     a.Int()));
}

void ByHand_LoadDivGraphFile(Args& a) {
    const char* path = a.Text();
    int total = a.Int();
    const int across = a.Int(), down = a.Int(), width = a.Int(), height = a.Int();
    std::vector<int> handles(kMaxPieces + 1);
    const bool none = a.U8() % 8 == 0;
    // An array of `total` handles, as the caller promises.
    if (!none && total > kMaxPieces) total = kMaxPieces;
    const int r = LoadDivGraphFile(path, total, across, down, width, height,
                                   none ? nullptr : handles.data(), a.Int());
    a.Returned(r);
    if (!none && r == 0)
        for (int i = 0; i < std::min(total, 4); ++i) a.Returned(handles[static_cast<size_t>(i)]);
}

void ByHand_CreateGraphFromMemoryFile(Args& a) {
    int size = 0, alpha_size = 0;
    const void* data = a.Data(&size);
    const void* alpha = a.Data(&alpha_size);
    const int texture = a.Int();
    a.Returned(CreateGraphFromMemoryFile(data, size, alpha, alpha_size, texture, a.Int()));
}

void ByHand_ReCreateGraphFromMemoryFile(Args& a) {
    int size = 0, alpha_size = 0;
    const void* data = a.Data(&size);
    const int handle = a.Int();
    const void* alpha = a.Data(&alpha_size);
    const int texture = a.Int();
    a.Returned(
        ReCreateGraphFromMemoryFile(data, size, handle, alpha, alpha_size, texture, a.Int()));
}

// Null, an empty record, or a picture LoadGraphImageFile gave.
GraphImage* Image(Args& a) {
    static GraphImage empty;
    empty = GraphImage{};
    const uint8_t s = a.U8();
    if (s % 4 == 0) return nullptr;
    if (s % 4 == 1 || a.images.empty()) return &empty;
    return a.images[s % a.images.size()].get();
}

void ByHand_LoadGraphImageFile(Args& a) {
    const char* name = a.Text();
    int size = 0;
    const void* memory = a.Data(&size);
    const int from_memory = a.Int();
    auto image = std::make_unique<GraphImage>();
    const bool none = a.U8() % 8 == 0;
    const int r =
        LoadGraphImageFile(name, memory, size, from_memory, none ? nullptr : image.get(), a.Int());
    a.Returned(r);
    if (!none && r == 0) a.images.push_back(std::move(image));
}

void ByHand_LoadGraphImageFromStream(Args& a) {
    const uint8_t s = a.U8();
    StreamData stream{};
    int size = 0;
    const void* data = a.Data(&size);
    MemStream* memory = nullptr;
    if (s % 3 == 1) {
        memory = MemStreamOpen(data, size);
        if (memory) stream = {*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(memory)};
    } else if (s % 3 == 2) {
        const DWORD_PTR f = FileWord(a);
        if (f) stream = {*GetFileStreamFunctions(), f};
    }
    auto image = std::make_unique<GraphImage>();
    const bool none = a.U8() % 8 == 0;
    const bool have_stream = stream.data != 0;
    const int r = LoadGraphImageFromStream(have_stream || a.U8() % 2 ? &stream : nullptr,
                                           none ? nullptr : image.get());
    a.Returned(r);
    if (!none && r == 0) a.images.push_back(std::move(image));
    if (memory) MemStreamClose(reinterpret_cast<DWORD_PTR>(memory));
}

void ByHand_CreateGraphFromGraphImage(Args& a) {
    GraphImage* image = Image(a);
    GraphImage* alpha = Image(a);
    const int texture = a.Int(), mirror = a.Int();
    a.Returned(CreateGraphFromGraphImage(image, alpha, texture, mirror, a.Int()));
}

void ByHand_CreateDivGraphFromGraphImage(Args& a) {
    GraphImage* image = Image(a);
    GraphImage* alpha = Image(a);
    int total = a.Int();
    const int across = a.Int(), down = a.Int(), width = a.Int(), height = a.Int();
    std::vector<int> handles(kMaxPieces + 1);
    const bool none = a.U8() % 8 == 0;
    if (!none && total > kMaxPieces) total = kMaxPieces;
    const int texture = a.Int(), mirror = a.Int();
    a.Returned(CreateDivGraphFromGraphImage(image, alpha, total, across, down, width, height,
                                            none ? nullptr : handles.data(), texture, mirror,
                                            a.Int()));
}

void ByHand_TransferGraphImageToGraph(Args& a) {
    GraphImage* image = Image(a);
    GraphImage* alpha = Image(a);
    const int handle = a.Int(), texture = a.Int(), mirror = a.Int();
    a.Returned(TransferGraphImageToGraph(image, alpha, handle, texture, mirror, a.Int()));
}

void ByHand_SetGraphRestoreCallback(Args& a) {
    a.Returned(SetGraphRestoreCallback(a.U8() % 2 ? &Noop : nullptr));
}

// The flag stays the input's until the end, when the library has let it go.
void ByHand_SetGraphLostFlag(Args& a) {
    const int handle = a.Int();
    a.Returned(SetGraphLostFlag(handle, a.U8() % 2 ? &a.lost_flag : nullptr));
}

void ByHand_SetFontLostFlag(Args& a) {
    const int font = a.Int();
    a.Returned(SetFontLostFlag(font, a.U8() % 2 ? &a.lost_flag : nullptr));
}

void ByHand_SetMovieCallback(Args& a) {
    const int movie = a.Int();
    const bool none = a.U8() % 2;
    a.Returned(SetMovieCallback(movie, none ? nullptr : &NoopMovie, a.U32()));
}

void ByHand_CreateSoundFromMemoryImage(Args& a) {
    int size = 0;
    const void* image = a.Data(&size);
    const int buffers = a.Int();
    a.Returned(CreateSoundFromMemoryImage(image, size, buffers, a.Int()));
}

void ByHand_CreateStreamSoundFromMemory(Args& a) {
    int size = 0;
    const void* image = a.Data(&size);
    const int loops = a.Int(), sound = a.Int(), type = a.Int();
    a.Returned(CreateStreamSoundFromMemory(image, size, loops, sound, type, a.Int()));
}

void ByHand_LoadMusicFromMemory(Args& a) {
    int size = 0;
    const void* data = a.Data(&size);
    a.Returned(LoadMusicFromMemory(data, size));
}

constexpr Call kCalls[] = {
#include "interface_calls_table.inc"
};

// ---- The machine an input runs on

struct Defaults {
    int window_mode, color_bits, draw_target, color_key, alpha_channel, system_mem, sound_mode,
        music_volume, vblank, filter;
    std::string title;
} g_defaults;

// What a process that has never started the library has: settings outlive a shut-down.
void Fresh(uint8_t flags) {
    g_Graphics = GraphicsSystemState{};
    SetFileFunctionTable(nullptr);
    host::ScriptedHost::Instance().Reset();
    host::ScriptedHost::Instance().SetDesktop(1280, 1024, flags & kDesktop16 ? 16 : 32);
    host::SetSwitch("host.audio_fails", flags & kAudioDevice ? 0 : 1);
    host::SetSwitch("d3d9.fail.create_device", flags & kSoftwareDrawing ? 1 : 0);
    ChangeWindowMode(g_defaults.window_mode);
    SetWindowTitleText(g_defaults.title.c_str());
    SetCreateGraphColorBits(g_defaults.color_bits);
    SetCreateGraphDrawTargetFlag(g_defaults.draw_target);
    SetCreateGraphColorKeyFlag(g_defaults.color_key);
    SetCreateGraphAlphaChannelFlag(g_defaults.alpha_channel);
    SetCreateGraphSystemMemFlag(g_defaults.system_mem);
    SetSoundCreateMode(g_defaults.sound_mode);
    SetMusicVolume(g_defaults.music_volume);
    SetPresentWaitVBlank(g_defaults.vblank);
    SetDrawFilterMode(g_defaults.filter);
    SetDefaultFontSizeAndThickness(nullptr, 16, 6);
    SetSocketFraming(0);
    g_System.log_off = 1;
}

// False when the library could not be started to let go of what the input made before a start.
bool Finish(Args& a, int blocks_before) {
    for (MemStream* s : a.streams) MemStreamClose(reinterpret_cast<DWORD_PTR>(s));
    for (DWORD_PTR f : a.files) FileStreamClose(f);
    for (auto& image : a.images) FreeGraphImage(image.get());
    for (void* p : a.memory) FreeMemory(p);
    // What is made before start-up is the library's from its start: a shut-down lets it go.
    if (!g_System.started && CountLiveBlocks() != blocks_before && StartUpLibrary() != 0)
        return false;
    if (g_System.started) ShutDownLibrary();
    return true;
}

// A small MIDI file: one track, two notes.
std::vector<uint8_t> Midi() {
    return {'M', 'T', 'h', 'd',  0,  0,   0,  6,    0,  0,    0,  1,    0,    96,
            'M', 'T', 'r', 'k',  0,  0,   0,  20,   0,  0x90, 60, 100,  96,   0x80,
            60,  0,   0,   0x90, 64, 100, 96, 0x80, 64, 0,    0,  0xFF, 0x2F, 0};
}

std::vector<uint8_t> Bitmap(int side) {
    const int row = (side * 3 + 3) & ~3;
    std::vector<uint8_t> bmp(static_cast<size_t>(54 + row * side), 0x5A);
    auto put32 = [&bmp](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(6, 0);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(side));
    put32(22, static_cast<uint32_t>(side));
    bmp[26] = 1;
    bmp[27] = 0;
    bmp[28] = 24;
    for (int i = 29; i < 54; ++i) bmp[static_cast<size_t>(i)] = 0;
    return bmp;
}

std::vector<uint8_t> Seed(const char* relative) {
    std::ifstream in(std::string(DORIZ_FUZZ_CORPUS) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void MakeFiles() {
    g_files.resize(kFolder + 1);
    g_files[kPicBmp] = {"pic.bmp", Bitmap(16)};
    g_files[kPicPng] = {"pic.png", Seed("image_png/rgb8.png")};
    g_files[kPicJpg] = {"pic.jpg", Seed("image_jpeg/colour.jpg")};
    g_files[kSndWav] = {"snd.wav", Seed("sound_wave/pcm8_mono.wav")};
    g_files[kSndOgg] = {"snd.ogg", Seed("sound_ogg/mono_8k.ogg")};
    g_files[kSndMp3] = {"snd.mp3", Seed("sound_mp3/mpeg2_mono.mp3")};
    g_files[kMusMid] = {"mus.mid", Midi()};
    g_files[kMovieOgv] = {"movie.ogv", Seed("movie_theora/plain.ogv")};
    g_files[kMovieAvi] = {"movie.avi", Seed("movie_avi/video_sound.avi")};
    g_files[kArchive] = {"CG.DXA", Seed("archive/v4_stored.dxa")};
    g_files[kNoise] = {"noise.bin", std::vector<uint8_t>(777, 0xA7)};
    g_files[kEmptyFile] = {"empty.bin", {}};
    g_files[kMissingFile] = {"missing.png", {}};  // never written
    g_files[kBigBmp] = {"big.bmp", Bitmap(300)};
    g_files[kArchivedPic] = {"cg\\pic.bmp", {}};  // read from the archive
    g_files[kFolder] = {".", {}};
    for (const WorkFile& f : g_files) {
        if (f.bytes.empty() && &f != &g_files[kEmptyFile]) continue;
        std::ofstream out(f.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.bytes.data()),
                  static_cast<std::streamsize>(f.bytes.size()));
    }
}

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_home = std::filesystem::current_path().string();
    fuzz_folder::PointArtifactsHome(argc, argv);
    const char* end_at = std::getenv("DORIZ_FUZZ_END_AT");
    if (end_at != nullptr) {
        g_end_at = std::atoi(end_at);
        g_folder = std::getenv("DORIZ_FUZZ_END_FOLDER");  // its maker removes it
    } else {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "doriz-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        g_folder = pattern;
        std::atexit(RemoveFolder);
    }
    InFolder in_folder;
    MakeFiles();
    g_defaults = {GetWindowModeFlag(),
                  GetCreateGraphColorBits(),
                  GetCreateGraphDrawTargetFlag(),
                  GetCreateGraphColorKeyFlag(),
                  GetCreateGraphAlphaChannelFlag(),
                  GetCreateGraphSystemMemFlag(),
                  GetSoundCreateMode(),
                  GetMusicVolume(),
                  GetPresentWaitVBlank(),
                  GetDrawFilterMode(),
                  g_System.window_text};
    // Blocks made once on first use (tables, caches) are not the first input's leak.
    for (uint8_t flags : {0, kAudioDevice | kSoftwareDrawing}) {
        Fresh(flags);
        StartUpLibrary();
        DrawTextAt(0, 0, "ab", 0xFFFFFF, 0);
        ShutDownLibrary();
    }
    std::thread(Watch).detach();
    if (g_end_at >= 0) {
        const int input = std::atoi(std::getenv("DORIZ_FUZZ_END_INPUT"));
        std::vector<uint8_t> bytes(static_cast<size_t>(lseek(input, 0, SEEK_END)));
        if (pread(input, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            _exit(5);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        _exit(6);  // the input ended before the call
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    InFolder in_folder;
    Fresh(data[0]);
    LiveBlockCheck check;
    const int blocks_before = CountLiveBlocks();
    Args a(data + 1, size - 1);
    g_input = data;
    g_input_size = size;
    // DORIZ_TRACE_CALLS=1 names each call on stderr, for reading a finding.
    static const bool trace = std::getenv("DORIZ_TRACE_CALLS") != nullptr;
    for (int call = 0; call < kMaxCalls && !a.empty(); ++call) {
        g_call_index = call;
        const Call& c = kCalls[a.U16() % std::size(kCalls)];
        if (trace) std::fprintf(stderr, "call %s\n", c.name);
        Timed timed(c.name);
        c.run(a);
    }
    Timed timed("ShutDownLibrary (at the input's end)");
    if (!Finish(a, blocks_before)) check.Waive();
    return 0;
}

// fontconfig keeps blocks from parsing its configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
