// The shop of the day menu: the money mallet and the setting key.
#pragma once

#include <cstdint>

#include "game/player_record.h"

constexpr int32_t kShopRowNothing = 1;
constexpr int32_t kShopRowMallet = 2;
constexpr int32_t kShopRowKey = 3;

struct ShopText {
    const char* text;
    int x, y;
};

struct ShopItem {
    int32_t price;
    int32_t PlayerRecord::*owned;
    const char* blurb;  // in the box below the rows while the item is highlighted
    ShopText usage[3];  // the purchase panel's white lines
    int usageLines;
    int boughtY;  // of "購入しました"
};
// Rows 2 and 3.
extern const ShopItem kShopItems[2];

// Takes the price and marks the item owned. Nothing is checked: the money may go below 0, and
// an item already owned is paid for again.
void BuyShopItem(PlayerRecord* record, int32_t row);

struct ShopScreen {
    int32_t row;           // highlighted row
    int32_t scroll;        // background offset, 0 .. 200
    int32_t lastMoveTick;  // of the last highlight move
    int32_t frameGraph;
    int32_t tileGraph;
    int32_t iconGraphs[2];
};

// Until the player leaves; a purchase changes the record in memory only.
void RunShop(PlayerRecord* record, int32_t* windowMode);

// Loads the frame, the tile and the two icons, 10 ms apart.
void LoadShopGraphs(ShopScreen* shop);
// One frame onto the back screen, presented; -1 when the program must end.
int DrawShopFrame(ShopScreen* shop);
