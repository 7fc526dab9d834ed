/*
 * Runs one fixed sequence of make, look up and delete through each row's callbacks, so the kinds
 * share the same checks.
 */
#include "tests/support/handle_kinds.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace doriz_test {

void ExpectSignBitRefused(const std::vector<HandleKindRow>& rows) {
    for (const HandleKindRow& row : rows) {
        SCOPED_TRACE(row.kind);
        const int handle = row.make();
        // A negative handle would already carry the sign bit, leaving nothing to tell apart;
        // failing here also skips the remaining rows.
        ASSERT_GE(handle, 0);
        const int negative = static_cast<int>(static_cast<uint32_t>(handle) | 0x80000000u);
        if (row.accepted) {
            EXPECT_TRUE(row.accepted(handle));
            EXPECT_FALSE(row.accepted(negative));
        }
        EXPECT_EQ(row.remove(negative), -1);
        if (row.accepted) {
            EXPECT_TRUE(row.accepted(handle));
        }
        EXPECT_EQ(row.remove(handle), 0);
        EXPECT_EQ(row.remove(handle), -1);
    }
}

}  // namespace doriz_test
