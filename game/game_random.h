// Every random number of the game comes from here: the library's generator, or a sequence
// that a test puts in its place.
#pragma once

#include <cstdint>

// An integer from 0 to n inclusive.
int32_t GameRandomUpTo(int32_t n);

using GameRandomSource = int32_t (*)(int32_t n);
// Null puts the library's generator back.
void SetGameRandomSource(GameRandomSource source);
