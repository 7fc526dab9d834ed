// DirectDraw: made through COM, waits for the vertical blank on the host clock.
#include <gtest/gtest.h>

#include "platform/ddraw/ddraw.h"
#include "platform/host/host.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/ole/ole.h"

namespace {

// Drives one IDirectDraw7 against the scripted host's clock and compares readings taken around
// each wait with multiples of the blank period. The object has to be initialized before it accepts
// a cooperative level or a wait. The fixture owns it through dd_: tests obtain it with Make and
// leave the release to TearDown, which then expects no live objects and clears the switches.
class DdrawVBlank : public ::testing::Test {
  protected:
    void TearDown() override {
        if (dd_) dd_->Release();
        EXPECT_EQ(ddraw::LiveObjectCount(), 0);
        host::ClearSwitches();
    }
    IDirectDraw7* Make() {
        EXPECT_EQ(CoCreateInstance(CLSID_DirectDraw7, nullptr, 7, IID_IDirectDraw7,
                                   reinterpret_cast<void**>(&dd_)),
                  S_OK);
        return dd_;
    }
    IDirectDraw7* dd_ = nullptr;
};

TEST_F(DdrawVBlank, WaitsEndOnTheBlankOfTheSetPeriod) {
    auto& h = host::ScriptedHost::Instance();
    // The object is made on the first pass alone, so the second and third periods must take effect
    // on a live, initialized object.
    for (int period : {16667, 10000, 14286}) {
        host::SetSwitch("ddraw.vblank_period_us", period);
        if (!dd_) {
            Make();
            ASSERT_EQ(dd_->Initialize(nullptr), DD_OK);
            ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
        }
        h.AdvanceMicroseconds(1234);
        for (int i = 0; i < 3; ++i) {
            uint64_t before = h.PeekMicroseconds();
            ASSERT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DD_OK);
            // With a period of 16667, a wait begun at 20000 must end at 33334 or up to 4
            // microseconds later. A wait begun just past a blank has to run to the next one.
            uint64_t after = h.PeekMicroseconds();
            // Lands on the first multiple of the period after the call began.
            EXPECT_EQ(after / period * period, (before / period + 1) * period) << period;
            EXPECT_LT(after % period, 5u);
        }
    }
}

TEST_F(DdrawVBlank, PeriodFollowsTheHostRefreshByDefault) {
    auto& h = host::ScriptedHost::Instance();
    h.SetDesktopRefresh(50);
    Make();
    dd_->Initialize(nullptr);
    dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    // The first wait lines the clock up with a blank, so the second spans one full period: 1000000
    // / 50 = 20000 microseconds.
    uint64_t t0 = h.PeekMicroseconds();
    dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    EXPECT_NEAR(static_cast<double>(h.PeekMicroseconds() - t0), 20000.0, 5.0);
    // TearDown clears switches but not the refresh rate, which belongs to the shared host.
    h.SetDesktopRefresh(60);
}

TEST_F(DdrawVBlank, RefusesCallsOutOfOrderAndSwitchedFailures) {
    Make();
    EXPECT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr), DDERR_NOTINITIALIZED);
    EXPECT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DDERR_NOTINITIALIZED);
    GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Neither refused Initialize may leave the object initialized, since the plain call below must
    // still return DD_OK.
    EXPECT_EQ(dd_->Initialize(&other), DDERR_INVALIDPARAMS);
    host::SetSwitch("ddraw.fail.initialize", 1);
    EXPECT_EQ(dd_->Initialize(nullptr), DDERR_GENERIC);
    host::SetSwitch("ddraw.fail.initialize", 0);
    ASSERT_EQ(dd_->Initialize(nullptr), DD_OK);
    EXPECT_EQ(dd_->Initialize(nullptr), DDERR_ALREADYINITIALIZED);
    EXPECT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGINEVENT, nullptr), DDERR_UNSUPPORTED);
    host::SetSwitch("ddraw.fail.create", 1);
    IDirectDraw7* none = nullptr;
    EXPECT_NE(CoCreateInstance(CLSID_DirectDraw7, nullptr, 7, IID_IDirectDraw7,
                               reinterpret_cast<void**>(&none)),
              S_OK);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
