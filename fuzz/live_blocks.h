// The library's own blocks stay linked in its allocator's list, so the leak checker never
// reports them: every target compares the count of live blocks around each input instead.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "library/system/memory.h"

class LiveBlockCheck {
public:
    LiveBlockCheck() : before_(CountLiveBlocks()) {}
    ~LiveBlockCheck() {
        if (waived_) return;
        int after = CountLiveBlocks();
        if (after != before_) {
            std::fprintf(stderr, "library blocks leaked by this input: %d alive before, %d after\n",
                         before_, after);
            std::abort();
        }
    }
    // For an input that freed what the library keeps (it has no count to compare then).
    void Waive() { waived_ = true; }
    LiveBlockCheck(const LiveBlockCheck&) = delete;
    LiveBlockCheck& operator=(const LiveBlockCheck&) = delete;

private:
    int before_;
    bool waived_ = false;
};
