// The shop's prices and purchases.
#include <gtest/gtest.h>

#include "game/day_end.h"
#include "game/player_record.h"
#include "game/shop.h"

namespace {

// Each test buys on a fresh zeroed record and reads back the money and the two item fields. A
// purchase takes the row's price off and sets that row's field to 1; the nothing row changes
// neither.
TEST(Shop, PricesAndWhatEachItemSets) {
    struct Case {
        int32_t row;
        int32_t price;
        int32_t mallet, key;
    };
    const Case cases[] = {
        {kShopRowNothing, 0, 0, 0},
        {kShopRowMallet, 50000, 1, 0},
        {kShopRowKey, 320000, 0, 1},
    };
    for (const Case& c : cases) {
        PlayerRecord record{};
        record.money = 400000;
        BuyShopItem(&record, c.row);
        EXPECT_EQ(record.money, 400000 - c.price) << "row " << c.row;
        EXPECT_EQ(record.hasMoneyMallet, c.mallet);
        EXPECT_EQ(record.hasSettingKey, c.key);
    }
}

// The second mallet costs its full 50000 again, 120000 to 70000 to 20000, and the field stays 1
// rather than counting up.
TEST(Shop, AnOwnedItemIsPaidForAgain) {
    PlayerRecord record{};
    record.money = 120000;
    BuyShopItem(&record, kShopRowMallet);
    BuyShopItem(&record, kShopRowMallet);
    EXPECT_EQ(record.money, 20000);
    EXPECT_EQ(record.hasMoneyMallet, 1);
}

// The price comes off in full, 30000 - 320000 = -290000.
TEST(Shop, BuyingWithTooLittleMoneyEndsTheGameInTheDayMenu) {
    PlayerRecord record{};
    record.money = 30000;
    BuyShopItem(&record, kShopRowKey);
    EXPECT_EQ(record.money, -290000);
    EXPECT_EQ(record.hasSettingKey, 1);
    EXPECT_TRUE(IsGameOver(record));
}

}  // namespace
