// A sound handle's volume, pan and playing rate as a program sets them: linear steps over the
// record's DirectSound values (hundredths of a decibel), taken by the buffers at once and by
// every later play. Each function refuses a bad handle or a value out of range with -1 and one
// log line, and then changes nothing; -1 without a line while the sound module is not started.
#pragma once

// 0 silent .. 255 as recorded (the default): the amplitude times volume / 255.
int SetSoundHandleVolume(int handle, int volume);
int GetSoundHandleVolume(int handle);
// -255 .. 255: p > 0 scales the left channel by (255 - p) / 255, p < 0 the right channel by
// (255 + p) / 255; 0 (the default) leaves both as recorded.
int SetSoundHandlePan(int handle, int pan);
// The pan into *pan; 0 or -1.
int GetSoundHandlePan(int handle, int* pan);
// Samples a second, 100 .. 200000; 0 goes back to the sound's own rate.
int SetSoundHandleFrequency(int handle, int hz);
// The rate it plays at.
int GetSoundHandleFrequency(int handle);
