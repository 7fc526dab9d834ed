#include "library/frame/frame.h"

#include <cpuid.h>

#include <cstdio>
#include <cstring>

#include "library/sound/music_handles.h"
#include "library/movie/movie_graph.h"
#include "library/movie/movie_handles.h"
#include "library/movie/theora_movie.h"
#include "library/system/api_lock.h"
#include "library/system/archive_files.h"
#include "library/system/file_functions.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/log.h"
#include "library/system/main_window.h"
#include "library/system/memory.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/upward_calls.h"
#include "library/system/window_modes.h"
#include "platform/win32/win32.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/model_tables.h"
#include "library/graphics/screen_log.h"
#include "library/graphics/soft_images.h"
#include "library/sound/sound_module.h"
#include "library/system/key_input.h"
#include "library/system/network.h"
#include "library/frame/window_mode_change.h"
#include "library/frame/window_proc.h"
#include "library/graphics/graph_handles.h"
#include "library/movie/movie_handles.h"
#include "library/sound/sample_handles.h"
#include "library/sound/stream_sound.h"

namespace {

constexpr const char* kVersionText = "3.05";

// A failed start-up step after the window exists is undone by the shut-down, run as if the
// library had started: a window of ours left behind would make every later start in this
// process look like a second copy of the program. Before the window exists nothing of ours
// is there to undo.
int AbortStartUp(bool window_made) {
    if (window_made) {
        g_System.started = 1;
        TerminateSystem();
    }
    ReleaseStartClaim();
    g_System.starting = 0;
    return -1;
}

template <class F>
void Resolve(HMODULE module, const char* name, F& slot) {
    slot = reinterpret_cast<F>(GetProcAddress(module, name));
}

// Processor identification; level 0 no identification, 1 identification, 3 MMX, 4 SSE,
// 5 SSE2.
struct CpuFeatures {
    int level = 0;
    bool tsc = false;
    char vendor[13] = {};
    char brand[49] = {};
};

CpuFeatures ReadCpuFeatures() {
    CpuFeatures f;
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return f;
    f.level = 1;
    std::memcpy(f.vendor + 0, &b, 4);
    std::memcpy(f.vendor + 4, &d, 4);
    std::memcpy(f.vendor + 8, &c, 4);
    if (a >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
        f.tsc = (d >> 4) & 1;
        if ((d >> 23) & 1) {
            f.level = 3;
            if ((d >> 25) & 1) {
                f.level = 4;
                if ((d >> 26) & 1) f.level = 5;
            }
        }
    }
    unsigned top = __get_cpuid_max(0x80000000u, nullptr);
    if (top >= 0x80000004u) {
        for (unsigned i = 0; i < 3; ++i) {
            __get_cpuid(0x80000002u + i, &a, &b, &c, &d);
            std::memcpy(f.brand + i * 16 + 0, &a, 4);
            std::memcpy(f.brand + i * 16 + 4, &b, 4);
            std::memcpy(f.brand + i * 16 + 8, &c, 4);
            std::memcpy(f.brand + i * 16 + 12, &d, 4);
        }
    }
    return f;
}

const char* OsNameFor(const OSVERSIONINFOA& v, int32_t& code) {
    static char name[64];
    std::strcpy(name, "Windows");
    const char* add = nullptr;
    const char* extra = nullptr;
    if (v.dwPlatformId == VER_PLATFORM_WIN32s) {
        code = kOsWin32s;
        add = "3.1";
    } else if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (v.dwMinorVersion == 0) {
            code = kOsWin95;
            add = "95";
            if (v.szCSDVersion[0] == 'C') extra = "OSR2";
        } else if (v.dwMinorVersion == 10) {
            code = kOsWin98;
            add = "98";
            if (v.szCSDVersion[0] == 'A') extra = "SE";
        } else if (v.dwMinorVersion == 90) {
            code = kOsWinMe;
            add = "Me";
        }
    } else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (v.dwMajorVersion == 3) {
            code = kOsNT351;
            add = "NT 3.51";
        } else if (v.dwMajorVersion == 4) {
            code = kOsNT4;
            add = "4.0";
        } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 0) {
            code = kOsWin2000;
            add = "2000";
        } else if (v.dwMajorVersion == 5 && v.dwMinorVersion == 1) {
            code = kOsWinXP;
            add = "XP";
        } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 0) {
            code = kOsVista;
            add = "Vista";
        } else if (v.dwMajorVersion == 6 && v.dwMinorVersion == 1) {
            code = kOsWin7;
            add = "7";
        }
    }
    if (add) std::strcat(name, add);
    if (extra) std::strcat(name, extra);
    return name;
}

}  // namespace

