/*
 * Works out the blank period and sleeps until its next multiple on the host clock.
 */
#include "platform/ddraw/vblank.h"

#include "platform/host/host.h"
#include "platform/win32/kernel/turns.h"

namespace ddraw {

uint64_t VBlankPeriodMicroseconds() {
    int period = host::GetSwitch("ddraw.vblank_period_us");
    if (period > 0) return static_cast<uint64_t>(period);
    int hz = host::GetHost().DesktopRefresh();
    return 1000000u / static_cast<uint64_t>(hz > 0 ? hz : 60);
}

void WaitForVBlank() {
    host::Host& h = host::GetHost();
    uint64_t period = VBlankPeriodMicroseconds();
    uint64_t now = h.NowMicroseconds();
    // With period 16666 and now 40000, next is 49998; exactly on a blank, it waits a whole period.
    uint64_t next = (now / period + 1) * period;
    win32::SleepOnHostClock(next - now);
}

}  // namespace ddraw
