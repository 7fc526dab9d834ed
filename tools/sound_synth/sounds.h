// The game's sounds, one recipe each; the result is finished (level set, tail trimmed).
#pragma once

#include "tools/sound_synth/synth.h"

// Effects: mono, peaking near -9 dBFS.
Buffer SelectPip();
Buffer InfoChime();
Buffer WinTwoMedals();
Buffer WinFourMedals();
Buffer WinTenMedals();
Buffer WinBig();
Buffer MedalClink();
Buffer ReelStop();
Buffer ReelStopQz();
Buffer LeverNormal();
Buffer LeverQz();
Buffer LeverBonus();
Buffer FlashWhoosh();
Buffer FourthReelRattle();
Buffer NoticeSweep();

// Music: stereo, peaking near -12 dBFS, so that the music with the effects played over it
// stays below full scale.
Buffer QzLoop();
Buffer BigLoop();
Buffer BigFanfare();
Buffer MenuTune();  // for MP3 encoding; see music.cpp for its length
