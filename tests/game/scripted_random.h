// The game's random numbers taken from a list while an instance lives: each draw must ask for
// the range the list expects, and the list must be used up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

#include "game/game_random.h"

namespace game_test {

struct Draw {
    int32_t n;      // the range asked for: 0 .. n
    int32_t value;  // the number given
};

class ScriptedRandom {
  public:
    explicit ScriptedRandom(std::deque<Draw> draws) : draws_(std::move(draws)) {
        current_ = this;
        SetGameRandomSource(&Next);
    }
    ~ScriptedRandom() {
        EXPECT_TRUE(draws_.empty()) << draws_.size() << " draws left";
        SetGameRandomSource(nullptr);
        current_ = nullptr;
    }
    ScriptedRandom(const ScriptedRandom&) = delete;
    ScriptedRandom& operator=(const ScriptedRandom&) = delete;

  private:
    static int32_t Next(int32_t n) {
        auto& draws = current_->draws_;
        if (draws.empty()) {
            ADD_FAILURE() << "an unexpected draw of 0.." << n;
            return 0;
        }
        const Draw d = draws.front();
        draws.pop_front();
        EXPECT_EQ(n, d.n) << "a draw asked for another range";
        return d.value;
    }

    static inline ScriptedRandom* current_ = nullptr;
    std::deque<Draw> draws_;
};

}  // namespace game_test
