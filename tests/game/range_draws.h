// Random numbers for the game by range: each RandomUpTo(n) takes the next number queued for
// that n, or, when none is queued, n itself (the top value misses every "== 0" and "below"
// test of the machine) or what the fallback draws. Every queued number must be used.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>

#include "game/game_random.h"

namespace game_test {

class RangeDraws {
  public:
    explicit RangeDraws(int32_t (*fallback)(int32_t n) = nullptr) : fallback_(fallback) {
        current_ = this;
        SetGameRandomSource(&Next);
    }
    ~RangeDraws() {
        for (const auto& [n, values] : queued_)
            EXPECT_TRUE(values.empty()) << values.size() << " draws of 0.." << n << " left";
        SetGameRandomSource(nullptr);
        current_ = nullptr;
    }
    RangeDraws(const RangeDraws&) = delete;
    RangeDraws& operator=(const RangeDraws&) = delete;

    // Queues numbers for the draws of 0..n, in order.
    RangeDraws& On(int32_t n, std::initializer_list<int32_t> values) {
        for (int32_t v : values) queued_[n].push_back(v);
        return *this;
    }
    // How many draws of 0..n were made.
    int Count(int32_t n) const {
        const auto it = counts_.find(n);
        return it == counts_.end() ? 0 : it->second;
    }

  private:
    static int32_t Next(int32_t n) {
        RangeDraws& d = *current_;
        ++d.counts_[n];
        auto it = d.queued_.find(n);
        if (it == d.queued_.end() || it->second.empty())
            return d.fallback_ != nullptr ? d.fallback_(n) : n;
        const int32_t v = it->second.front();
        it->second.pop_front();
        return v;
    }

    static inline RangeDraws* current_ = nullptr;
    int32_t (*fallback_)(int32_t n);
    std::map<int32_t, std::deque<int32_t>> queued_;
    std::map<int32_t, int> counts_;
};

}  // namespace game_test
