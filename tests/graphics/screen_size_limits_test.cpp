// Screen, window and draw-area sizes that no display has, out to the ends of the int range.
// Start-up refuses a screen it cannot make with its log line and -1, every other call gives its
// result or -1, and none of them crashes, hangs or takes memory for the size it was given: each
// case runs in a child process, under a cap on its address space and an alarm.
#include "tests/graphics/gfx_fixture.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "library/graphics/device_formats.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/render_state_cache.h"
#include "tests/support/process_memory.h"

namespace gfx_test {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// What a case may add to the child's resident memory: a refused size takes next to nothing,
// the largest screen that starts about half of this.
#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer freed blocks wait in its quarantine and its shadow grows with
// the memory touched: resident memory then says more than the program keeps.
constexpr long kResidentFactor = 2;
#else
constexpr long kResidentFactor = 1;
#endif
constexpr long kRefusedKib = 64 * 1024 * kResidentFactor;
constexpr long kStartedKib = 384 * 1024 * kResidentFactor;

const char kNoScreenLine[] = "プライマリサーフェス用の MEMIMG の作成に失敗しました";

// Runs `body` in a child process, which passes when `body` returns no faults and stays within
// its memory; the faults show in the child's output.
void InChild(const std::function<std::string()>& body, long most_kib = kRefusedKib) {
    EXPECT_EXIT(
        {
            alarm(60);
            doriz_test::AddressSpaceCap cap(1024 * kMiB);
            const long before = doriz_test::PeakResidentKib();
            std::string faults = body();
            const long grew = doriz_test::PeakResidentKib() - before;
            if (grew > most_kib)
                faults += "resident memory grew by " + std::to_string(grew) + " KiB\n";
            std::fputs(faults.c_str(), stderr);
            std::_Exit(faults.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

struct Size {
    const char* name;
    int width, height;
};

// How the library is asked to start.
enum class StartMode {
    kWindow,
    kFullScreen,         // the display lacks the size: start-up falls back to a window
    kFullScreenListed,   // the display lists the size: start-up asks for a full-screen window of it
    kLayeredAtPosition,  // a layered window at a set position takes the screen size itself
    kClientSizeSet,      // a client size set at the ends of the range stands for the screen's
};

struct StartParam {
    bool device;
    StartMode mode;
};

std::string StartParamName(const ::testing::TestParamInfo<StartParam>& info) {
    static const char* const kModes[] = {"Window", "FullScreen", "FullScreenListed",
                                         "LayeredAtPosition", "ClientSizeSet"};
    return std::string(info.param.device ? "Device" : "Software") +
           kModes[static_cast<int>(info.param.mode)];
}

class ScreenSizeStart : public GfxTest, public ::testing::WithParamInterface<StartParam> {
  protected:
    // Sets the size up as a program would before start-up; the result of StartUpLibrary.
    static int StartAt(const Size& s) {
        const StartParam p = GetParam();
        if (!p.device) host::SetSwitch("d3d9.fail.create_device", 1);
        ChangeWindowMode(p.mode != StartMode::kFullScreen &&
                         p.mode != StartMode::kFullScreenListed);
        if (p.mode == StartMode::kFullScreenListed)
            Host().SetDisplayModes({{s.width, s.height, 16, 60}, {640, 480, 16, 60}});
        if (p.mode == StartMode::kLayeredAtPosition) {
            g_System.layered_window = 1;
            g_System.position_setting = 1;
            g_System.window_x = 20;
            g_System.window_y = 30;
        }
        if (p.mode == StartMode::kClientSizeSet) {
            g_System.client_size_setting = 1;
            g_System.client_width = INT_MAX;
            g_System.client_height = INT_MIN;
        }
        if (SetScreenResolution(s.width, s.height, 16, 60) != 0) return 99;
        return StartUpLibrary();
    }
};

// Sizes no surface of the platform holds: the device makes no back buffer past 8192 pixels a
// side, and the software screen is held to the same.
const Size kUnmakable[] = {
    {"Huge", 100000, 100000},       {"WidthIntMax", INT_MAX, 480},
    {"HeightIntMax", 640, INT_MAX}, {"BothIntMax", INT_MAX, INT_MAX},
    {"Negative", -640, 480},        {"IntMin", INT_MIN, INT_MIN},
    {"NegativeHeight", 640, -1},    {"OnePastTheLargest", kMaxSoftScreenSide + 1, 600},
};

TEST_P(ScreenSizeStart, RefusesAScreenNoSurfaceHolds) {
    for (const Size& s : kUnmakable) {
        SCOPED_TRACE(s.name);
        InChild([&] {
            std::string faults;
            const int result = StartAt(s);
            if (result != -1) faults += "StartUpLibrary gave " + std::to_string(result) + "\n";
            if (g_System.started) faults += "the library counts as started\n";
            if (LogText().find(kNoScreenLine) == std::string::npos)
                faults += "no log line for the screen\n";
            return faults;
        });
    }
}

// Sizes the platform makes, the largest among them: these start, at the size asked for.
TEST_P(ScreenSizeStart, StartsAScreenNoDisplayHasWhenItsSurfacesCanBeMade) {
    const Size kMakable[] = {{"Odd", 1000, 700}, {"Widest", kMaxSoftScreenSide, 600}};
    for (const Size& s : kMakable) {
        SCOPED_TRACE(s.name);
        InChild(
            [&] {
                std::string faults;
                const int result = StartAt(s);
                if (result != 0) return "StartUpLibrary gave " + std::to_string(result) + "\n";
                int w = 0, h = 0;
                GetScreenState(&w, &h, nullptr);
                if (w != s.width || h != s.height)
                    faults += "screen " + std::to_string(w) + "x" + std::to_string(h) + "\n";
                SelectDrawTarget(-2);
                if (DrawRectangle(0, 0, 10, 10, MakeColorValue(255, 0, 0), 1) != 0)
                    faults += "no draw\n";
                if (PresentBackScreen() != 0) faults += "no present\n";
                ShutDownLibrary();
                return faults;
            },
            kStartedKib);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenSizeStart,
                         ::testing::Values(StartParam{true, StartMode::kWindow},
                                           StartParam{false, StartMode::kWindow},
                                           StartParam{true, StartMode::kFullScreen},
                                           StartParam{false, StartMode::kFullScreen},
                                           StartParam{true, StartMode::kFullScreenListed},
                                           StartParam{false, StartMode::kFullScreenListed},
                                           StartParam{true, StartMode::kLayeredAtPosition},
                                           StartParam{false, StartMode::kLayeredAtPosition},
                                           StartParam{true, StartMode::kClientSizeSet}),
                         StartParamName);

// Calls that take a screen, window or draw-area size, made on a running 640x480 screen with
// sizes at the ends of the range. Each gives one of its results, and the screen goes on as it
// was: same size, drawn and shown.
struct SizedCall {
    const char* name;
    std::function<int(int w, int h, int graph)> call;
    std::vector<int> results;
};

// -1 for no graph, 1 for a graph of `w` x `h`, else 99.
// The negative of an extreme size as the machine wraps it: -INT_MIN stays INT_MIN.
int Negated(int v) {
    return static_cast<int>(0u - static_cast<unsigned>(v));
}

int MadeGraphOfSize(int graph, int w, int h) {
    int gw = -1, gh = -1;
    if (graph == -1) return -1;
    return GetGraphSize(graph, &gw, &gh) == 0 && gw == w && gh == h ? 1 : 99;
}

const SizedCall kSizedCalls[] = {
    {"SetScreenResolution",
     [](int w, int h, int) { return SetScreenResolution(w, h, 16, 60); },
     {-1}},
    {"ChangeScreenMode", [](int w, int h, int) { return ChangeScreenMode(w, h, 16, 0, 60); }, {0}},
    // The mode switch then takes the screen that went on.
    {"SetScreenResolutionThenChangeWindowMode",
     [](int w, int h, int) {
         return SetScreenResolution(w, h, 16, 60) == -1 ? ChangeWindowMode(!GetWindowModeFlag())
                                                        : 99;
     },
     {0}},
    {"SetClipRect",
     [](int w, int h, int) { return SetClipRect(Negated(w), Negated(h), w, h); },
     {0}},
    {"SetClipRectReversed",
     [](int w, int h, int) { return SetClipRect(w, h, Negated(w), Negated(h)); },
     {0}},
    {"SetViewportRect",
     [](int w, int h, int) { return SetViewportRect(Negated(w), Negated(h), w, h); },
     {-1}},
    // Software surfaces make an empty graph of an empty size.
    {"MakeDrawableGraph",
     [](int w, int h, int) { return MadeGraphOfSize(MakeDrawableGraph(w, h), w, h); },
     {-1, 1}},
    // The part is cut to the 32 x 32 graph it is taken from.
    {"MakeSubGraph",
     [](int w, int h, int graph) {
         return MadeGraphOfSize(MakeSubGraph(0, 0, w, h, graph), 32, 32);
     },
     {-1, 1}},
    {"CopyDrawScreenToGraph",
     [](int w, int h, int graph) { return CopyDrawScreenToGraph(0, 0, w, h, graph); },
     {-1}},
    {"LockDrawScreen",
     [](int w, int h, int) {
         const RECT r{0, 0, w, h};
         GraphImage image{};
         return LockDrawScreen(&r, &image);
     },
     {-1}},
    // A repaint rectangle past the client area maps past the screen: the software present
    // shows what lies on it, the device refuses the source rectangle.
    {"PresentBackScreenRect",
     [](int w, int h, int) {
         const RECT r{Negated(w), Negated(h), w, h};
         return PresentBackScreen() == 0 ? PresentBackScreenRect(&r) : 99;
     },
     {0, -1}},
    {"PresentBackScreenRectFromOrigin",
     [](int w, int h, int) {
         const RECT r{0, 0, w, h};
         return PresentBackScreen() == 0 ? PresentBackScreenRect(&r) : 99;
     },
     {0, -1}},
    {"PresentBackScreenRectReversed",
     [](int w, int h, int) {
         const RECT r{w, h, Negated(w), Negated(h)};
         return PresentBackScreen() == 0 ? PresentBackScreenRect(&r) : 99;
     },
     {0, -1}},
};

const Size kExtremes[] = {{"Huge", 100000, 100000},
                          {"IntMax", INT_MAX, INT_MAX},
                          {"IntMin", INT_MIN, INT_MIN},
                          {"MinusOne", -1, -1},
                          {"Zero", 0, 0}};

struct CallsParam {
    bool device;
    bool full_screen;
};

class ScreenSizeCalls : public GfxTest, public ::testing::WithParamInterface<CallsParam> {};

TEST_P(ScreenSizeCalls, GiveTheirResultAndLeaveTheScreenAsItWas) {
    for (const SizedCall& c : kSizedCalls) {
        for (const Size& s : kExtremes) {
            SCOPED_TRACE(std::string(c.name) + " " + s.name);
            InChild([&] {
                if (!GetParam().device) host::SetSwitch("d3d9.fail.create_device", 1);
                ChangeWindowMode(GetParam().full_screen ? 0 : 1);
                if (StartUpLibrary() != 0) return std::string("no start-up\n");
                SelectDrawTarget(-2);
                const int graph = MakeDrawableGraph(32, 32);
                std::string faults;
                const int result = c.call(s.width, s.height, graph);
                if (std::find(c.results.begin(), c.results.end(), result) == c.results.end())
                    faults += "result " + std::to_string(result) + "\n";
                int w = 0, h = 0;
                GetScreenState(&w, &h, nullptr);
                if (w != 640 || h != 480)
                    faults += "screen " + std::to_string(w) + "x" + std::to_string(h) + "\n";
                SelectDrawTarget(-2);
                SetClipRect(0, 0, 640, 480);
                if (DrawRectangle(0, 0, 10, 10, MakeColorValue(255, 0, 0), 1) != 0 ||
                    ScreenPixel(5, 5) != 0xFF0000)
                    faults += "no draw\n";
                if (PresentBackScreen() != 0) faults += "no present\n";
                return faults;
            });
        }
    }
}

std::string CallsParamName(const ::testing::TestParamInfo<CallsParam>& info) {
    return std::string(info.param.device ? "Device" : "Software") +
           (info.param.full_screen ? "FullScreen" : "Window");
}

INSTANTIATE_TEST_SUITE_P(Modes, ScreenSizeCalls,
                         ::testing::Values(CallsParam{true, false}, CallsParam{false, false},
                                           CallsParam{true, true}, CallsParam{false, true}),
                         CallsParamName);

}  // namespace
}  // namespace gfx_test
