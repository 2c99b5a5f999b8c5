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

// The terminal settings found at begin(), put back by restoreTerminal(), and
// the key mode set instead; both stay fixed while key mode is wanted, so the
// continue handler can use them.
termios savedTerminal;
termios keyModeTerminal;
std::atomic<bool> terminalChanged{false};
std::atomic<bool> keyModeWanted{false};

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

// Sets key mode again when it is wanted and the terminal is ours.
void applyKeyMode() {
    if (!keyModeWanted.load() || inBackground()) return;
    terminalChanged.store(true);
    tcsetattr(STDIN_FILENO, TCSANOW, &keyModeTerminal);
}

// Continued after a stop (Ctrl-Z, then fg): the shell has set the terminal
// for itself meanwhile. Ctrl-Z itself stops the process as it always does,
// at once and together with the rest of its job; a handler that stopped the
// process itself could miss a continue that came before it.
void onContinue(int) {
    const int savedErrno = errno;
    applyKeyMode();
    errno = savedErrno;
}

void installContinueHandler() {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onContinue;
    sigaction(SIGCONT, &action, nullptr);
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
    escape_ = Escape::None;
    queued_ = 0;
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
        keyModeTerminal = savedTerminal;
        keyModeTerminal.c_lflag &= tcflag_t(~(ICANON | ECHO));  // ISIG stays: Ctrl-C still signals
        keyModeTerminal.c_cc[VMIN] = 1;
        keyModeTerminal.c_cc[VTIME] = 0;
        keyModeWanted.store(true);
        installContinueHandler();
        applyKeyMode();
    }
}

void EscapeKey::end() {
    keyModeWanted.store(false);
    restoreTerminal();
    // From here a further signal ends the process the usual way, so a stop that
    // hangs can still be interrupted.
    for (int s : watchedSignals) std::signal(s, SIG_DFL);
}

void EscapeKey::queue(Key key) {
    if (queued_ < QueueSize) queue_[queued_++] = key;
}

Key EscapeKey::nextKey() {
    pressed();  // reads what has come
    if (queued_ == 0) return Key::None;
    const Key key = queue_[0];
    for (int i = 1; i < queued_; ++i) queue_[i - 1] = queue_[i];
    --queued_;
    return key;
}

// Follows the bytes typed: plain command keys, a lone ESC, and the escape
// sequences of the arrow keys (ESC [ ... final byte, or ESC O final byte).
void EscapeKey::take(unsigned char byte) {
    auto arrow = [this](unsigned char final) {
        switch (final) {
        case 'A': queue(Key::VolumeUp); break;
        case 'B': queue(Key::VolumeDown); break;
        case 'C': queue(Key::SeekForward); break;
        case 'D': queue(Key::SeekBack); break;
        default: break;  // another key's sequence
        }
    };
    switch (escape_) {
    case Escape::None:
        switch (byte) {
        case escapeByte:
            escape_ = Escape::Pending;
            escapeTimeMs_ = nowMs();
            break;
        case 'q':
        case 'Q': pressed_ = true; break;
        case ' ': queue(Key::Pause); break;
        case '+':
        case '=': queue(Key::VolumeUp); break;
        case '-': queue(Key::VolumeDown); break;
        case 'n':
        case 'N': queue(Key::Next); break;
        case 'p':
        case 'P': queue(Key::Previous); break;
        default: break;
        }
        break;
    case Escape::Pending:
        // Another ESC means the first stood alone; anything else makes a sequence.
        if (byte == escapeByte) {
            pressed_ = true;
            escape_ = Escape::None;
        } else {
            escape_ = byte == '[' ? Escape::Sequence : byte == 'O' ? Escape::Final : Escape::None;
        }
        break;
    case Escape::Sequence:
        // Parameter and intermediate bytes until the final one.
        if (byte >= 0x40 && byte <= 0x7E) arrow(byte);
        if (byte < 0x20 || byte > 0x3F) escape_ = Escape::None;
        break;
    case Escape::Final:
        arrow(byte);
        escape_ = Escape::None;
        break;
    }
}

// Reads what standard input has within `timeoutMs`. Returns false when
// nothing could be read.
bool EscapeKey::readAvailable(int timeoutMs) {
    // Stopped and continued in the background (bg): reading would stop us again.
    if (keyModeWanted.load() && inBackground()) {
        poll(nullptr, 0, timeoutMs);
        return false;
    }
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
        if (escape_ == Escape::Pending && inputEnded_) pressed_ = true;
        return false;
    }
    for (ssize_t i = 0; i < got; ++i) take(bytes[i]);
    return true;
}

bool EscapeKey::pressed() {
    if (signalled.load()) pressed_ = true;
    if (pressed_) return true;
    if (!inputEnded_) readAvailable(0);
    // An escape that nothing followed in time: a lone ESC, or a sequence cut short.
    if (escape_ != Escape::None && nowMs() - escapeTimeMs_ >= sequenceGapMs) {
        if (escape_ == Escape::Pending) pressed_ = true;
        escape_ = Escape::None;
    }
    return pressed_ || signalled.load();
}

bool EscapeKey::waitPressed(int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        if (pressed()) return true;
        if (queued_ > 0) return false;
        const long long now = nowMs();
        if (now >= deadline) return false;
        long long wait = deadline - now;
        if (wait > waitSliceMs) wait = waitSliceMs;
        if (escape_ != Escape::None && escapeTimeMs_ + sequenceGapMs - now < wait)
            wait = escapeTimeMs_ + sequenceGapMs - now;
        if (wait < 0) wait = 0;
        if (inputEnded_) {
            poll(nullptr, 0, int(wait));
        } else {
            readAvailable(int(wait));
        }
    }
}

}  // namespace platform
