/*
 * Passes each request to the replacement source if one is set, otherwise to the library.
 */
#include "game/game_random.h"

#include "library/doriz.h"

namespace {

GameRandomSource g_source = nullptr;

}  // namespace

int32_t GameRandomUpTo(int32_t n) {
    return g_source != nullptr ? g_source(n) : RandomUpTo(n);
}

void SetGameRandomSource(GameRandomSource source) {
    g_source = source;
}
