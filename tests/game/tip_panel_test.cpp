// The tip table and which page a game count shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "game/machine_state.h"
#include "game/slot_info.h"
#include "game/tip_panel.h"
#include "platform/host/scripted_host.h"
#include "tests/game/game_program.h"

namespace {

// A gap becomes -1, so pages and gaps can share one column of expected keys in the table of cases
// below.
int PageKey(int32_t games) {
    const TipPage* page = TipPageFor(games);
    return page == nullptr ? -1 : page->key;
}

// The first line of a page is its heading; a gap gives an empty string rather than null, so the
// string comparison works on it too.
const char* Heading(int32_t games) {
    const TipPage* page = TipPageFor(games);
    return page == nullptr ? "" : page->lines[0].text;
}

TEST(TipPanel, TheTableHas54PagesOf2To6LinesAnd232LinesInKeyOrder) {
    EXPECT_EQ(kTipPages.size(), 54u);
    int lines = 0;
    for (size_t i = 0; i < kTipPages.size(); ++i) {
        const TipPage& page = kTipPages[i];
        SCOPED_TRACE(page.key);
        const int n = TipLineCount(page);
        EXPECT_GE(n, 2);
        EXPECT_LE(n, 6);
        lines += n;
        // Strictly greater rules out duplicate keys as well as wrong order. The first page has no
        // predecessor to compare with.
        if (i > 0) {
            EXPECT_GT(page.key, kTipPages[i - 1].key);
        }
        // Every line stays inside the panel.
        for (int k = 0; k < n; ++k) {
            int32_t x = 0;
            int32_t y = 0;
            TipLinePlace(page, k, &x, &y);
            EXPECT_GE(x, 464);
            EXPECT_GE(y, 344);
            EXPECT_LE(y, 460);
        }
    }
    EXPECT_EQ(lines, 232);
}

// The cases sit on both sides of each switch and show that a key is the first count its page no
// longer serves: count 4 gives the page with key 5, while count 5 already gives key 10. A gap
// works the same way: 599 is the last count of page 600, 600 to 800 have none, and 801 starts page
// 815.
TEST(TipPanel, GameCountsPickTheirPagesAndTheGapsStayEmpty) {
    const struct {
        int32_t games;
        int key;
        const char* heading;
    } cases[] = {
        {0, 5, "「Ｆ１」キーで"},
        {4, 5, "「Ｆ１」キーで"},
        {5, 10, "その日のイベントによって"},
        {169, 170, "【ＲＥＧボーナス】"},
        {170, 180, "【ハイパーＱＺ】"},
        {179, 180, "【ハイパーＱＺ】"},
        {180, 200, "【ハイパーＱＺ抽選】"},
        {599, 600, "【休刊】"},
        {600, -1, ""},
        {800, -1, ""},
        {801, 815, "【復活】"},
        {875, 900, "【ＱＺの確率】"},
        {899, 900, "【ＱＺの確率】"},
        {959, 960, "【終刊】"},
        {960, -1, ""},
        {1500, -1, ""},
        {1501, 1510, "【リターンズ】"},
        {1569, 1570, "【そんな訳で】"},
        {1570, -1, ""},
        {2000, -1, ""},
        {2001, 2010, "【感謝】"},
        {2019, 2020, "【お礼に】"},
        {2020, 2520, "【お礼に】"},
        {2519, 2520, "【お礼に】"},
        {2529, 2530, "【それでは】"},
        {2530, -1, ""},
        {100000, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.games);
        EXPECT_EQ(PageKey(c.games), c.key);
        EXPECT_STREQ(Heading(c.games), c.heading);
    }
    // Both pages carry the same heading, so the kind of number they show is what tells them apart
    // at the switch from 2019 to 2020.
    EXPECT_EQ(TipPageFor(2019)->number, TipNumber::kSetting);
    EXPECT_EQ(TipPageFor(2020)->number, TipNumber::kQzStocks);
}

TEST(TipPanel, SpecialPlacesOfLines) {
    int32_t x = 0;
    int32_t y = 0;
    // The argument is a game count, not a key, so 0 fetches the page with key 5.
    TipLinePlace(*TipPageFor(0), 1, &x, &y);
    EXPECT_EQ(x, 510);
    EXPECT_EQ(y, 380);
    TipLinePlace(*TipPageFor(10), 2, &x, &y);
    EXPECT_EQ(x, 480);
    EXPECT_EQ(y, 410);
    TipLinePlace(*TipPageFor(10), 1, &x, &y);
    EXPECT_EQ(y, 380);
}

// The panel drawn for a game count, saved as tip_<games>.png in the working directory.
host::Frame PanelFor(int32_t games, int32_t setting) {
    SlotScreen s{};
    s.machine.totalGames = games;
    s.machine.setting = setting;
    s.machine.qzStock = 3;
    s.machine.hyperQzStock = 1;
    const host::Frame frame = game_test::DrawReference([&] { DrawTipPanel(s); });
    // The name holds the count but not the setting, so a second call with the same count replaces
    // the first picture.
    host::ScriptedHost::WritePng(frame, "tip_" + std::to_string(games) + ".png");
    return frame;
}

TEST(TipPanel, PagesAreDrawnInThePanelAndTheGapsLeaveItBlack) {
    using game_test::LitPixels;
    EXPECT_GT(LitPixels(PanelFor(0, 1), 464, 344, 640, 480), 100);
    EXPECT_EQ(LitPixels(PanelFor(700, 1), 0, 0, 640, 480), 0);
    // The setting's number below the page's lines.
    const host::Frame one = PanelFor(2019, 1);
    const host::Frame six = PanelFor(2019, 6);
    EXPECT_GT(LitPixels(six, 480, 440, 500, 460), 0);
    int differ = 0;
    // Compares the 20 by 20 pixels where the number stands, since lit pixels alone would not show
    // that the digit follows the setting; 640 is the row length.
    for (int y = 440; y < 460; ++y)
        for (int x = 480; x < 500; ++x)
            differ += one.pixels[y * 640 + x] != six.pixels[y * 640 + x];
    EXPECT_GT(differ, 0);
    // Nothing outside the panel.
    EXPECT_EQ(LitPixels(six, 0, 0, 640, 344), 0);
    // Count 2300 lies on the page with key 2520, whose number is the stock, drawn in the same
    // place as the setting.
    EXPECT_GT(LitPixels(PanelFor(2300, 1), 480, 440, 500, 460), 0);
}

}  // namespace
