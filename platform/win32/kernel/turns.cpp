#include "platform/win32/kernel/turns.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/kernel/waitable.h"

namespace win32 {

struct Participant {
    uint64_t seq = 0;  // place in the round: order of enrolment
    bool waiting = false;
    std::function<bool()> ready;
    uint64_t deadline = kNoDeadline;
};

namespace {

// Guarded by WaitMutex().
struct Round {
    std::vector<Participant*> members;  // by seq
    Participant* running = nullptr;
    bool advancing = false;  // a thread is moving the clock with WaitMutex() released
    uint64_t next_seq = 0;
    uint64_t last_seq = 0;  // the last one given a turn; the round goes on after it
};

// Never destroyed: detached threads may still end while the process exits.
Round& TheRound() {
    static Round* r = new Round();
    return *r;
}

thread_local Participant* t_me = nullptr;

bool CanRunLocked(const Participant* p, uint64_t now) {
    return p->waiting && (p->deadline <= now || (p->ready && p->ready()));
}

// Gives the turn to the next member that can run, after the last one in the round. When none
// can, moves the clock to the nearest deadline and looks again; when nobody has one, leaves the
// turn free for a change from outside (a free thread's signal).
void ChooseLocked(std::unique_lock<std::mutex>& lock) {
    Round& r = TheRound();
    host::Host& h = host::GetHost();
    while (r.running == nullptr && !r.advancing) {
        const uint64_t now = h.PeekMicroseconds();
        Participant* first = nullptr;
        Participant* next = nullptr;
        uint64_t nearest = kNoDeadline;
        for (Participant* p : r.members) {
            if (!CanRunLocked(p, now)) {
                if (p->waiting) nearest = std::min(nearest, p->deadline);
                continue;
            }
            if (first == nullptr) first = p;
            if (next == nullptr && p->seq > r.last_seq) next = p;
        }
        Participant* chosen = next != nullptr ? next : first;
        if (chosen != nullptr) {
            r.running = chosen;
            r.last_seq = chosen->seq;
            WaitCondition().notify_all();
            return;
        }
        if (nearest == kNoDeadline) return;
        // The host's sleep plays the audio of the time it moves over, which may signal events.
        r.advancing = true;
        lock.unlock();
        h.SleepMicroseconds(nearest - now);
        lock.lock();
        r.advancing = false;
    }
}

void WaitForTurnLocked(std::unique_lock<std::mutex>& lock, Participant* me) {
    Round& r = TheRound();
    for (;;) {
        if (r.running == nullptr && !r.advancing) ChooseLocked(lock);
        if (r.running == me) break;
        WaitCondition().wait(lock);
    }
    me->waiting = false;
    me->ready = nullptr;
    me->deadline = kNoDeadline;
}

Participant* NewMemberLocked() {
    Round& r = TheRound();
    auto* p = new Participant();
    p->seq = ++r.next_seq;
    r.members.push_back(p);
    return p;
}

}  // namespace

bool TurnsTaken() {
    return host::GetHost().VirtualClock();
}

Participant* CurrentParticipant() {
    if (!TurnsTaken()) return nullptr;
    if (t_me != nullptr) return t_me;
    if (gettid() != getpid()) return nullptr;
    // The process's first thread joins the round the first time it needs a turn.
    std::unique_lock<std::mutex> lock(WaitMutex());
    Participant* me = NewMemberLocked();
    t_me = me;
    Round& r = TheRound();
    if (r.running == nullptr && !r.advancing) {
        r.running = me;
    } else {
        me->waiting = true;
        me->ready = [] { return true; };
        WaitForTurnLocked(lock, me);
    }
    return me;
}

void BlockLocked(std::unique_lock<std::mutex>& lock, Participant* me, std::function<bool()> ready,
                 uint64_t deadline_us) {
    Round& r = TheRound();
    me->waiting = true;
    me->ready = std::move(ready);
    me->deadline = deadline_us;
    if (r.running == me) r.running = nullptr;
    WaitForTurnLocked(lock, me);
}

Participant* EnrolLocked(std::unique_lock<std::mutex>& lock, std::function<bool()> startable) {
    Participant* p = NewMemberLocked();
    p->waiting = true;
    p->ready = std::move(startable);
    // Made by a free thread while nobody runs: someone must look at the new member.
    if (TheRound().running == nullptr) ChooseLocked(lock);
    return p;
}

void AwaitFirstTurnLocked(std::unique_lock<std::mutex>& lock, Participant* me) {
    WaitForTurnLocked(lock, me);
}

void LeaveLocked(std::unique_lock<std::mutex>& lock, Participant* me) {
    Round& r = TheRound();
    r.members.erase(std::find(r.members.begin(), r.members.end(), me));
    if (t_me == me) t_me = nullptr;
    const bool had_turn = r.running == me;
    delete me;
    if (had_turn) {
        r.running = nullptr;
        ChooseLocked(lock);
    }
}

void BindToThisThread(Participant* me) {
    t_me = me;
}

bool LetDueOthersRun() {
    Participant* me = CurrentParticipant();
    if (me == nullptr) return false;
    std::unique_lock<std::mutex> lock(WaitMutex());
    const uint64_t now = host::GetHost().PeekMicroseconds();
    const auto& members = TheRound().members;
    if (std::none_of(members.begin(), members.end(),
                     [me, now](const Participant* p) { return p != me && CanRunLocked(p, now); }))
        return false;
    BlockLocked(lock, me, nullptr, now);
    return true;
}

void SleepOnHostClock(uint64_t us) {
    host::Host& h = host::GetHost();
    Participant* me = CurrentParticipant();
    if (me == nullptr) {
        if (us != 0) h.SleepMicroseconds(us);
        return;
    }
    std::unique_lock<std::mutex> lock(WaitMutex());
    const uint64_t now = h.PeekMicroseconds();
    const uint64_t deadline = us >= kNoDeadline - now ? kNoDeadline - 1 : now + us;
    BlockLocked(lock, me, nullptr, deadline);
}

}  // namespace win32
