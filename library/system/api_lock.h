// The library's API lock: recursive, and first come first served among the threads that
// wait for it.
#pragma once

void LockLibrary();
void UnlockLibrary();
// Frees the lock's events; the next LockLibrary makes them again.
void TearDownApiLock();
