// The per-frame message pump: window messages, then the work every frame owes the devices
// (stream refills, sample players, keys, joypads, sockets).
#pragma once

// False on a thread other than the window's that a fatal error is ending: only the window's
// thread takes the window's messages, and that thread may be waiting for this one.
bool CanAwaitWindowClose();
// 0, or -1 once the program must end.
int ProcessWindowMessages();
// The same under the API lock.
int PumpWindowMessages();
// Pumps messages until the window is active again, when an inactive window must hold the
// program.
void WaitWhileInactive();