int StartUpLibrary() {
    // The library's window is already open in this process: a second start is refused as
    // one in another process is.
    if (g_System.started || g_System.starting)
        return WriteLog("StartUpLibrary: ライブラリは既に起動しています\n");
    LockLibrary();
    int result = InitializeSystem();
    UnlockLibrary();
    return result;
}

int ShutDownLibrary() {
    if (!g_System.started) return 0;
    LockLibrary();
    int result = TerminateSystem();
    UnlockLibrary();
    TearDownApiLock();
    return result;
}

// Each library of the start-up table, loaded only while its module handle is null, then its
// exports looked up in table order.
template <class Table, class ResolveAll>
void LoadLibraryTable(const char* dll, Table& table, ResolveAll resolve_all) {
    if (table.module != nullptr) return;
    table.module = LoadLibraryA(dll);
    if (table.module != nullptr) resolve_all(table.module, table);
}

template <class Table>
void FreeLibraryTable(Table& table) {
    if (table.module != nullptr) FreeLibrary(table.module);
    // A table is a module handle followed by its function pointers: clear it whole.
    std::memset(static_cast<void*>(&table), 0, sizeof(table));
}

#define RESOLVE_EXPORT(fn) Resolve(m, #fn, t.fn);
#define RESOLVE_ALL(list) [](HMODULE m, auto& t) { list(RESOLVE_EXPORT) }

void LoadSystemLibraryTable(bool late) {
    SystemDataBlock& s = g_System;
    LoadLibraryTable("ws2_32.dll", s.ws2_32, RESOLVE_ALL(WS2_32_EXPORTS));
    LoadLibraryTable("Imm32.dll", s.imm32, RESOLVE_ALL(IMM32_EXPORTS));
    LoadLibraryTable("winmm.dll", s.winmm, RESOLVE_ALL(WINMM_EXPORTS));
    LoadLibraryTable("ole32.dll", s.ole32, RESOLVE_ALL(OLE32_EXPORTS));
    LoadLibraryTable("comctl32.dll", s.comctl32, RESOLVE_ALL(COMCTL32_EXPORTS));
    if (!late) return;
    if (s.dwmapi_module == nullptr && (s.dwmapi_module = LoadLibraryA("dwmapi.dll")) != nullptr)
        Resolve(s.dwmapi_module, "DwmEnableComposition", s.DwmEnableComposition);
    if (s.user32_module == nullptr && (s.user32_module = LoadLibraryA("User32.dll")) != nullptr)
        Resolve(s.user32_module, "WINNLSEnableIME", s.WINNLSEnableIME);
}

#undef RESOLVE_ALL
#undef RESOLVE_EXPORT

void FreeSystemLibraryTable() {
    SystemDataBlock& s = g_System;
    if (s.dwmapi_module) FreeLibrary(s.dwmapi_module);
    s.dwmapi_module = nullptr;
    s.DwmEnableComposition = nullptr;
    if (s.user32_module) FreeLibrary(s.user32_module);
    s.user32_module = nullptr;
    s.WINNLSEnableIME = nullptr;
    FreeLibraryTable(s.ws2_32);
    FreeLibraryTable(s.imm32);
    FreeLibraryTable(s.winmm);
    FreeLibraryTable(s.ole32);
    FreeLibraryTable(s.comctl32);
}

namespace {

// The ground floor's calls up into the modules above it.
void FillUpwardCalls() {
    UpwardCalls& up = g_UpwardCalls;
    up.shut_down = TerminateSystem;
    up.window_proc = MainWindowProc;
    up.screen_size = GetScreenSizeOrDefault;
    up.color_bit_depth = GetColorBitDepth;
    up.serve_sound = [] {
        ProcessAllStreamSounds();
        UpdateAllSamplePlayers();
    };
    up.poll_music = [] { PollDirectMusicSegments(); };
    up.restore_movies = [] { RestoreAllMovies(); };
    up.change_window_mode = ChangeWindowMode;
    up.update_menu_auto_display = UpdateMenuAutoDisplay;
}

// The modules' start and stop steps, each list in its order (the stop is not the start
// reversed: graphics goes before input and sound, and the window last). A step is passed over
// while its module is turned off by a setting made before the start.
struct ModuleStep {
    int (*run)();
    int32_t SystemDataBlock::*turned_off;
    // A start step that fails this way ends the start-up.
    bool must_succeed;
};

bool Skipped(const ModuleStep& step) {
    return step.turned_off != nullptr && g_System.*step.turned_off;
}

// The first step makes the window: a failure before it has nothing to undo.
const ModuleStep kStartSteps[] = {
    {CreateMainWindow, nullptr, true},
    {InitializeInput, &SystemDataBlock::no_input, true},
    {InitializeDirectSound, &SystemDataBlock::no_sound, false},
    {InitializeGraphics, &SystemDataBlock::no_graphics, true},
    {[] { return InitKeyInput(MakeColorValue); }, nullptr, false},
};

// Once the library counts as started.
const ModuleStep kAfterStartSteps[] = {
    {InitScreenLog, nullptr, false},
    {[] {
         SelectDrawTarget(-2);
         return SelectDrawTarget(-4);
     },
     &SystemDataBlock::no_graphics, false},
    {InitModelSystem, &SystemDataBlock::no_graphics, false},
};

int CloseScreenLog() {
    ScreenLogState& screen_log = g_System.screen_log;
    if (!screen_log.set_up) return 0;
    if (!screen_log.font_lost) DeleteFontToHandle(screen_log.font_handle);
    screen_log.font_lost = 1;
    screen_log.font_handle = -1;
    screen_log.set_up = 0;
    return 0;
}

int CloseMainWindow() {
    SystemDataBlock& s = g_System;
    DestroyMainWindow();
    if (!s.no_window && s.saved_screen_image) {
        FreeGraphImage(s.saved_screen_image);
        s.saved_screen_image = nullptr;
        DeleteGraph(s.saved_screen_graph);
    }
    return 0;
}

const ModuleStep kStopSteps[] = {
    {CloseScreenLog, nullptr, false},    {TerminateNetWork, nullptr, false},
    {StopMusicFile, nullptr, false},     {TerminateModelSystem, nullptr, false},
    {TerminateGraphics, nullptr, false}, {CloseAllMovies, nullptr, false},
    {TerminateInput, nullptr, false},    {TerminateDirectSound, nullptr, false},
    {CloseMainWindow, nullptr, false},
};

}  // namespace

