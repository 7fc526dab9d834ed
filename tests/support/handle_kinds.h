// Rows of handle kinds for the rules that every kind keeps: each row makes a real handle of its
// kind, looks one up and deletes one.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace doriz_test {

struct HandleKindRow {
    std::string kind;
    std::function<int()> make;          // a live handle of the kind
    std::function<bool(int)> accepted;  // the kind's lookup finds the handle; empty: none
    std::function<int(int)> remove;     // its deletion: 0, or -1 for a handle it refuses
};

// For every row: the live handle with the sign bit set is refused by the lookup and by the
// deletion, and the handle itself is left as it was, found and then deleted once.
void ExpectSignBitRefused(const std::vector<HandleKindRow>& rows);

}  // namespace doriz_test
