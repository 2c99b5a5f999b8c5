#include "EscapeKey.h"

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

#include "Process.h"

namespace platform {
namespace {

// A byte that follows ESC within this time makes it part of an escape sequence.
constexpr int sequenceGapMs = 50;
// Longest single wait in waitPressed, so a signal delivered to another thread
// is still noticed promptly.
constexpr int waitSliceMs = 20;
constexpr unsigned char escapeByte = 27;

std::atomic<bool> signalled{false};
const int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int) { signalled.store(true); }

sigset_t watchedSet() {
    sigset_t watched;
    sigemptyset(&watched);
    for (int s : watchedSignals) sigaddset(&watched, s);
    return watched;
}

// Also unblocks the signals in this thread: a program started with them
// blocked (a parent's mask is inherited) would otherwise never see them.
void installSignalHandlers() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : watchedSignals) sigaction(s, &action, nullptr);
    const sigset_t watched = watchedSet();
    pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
}

// The terminal settings found at begin(), put back by restoreTerminal().
termios savedTerminal;
std::atomic<bool> terminalChanged{false};

void restoreTerminal() {
    if (terminalChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
}

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A terminal on standard input that belongs to another process group in the
// foreground: touching or reading it would stop this process (SIGTTOU/SIGTTIN).
bool inBackground() {
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    return foreground != -1 && foreground != getpgrp();
}

}  // namespace

bool terminationRequested() { return signalled.load(); }

void watchTerminationSignals() { installSignalHandlers(); }

TerminationSignalsBlocked::TerminationSignalsBlocked() {
    const sigset_t watched = watchedSet();
    pthread_sigmask(SIG_BLOCK, &watched, &saved_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

void EscapeKey::begin() {
    pressed_ = false;
    pendingEscape_ = false;
    inputEnded_ = false;
    installSignalHandlers();
    if (isatty(STDIN_FILENO) && inBackground()) {
        inputEnded_ = true;  // only the signals can stop a background player
        return;
    }
    if (isatty(STDIN_FILENO) && !terminalChanged.load() && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        static bool hooksInstalled = false;
        if (!hooksInstalled) {
            hooksInstalled = true;
            std::atexit(restoreTerminal);
            addProcessEndHook(restoreTerminal);
        }
        termios keyMode = savedTerminal;
        keyMode.c_lflag &= tcflag_t(~(ICANON | ECHO));  // ISIG stays: Ctrl-C still signals
        keyMode.c_cc[VMIN] = 1;
        keyMode.c_cc[VTIME] = 0;
        terminalChanged.store(true);
        tcsetattr(STDIN_FILENO, TCSANOW, &keyMode);
    }
}

void EscapeKey::end() {
    restoreTerminal();
    // From here a further signal ends the process the usual way, so a stop that
    // hangs can still be interrupted.
    for (int s : watchedSignals) std::signal(s, SIG_DFL);
}

// Reads what standard input has within `timeoutMs` and tracks a lone ESC.
// Returns false when nothing could be read.
bool EscapeKey::readAvailable(int timeoutMs) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, timeoutMs) <= 0) return false;
    if (input.revents & POLLNVAL) {
        inputEnded_ = true;
        return false;
    }
    unsigned char bytes[64];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) {
        // End of input: an ESC just before it cannot start a sequence.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) inputEnded_ = true;
        if (pendingEscape_ && inputEnded_) pressed_ = true;
        return false;
    }
    for (ssize_t i = 0; i < got; ++i) {
        if (pendingEscape_) {
            // Another ESC means the first stood alone; anything else makes a sequence.
            pendingEscape_ = false;
            if (bytes[i] == escapeByte) pressed_ = true;
        } else if (bytes[i] == escapeByte) {
            pendingEscape_ = true;
            escapeTimeMs_ = nowMs();
        }
    }
    return true;
}

bool EscapeKey::pressed() {
    if (signalled.load()) pressed_ = true;
    if (pressed_) return true;
    if (!inputEnded_) readAvailable(0);
    if (pendingEscape_ && nowMs() - escapeTimeMs_ >= sequenceGapMs) pressed_ = true;
    return pressed_ || signalled.load();
}

bool EscapeKey::waitPressed(int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        if (pressed()) return true;
        const long long now = nowMs();
        if (now >= deadline) return false;
        long long wait = deadline - now;
        if (wait > waitSliceMs) wait = waitSliceMs;
        if (pendingEscape_ && escapeTimeMs_ + sequenceGapMs - now < wait) wait = escapeTimeMs_ + sequenceGapMs - now;
        if (wait < 0) wait = 0;
        if (inputEnded_) {
            poll(nullptr, 0, int(wait));
        } else {
            readAvailable(int(wait));
        }
    }
}

}  // namespace platform
