// doriz.h against the library: the generated tables compile only where the library's headers
// declare each function as doriz.h does; here each pair must name one definition.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/interface/public_function_entry.h"

namespace {

TEST(PublicInterface, EveryFunctionIsTheLibrarysOwn) {
    ASSERT_EQ(kDeclaredFunctionsCount, kPublicFunctionsCount);
    ASSERT_GT(kPublicFunctionsCount, 0);
    for (int i = 0; i < kPublicFunctionsCount; ++i) {
        SCOPED_TRACE(kPublicFunctions[i].name);
        EXPECT_STREQ(kDeclaredFunctions[i].name, kPublicFunctions[i].name);
        EXPECT_NE(kPublicFunctions[i].address, nullptr);
        EXPECT_EQ(kDeclaredFunctions[i].address, kPublicFunctions[i].address);
    }
}

}  // namespace
