/*
 * Runs the shop as a blocking screen: it loads the pictures, lets the player pick a row in an
 * animated menu, then charges for the item and shows a confirmation. The menu is drawn with the
 * back screen selected and presented frame by frame; the confirmation is drawn once after
 * switching to the front screen. The row number ties the steps together, and ItemOfRow turns it
 * into the item's price, texts and ownership flag. ShopScreen carries the row, scroll position and
 * last move time between frames.
 */
#include "game/shop.h"

#include "game/game_keys.h"
#include "game/menu_input.h"
#include "library/doriz.h"

// The order is fixed by ItemOfRow: mallet first, key second. Each entry names its ownership field
// by member pointer, so BuyShopItem needs no case per item.
const ShopItem kShopItems[2] = {
    {50000,
     &PlayerRecord::hasMoneyMallet,
     "生活費を払わなくて済みます",
     {{"使い方：持っているだけで有効", 210, 170}, {"効　果：生活費免除", 210, 190}},
     2,
     220},
    {320000,
     &PlayerRecord::hasSettingKey,
     "スロットの設定が自由自在に！",
     {{"使い方：スロット画面で（通常時に）", 210, 165},
      {"キーボードの「１」～「６」で変更", 210, 185},
      {"効　果：スロットの設定を変更できる", 210, 205}},
     3,
     230},
};

namespace {

constexpr int kTileWidth = 200;
constexpr int kScrollEnd = 200;
constexpr int kLoadWaitMs = 10;
constexpr int kRowX = 270;
const int kRowY[3] = {100, 170, 250};
// The rows' texts are spaced differently while the setting key is highlighted.
const char* const kRowTexts[2][3] = {
    {"買わない", "カネをうむ槌　　 50,000円", "設定キー　　　　320,000円"},
    {"買わない", "カネをうむ槌　 　50,000円", "設定キー　　　  320,000円"},
};

// Null means the row sells nothing; callers use this to tell a purchase from leaving.
const ShopItem* ItemOfRow(int32_t row) {
    return row == kShopRowMallet ? &kShopItems[0] : row == kShopRowKey ? &kShopItems[1] : nullptr;
}

// The row chosen, or -1 when the program must end.
int RunShopMenu(ShopScreen* shop);
void ShowPurchase(const ShopScreen& shop, int32_t row);

}  // namespace

void BuyShopItem(PlayerRecord* record, int32_t row) {
    const ShopItem* item = ItemOfRow(row);
    if (item == nullptr) return;
    // The balance is not a condition: 30000 yen less 50000 leaves -20000.
    record->money = AddMoney(record->money, -item->price);
    record->*(item->owned) = 1;
}

void RunShop(PlayerRecord* record, int32_t* windowMode) {
    ShopScreen shop{};
    LoadShopGraphs(&shop);
    // Starts the move interval now, so the highlight can first move only after it has passed.
    shop.lastMoveTick = GetTickMilliseconds();
    shop.row = kShopRowNothing;
    // An Enter still held from the previous screen would otherwise choose the starting row at
    // once.
    if (WaitWhileKeyDown(kKeyEnter) == -1) return;
    SelectDrawTargetForWindowMode(windowMode, -2);
    const int row = RunShopMenu(&shop);
    // Comes before the test for -1, so the front screen is selected again on that path too.
    SelectDrawTargetForWindowMode(windowMode, -4);
    if (row == -1) return;
    SetDefaultFontSize(15);
    if (ItemOfRow(row) != nullptr) {
        BuyShopItem(record, row);
        ShowPurchase(shop, row);
        WaitForAnyKey();
    }
    // Waits for both menu keys to be let go, so that the caller does not read the same press
    // again.
    if (WaitWhileKeyDown(kKeyEsc) == -1) return;
    WaitWhileKeyDown(kKeyEnter);
}

void LoadShopGraphs(ShopScreen* shop) {
    shop->frameGraph = LoadGraphFile("cg\\menu_shop_a.img", 0);
    WaitMilliseconds(kLoadWaitMs);
    shop->tileGraph = LoadGraphFile("cg\\back_a.img", 0);
    WaitMilliseconds(kLoadWaitMs);
    // Set beforehand so that an entry the load does not fill holds -1 rather than the zero from
    // ShopScreen{}.
    shop->iconGraphs[0] = shop->iconGraphs[1] = -1;
    LoadDivGraphFile("cg\\icon_item.img", 2, 2, 1, 43, 43, shop->iconGraphs, 0);
    WaitMilliseconds(kLoadWaitMs);
}

