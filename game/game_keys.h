// DirectInput scan codes of the keys the menus read.
#pragma once

constexpr int kKeyEsc = 1;
constexpr int kKeyEnter = 28;
constexpr int kKeyUp = 200;
constexpr int kKeyLeft = 203;
constexpr int kKeyRight = 205;
constexpr int kKeyDown = 208;

// Menu highlights move at most once in this many milliseconds of a held key.
constexpr int kMenuMoveMs = 140;
