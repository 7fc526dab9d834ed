// Turns on a virtual clock. On a host whose clock is virtual (the scripted one) the threads made
// by CreateThread and the process's first thread take turns: one of them runs at a time, the
// others wait until it blocks (a sleep, a wait, a contended critical section, a thread's end),
// and the clock moves only when every one of them is blocked, straight to the nearest time one
// of them waits for. Who runs next is chosen from that state alone, in a fixed round, so a run is
// a function of its inputs, whatever the machine's load or its number of cores.
//
// Other threads (a test's helpers, the host's own) run freely beside them; their sleeps move the
// clock themselves. On a real clock nothing here takes part.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace win32 {

struct Participant;

constexpr uint64_t kNoDeadline = UINT64_MAX;

// Whether the current host's threads take turns.
bool TurnsTaken();

// The calling thread's record when it takes turns (the process's first thread is enrolled on its
// first call); null for threads that run freely and on a real clock. Call without WaitMutex().
Participant* CurrentParticipant();

// The caller holds WaitMutex() through `lock` and the turn. Gives up the turn until `ready()`
// holds (evaluated under WaitMutex() by whichever thread chooses the next turn) or the clock
// has reached `deadline_us`, and returns with the turn again.
void BlockLocked(std::unique_lock<std::mutex>& lock, Participant* me, std::function<bool()> ready,
                 uint64_t deadline_us);

// A thread made by CreateThread, enrolled by its maker before it starts; its first turn comes
// once `startable()` holds. Caller holds WaitMutex().
Participant* EnrolLocked(std::unique_lock<std::mutex>& lock, std::function<bool()> startable);
// The new thread's first step: waits for its first turn.
void AwaitFirstTurnLocked(std::unique_lock<std::mutex>& lock, Participant* me);
// The thread's last step: leaves the round and hands the turn on. Caller holds WaitMutex().
void LeaveLocked(std::unique_lock<std::mutex>& lock, Participant* me);
// Marks the calling thread as the one `me` belongs to (thread-local).
void BindToThisThread(Participant* me);

// Gives the turn to the others that can run now (their deadline passed, or ready), in the
// round's order, and returns once it comes back; the clock does not move for it. True when any
// could; false, at once, when none could or the caller takes no turns. Call without WaitMutex().
bool LetDueOthersRun();

// Sleeps `us` on the host clock: a participant blocks until the clock has passed it; any other
// thread moves the host clock itself.
void SleepOnHostClock(uint64_t us);

}  // namespace win32
