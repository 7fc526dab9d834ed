// A key-input handle's text on the draw target: the system floor keeps the handles, this
// floor draws them.
#pragma once

// The text in the default font with its selection and, while the handle is the active one and
// still typing, its blinking cursor; x, y the text's top-left.
int DrawKeyInputText(int x, int y, int handle);
