#include "Process.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

constexpr int maxEndHooks = 4;
std::atomic<void (*)()> endHooks[maxEndHooks] = {};

// Real-time priorities used for the two levels. Linux offers no per-handle way
// to lower another thread's nice value, so "above normal" is the lowest
// round-robin real-time priority (ahead of every ordinary thread, behind every
// real-time one) and "time critical" a first-in-first-out priority above it.
// Both need CAP_SYS_NICE or an RLIMIT_RTPRIO allowance (audio groups often
// have one); without it the call fails and the thread keeps its priority.
constexpr int aboveNormalOffset = 0;
constexpr int timeCriticalOffset = 10;

void raisePriority(pthread_t thread, ThreadPriority priority) {
    const int policy = priority == ThreadPriority::TimeCritical ? SCHED_FIFO : SCHED_RR;
    const int offset = priority == ThreadPriority::TimeCritical ? timeCriticalOffset : aboveNormalOffset;
    sched_param parameters = {};
    parameters.sched_priority = sched_get_priority_min(policy) + offset;
    pthread_setschedparam(thread, policy, &parameters);  // refused: left as it is
}

}  // namespace

void raiseThreadPriority(std::thread& thread, ThreadPriority priority) {
    raisePriority(thread.native_handle(), priority);
}

void raiseCurrentThreadPriority(ThreadPriority priority) { raisePriority(pthread_self(), priority); }

void addProcessEndHook(void (*hook)()) {
    for (std::atomic<void (*)()>& slot : endHooks) {
        void (*expected)() = nullptr;
        if (slot.load() == hook || slot.compare_exchange_strong(expected, hook)) return;
    }
}

void endProcess(int code) {
    for (const std::atomic<void (*)()>& slot : endHooks)
        if (void (*hook)() = slot.load()) hook();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

}  // namespace platform
