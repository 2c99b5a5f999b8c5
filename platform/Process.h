#pragma once
// Threads and the end of the process.
#include <thread>

namespace platform {

enum class ThreadPriority { AboveNormal, TimeCritical };

// Raises the thread's scheduling priority where the system allows it; where it
// does not (no privilege, no real-time scheduling) the thread is left as it is.
// AboveNormal is the lowest round-robin real-time priority, TimeCritical a
// first-in-first-out one above it.
void raiseThreadPriority(std::thread& thread, ThreadPriority priority);

// Ends the whole process at once from any thread: restores the terminal,
// flushes standard output and exits with `code` without running destructors
// (the other threads may still be using the engine).
[[noreturn]] void endProcess(int code);

// Registers a function endProcess() runs before exiting (the terminal restore).
void setProcessEndHook(void (*hook)());

}  // namespace platform
