#include "Process.h"

#include <cstdio>
#include <unistd.h>

namespace platform {
namespace {
void (*endHook)() = nullptr;
}
void raiseThreadPriority(std::thread&, ThreadPriority) {}
void setProcessEndHook(void (*hook)()) { endHook = hook; }
void endProcess(int code) {
    if (endHook) endHook();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
}  // namespace platform
