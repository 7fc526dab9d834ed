// What a joypad query takes: the pad number from 1, optionally with the keyboard flag.
#pragma once

constexpr int kMaxJoypads = 16;
constexpr int kJoypadKeyboardFlag = 0x1000;  // or-ed into an input type: also the mapped keys
