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
// The same for the calling thread (one the sound library started, say).
void raiseCurrentThreadPriority(ThreadPriority priority);

// Ends the whole process at once from any thread: runs the end hooks (the
// terminal restore), flushes standard output and exits with `code` without
// running destructors (the other threads may still be using the engine).
[[noreturn]] void endProcess(int code);

// Registers a function endProcess() runs before exiting, in the order added;
// adding one twice keeps one. Up to four hooks.
void addProcessEndHook(void (*hook)());

}  // namespace platform
