/*
 * Picks the tip page for the machine's game count and paints it over a cleared panel. The page
 * supplies the lines and their places, and may ask for one live figure from the machine state.
 * Nothing is kept between calls.
 */
#include "game/tip_panel.h"

#include "game/machine_state.h"
#include "game/slot_info.h"
#include "library/doriz.h"

namespace {

constexpr int32_t kPanelLeft = 464;
constexpr int32_t kPanelTop = 344;
constexpr int32_t kLineX = 480;
constexpr int32_t kFirstLineY = 360;
constexpr int32_t kLineStep = 20;
// The fifth line's usual row (360 + 20 * 4), so the number and such a line would overlap.
constexpr int32_t kNumberY = 440;

// The four runs of pages and the game counts past which each begins; between runs the panel
// rests.
struct TipGroup {
    int32_t above;
    int32_t below;
};
constexpr TipGroup kGroups[] = {{-2147483647 - 1, 600}, {800, 960}, {1500, 1570}, {2000, 2530}};

}  // namespace

const TipPage* TipPageFor(int32_t totalGames) {
    for (const TipGroup& group : kGroups) {
        // Both ends are excluded: 599 is in the first run, 600 to 800 in none.
        if (totalGames <= group.above || totalGames >= group.below) continue;
        // With the keys in order, the first one above the count is the nearest.
        for (const TipPage& page : kTipPages)
            if (page.key > group.above && totalGames < page.key) return &page;
    }
    return nullptr;
}

// A full page has no null text, so the limit is tested first.
int TipLineCount(const TipPage& page) {
    int n = 0;
    while (n < kTipMostLines && page.lines[n].text != nullptr) ++n;
    return n;
}

void TipLinePlace(const TipPage& page, int line, int32_t* x, int32_t* y) {
    const TipLine& l = page.lines[line];
    *x = l.x != 0 ? l.x : kLineX;
    *y = l.y != 0 ? l.y : kFirstLineY + kLineStep * line;
}

void DrawTipPanel(SlotScreen& s) {
    SetClipRect(0, 0, 640, 480);
    SetBlendState(0, 0);
    SetDefaultFontSize(12);
    SetDefaultFontThickness(1);
    const uint32_t colour = MakeColorValue(150, 90, 90);
    // Cleared before the look-up, so that a resting panel loses its last page.
    DrawRectangle(kPanelLeft, kPanelTop, 640, 480, MakeColorValue(0, 0, 0), 1);
    const TipPage* page = TipPageFor(s.machine.totalGames);
    if (page == nullptr) return;
    for (int i = 0; i < TipLineCount(*page); ++i) {
        int32_t x = 0;
        int32_t y = 0;
        TipLinePlace(*page, i, &x, &y);
        DrawTextAt(x, y, page->lines[i].text, colour, 0);
    }
    if (page->number == TipNumber::kSetting)
        DrawIntegerAt(kLineX, kNumberY, s.machine.setting, 10, colour, 0);
    if (page->number == TipNumber::kQzStocks)
        DrawIntegerAt(kLineX, kNumberY, s.machine.qzStock + s.machine.hyperQzStock, 10, colour, 0);
}