int DrawShopFrame(ShopScreen* shop) {
    const int s = shop->scroll;
    SetDefaultFontSize(20);
    // Five tiles from x -200 to 600. The extra one on the left fills the gap that opens as the
    // scroll moves them right.
    for (int x = -kTileWidth; x <= 640; x += kTileWidth) {
        DrawGraphAt(x + s, 0, shop->tileGraph, 0);
        if (PumpWindowMessages() == -1) return -1;
    }
    DrawGraphAt(220, 160, shop->iconGraphs[0], 0);
    DrawGraphAt(220, 240, shop->iconGraphs[1], 0);
    const char* const* texts = kRowTexts[shop->row == kShopRowKey ? 1 : 0];
    for (int i = 0; i < 3; ++i) {
        // Rows are numbered from 1, the texts from 0.
        const uint32_t colour = shop->row == i + 1 ? Rgb(250, 250, 150) : Rgb(150, 150, 150);
        DrawTextAt(kRowX, kRowY[i], texts[i], colour, 0);
    }
    // The box appears only while an item is highlighted; on the other row, the freshly drawn tiles
    // have already covered the old one.
    if (const ShopItem* item = ItemOfRow(shop->row)) {
        DrawRectangle(170, 415, 580, 470, Rgb(0, 0, 0), 1);
        DrawTextAt(190, 435, item->blurb, Rgb(200, 200, 200), 0);
    }
    SetDefaultFontSize(16);
    const uint32_t hint = Rgb(200, 0, 0);
    DrawTextAt(230, 350, "「↑」　「↓」：選択", hint, 0);
    DrawTextAt(230, 380, "「ＥＮＴＥＲ」：購入", hint, 0);
    // Drawn last so that the frame lies over the tiles and texts.
    DrawGraphAt(0, 0, shop->frameGraph, 1);
    PresentBackScreen();
    // At 200 the tiles have moved by exactly one width and look as they do at 0, so the jump back
    // does not show.
    shop->scroll = s < kScrollEnd ? s + 1 : 0;
    return PumpWindowMessages() == -1 ? -1 : 0;
}

namespace {

int RunShopMenu(ShopScreen* shop) {
    for (;;) {
        // Enter is tested first: with Esc also down, the highlighted row is still chosen.
        if (IsKeyDown(kKeyEnter)) return shop->row;
        if (IsKeyDown(kKeyEsc)) {
            shop->row = kShopRowNothing;
            return kShopRowNothing;
        }
        const int32_t now = GetTickMilliseconds();
        if (IsKeyDown(kKeyUp)) {
            // Testing the time instead of waiting keeps the background scrolling while a key is
            // held. The tick is renewed only by an actual move.
            if (shop->row > kShopRowNothing && MenuMoveDue(shop->lastMoveTick, now)) {
                shop->row -= 1;
                shop->lastMoveTick = now;
            }
        } else if (IsKeyDown(kKeyDown)) {
            if (shop->row < kShopRowKey && MenuMoveDue(shop->lastMoveTick, now)) {
                shop->row += 1;
                shop->lastMoveTick = now;
            }
        }
        if (DrawShopFrame(shop) == -1) return -1;
    }
}

void ShowPurchase(const ShopScreen& shop, int32_t row) {
    // Dereferenced without a test, so the row must be one that sells an item; RunShop checks this
    // first.
    const ShopItem& item = *ItemOfRow(row);
    DrawRectangle(120, 150, 520, 260, Rgb(0, 0, 0), 1);
    DrawRectangle(122, 152, 518, 258, Rgb(255, 255, 255), 0);
    DrawGraphAt(150, 185, shop.iconGraphs[row == kShopRowMallet ? 0 : 1], 0);
    for (int i = 0; i < item.usageLines; ++i)
        DrawTextAt(item.usage[i].x, item.usage[i].y, item.usage[i].text, Rgb(255, 255, 255), 0);
    DrawTextAt(210, item.boughtY, "購入しました", Rgb(150, 150, 0), 0);
}

}  // namespace