int InitializeSystem() {
    SystemDataBlock& s = g_System;
    if (s.started) return 0;
    s.starting = 1;
    FillUpwardCalls();
    RegisterMovieHooks();

    LoadSystemLibraryTable(false);

    if (s.window_mode == 0) {
        int width, height;
        GetScreenSizeOrDefault(&width, &height);
        bool found = false;
        const int count = GetDisplayModeCount();
        for (int i = 0; i < count && !found; ++i) {
            DisplayModeEntry entry;
            GetDisplayModeEntry(&entry, i);
            found = entry.width == width && entry.height == height;
        }
        const bool is320 = width == 320 && height == 240;
        if (!found && !(is320 && IsHardwareRenderingAllowed())) ChangeWindowMode(1);
        if (s.window_mode == 0 && is320) {
            SetScreen320x240Emulation(1);
            SetScreenSizeRequest(640, 480);
        }
    }

    SetupTheoraYuvTables();
    TerminateArchives();
    SetFileFunctionTable(nullptr);
    g_FileFunctionTable.get_current_dir(s.start_directory);
    if (s.log_directory[0] == '\0') std::strcpy(s.log_directory, s.start_directory);
    if (RefuseSecondStart()) {
        s.starting = 0;
        return -1;
    }
    StartLogFile();

    if (!s.no_window) {
        HDC dc = GetDC(nullptr);
        const int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
        ReleaseDC(nullptr, dc);
        if ((bits == 24 && s.window_mode == 1) || GetColorBitDepth() == 24) {
            WriteLog("ROvevarは２４ビットカラーモードに対応していません\n");
            ReleaseStartClaim();
            s.starting = 0;
            return -1;
        }
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    s.performance_frequency = static_cast<uint64_t>(frequency.QuadPart);
    s.use_performance_counter = frequency.QuadPart != 0;

    LogSystemInformation();

    // The file and memory stream tables are static tables, filled from program start.
    LoadSystemLibraryTable(true);

    SetGraphRestoreCallback(nullptr);

    if (!s.com_initialised) {
        WriteLog("ＣＯＭの初期化... ");
        if (s.ole32.CoInitialize != nullptr && s.ole32.CoInitialize(nullptr) >= 0) {
            WriteLog("成功しました\n");
            s.com_initialised = 1;
        } else {
            WriteLog("ＣＯＭの初期化に失敗しました\n");
        }
    }

    for (const ModuleStep& step : kStartSteps) {
        if (Skipped(step)) continue;
        if (step.run() < 0 && step.must_succeed) return AbortStartUp(&step != &kStartSteps[0]);
    }

    s.started = 1;
    if (s.window_mode == 0 && !s.foreign_window) BringWindowToForeground(s.main_window, 1);
    for (const ModuleStep& step : kAfterStartSteps)
        if (!Skipped(step)) step.run();
    s.starting = 0;
    return 0;
}

int TerminateSystem() {
    SystemDataBlock& s = g_System;
    if (!s.started) return 0;
    s.close_state = 1;

    for (const ModuleStep& step : kStopSteps) step.run();

    if (s.com_initialised) {
        if (s.ole32.CoUninitialize != nullptr) s.ole32.CoUninitialize();
        WriteLog("ＣＯＭを終了... 完了\n");
        s.com_initialised = 0;
    }

    TerminateSoftImages();
    s.started = 0;

    // A fatal error on another thread could never see the window's end: it goes with the
    // process.
    if (!s.no_window && CanAwaitWindowClose()) {
        while (ProcessWindowMessages() == 0 && !s.quit && !s.window_destroyed) {
        }
        UnregisterClassA(s.window_class_name, s.instance);
        // A window of our class that survives its destruction is retried, but not for ever.
        bool destroyed_here = false;
        for (int tries = 0; tries < 50 && s.main_window != nullptr &&
                            FindWindowA(s.window_class_name, nullptr) == s.main_window;
             ++tries) {
            DestroyWindow(s.main_window);
            destroyed_here = true;
            Sleep(100);
        }
        if (destroyed_here && !s.foreign_window) {
            // The window outlived the pump (a WM_QUIT, not its destruction, set the quit flag):
            // its class stayed registered, and the WM_QUIT that its destruction posted waits in
            // the queue. Either would end a later start-up in this process at once.
            UnregisterClassA(s.window_class_name, s.instance);
            MSG msg;
            if (!s.no_quit_message) PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        }
        // The window is gone: a setting made before the next start must not restyle it.
        if (!s.foreign_window) s.main_window = nullptr;
    }
    ReleaseStartClaim();

    g_FileFunctionTable.set_current_dir(s.start_directory);
    TerminateArchives();
    DumpAllocatedMemory();
    FreeSystemLibraryTable();
    return 0;
}

int LogSystemInformation() {
    SystemDataBlock& s = g_System;
    WriteLog("システムの情報を出力します\n");
    IncreaseLogIndent();
    WriteLogFormat("ROvevar Ver%s", kVersionText);

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    s.processor_count = info.dwNumberOfProcessors;
    WriteLogFormat("論理プロセッサの数 : %d", static_cast<int>(info.dwNumberOfProcessors));

    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExA(&version);
    const char* name = OsNameFor(version, s.os_version);
    std::snprintf(s.os_description, sizeof(s.os_description), "%s ( Build %d %s )", name,
                  static_cast<int>(version.dwBuildNumber), version.szCSDVersion);
    WriteLog("ＯＳ  ");
    WriteLogFormat("%s", s.os_description);

    if (s.winmm.timeGetDevCaps != nullptr && s.winmm.timeBeginPeriod != nullptr) {
        TIMECAPS caps{};
        s.winmm.timeGetDevCaps(&caps, sizeof(caps));
        s.winmm.timeBeginPeriod(caps.wPeriodMin);
    }

    const CpuFeatures cpu = ReadCpuFeatures();
    s.tsc = cpu.tsc;
    if (cpu.tsc && s.winmm.timeGetTime != nullptr) {
        const uint64_t start = ReadTimeStampCounter();
        const uint32_t begin = s.winmm.timeGetTime() & 0x7FFFFFFF;
        // The difference is taken in the tick's 31 bits too: the 100 ms may span its wrap.
        while ((((s.winmm.timeGetTime() & 0x7FFFFFFF) - begin) & 0x7FFFFFFF) < 100) {
        }
        const uint64_t diff = ReadTimeStampCounter() - start;
        const uint32_t mhz = static_cast<uint32_t>(static_cast<double>(diff) / 100000.0);
        s.cpu_clock = diff * 10;
        s.cpu_speed_mhz = static_cast<int32_t>(mhz);
        WriteLogFormat("ＣＰＵ動作速度：大体%.2fGHz", mhz / 1000.0);
    }

    switch (cpu.level) {
        case 0:
            WriteLog("ＣＰＵＩＤ命令は使えません\n");
            break;
        case 1:
            WriteLog("ＭＭＸは使えません\n");
            break;
        default:
            WriteLog("ＭＭＸ命令を使用します\n");
            if (cpu.level >= 4) WriteLog("ＳＳＥ命令が使用可能です\n");
            if (cpu.level >= 5) WriteLog("ＳＳＥ２命令が使用可能です\n");
            s.mmx = 1;
            s.sse = cpu.level >= 4;
            s.sse2 = cpu.level >= 5;
            break;
    }
    if (cpu.level >= 1) {
        char piece[5] = {};
        WriteLog("ＣＰＵベンダ：");
        for (int i = 0; i < 3; ++i) {
            std::memcpy(piece, cpu.vendor + i * 4, 4);
            WriteLog(piece);
        }
        WriteLog("\n");
        if (cpu.brand[0] != '\0') {
            std::strcpy(s.cpu_name, cpu.brand);
            WriteLogFormat("ＣＰＵ名：%s", cpu.brand);
        }
    }
    DecreaseLogIndent();
    return 0;
}
