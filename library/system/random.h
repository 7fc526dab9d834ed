// The library's random numbers: MT19937 with the multiplier-69069 seeding, generated and
// tempered a batch of 624 words at a time, so a draw is an array read.
#pragma once

#include <cstdint>

constexpr int kRandomWords = 624;

struct RandomState {
    uint32_t state[kRandomWords + 1];  // the spare word holds state[0] during a batch
    int32_t index;                     // next output word; kRandomWords when used up
    uint32_t output[kRandomWords];
    int32_t seeded;
    int32_t mmx;
};

extern RandomState g_Random;

void SeedRandom(uint32_t seed);
uint32_t NextRandomWord();
// An integer from 0 to n inclusive (n from -1 to 2147483646; -1 gives 0).
int32_t RandomUpTo(int32_t n);
int32_t CheckCpuMmxSupport();
// A new tempered batch (the vector step when the MMX flag is set); index 0.
void RegenerateRandom();
// The two forms of the batch step; both leave the same state and output.
void RegenerateRandomPlain();
void RegenerateRandomMmx();
