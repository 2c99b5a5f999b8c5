#pragma once
// The ESC key of the console, and the termination signals that count as ESC.
//
// While active, a terminal on standard input is switched to non-canonical,
// no-echo mode (signals stay enabled). A lone ESC byte counts as a press;
// escape sequences (arrow keys, Alt-x) do not: a byte arriving within about
// 50 ms after ESC marks a sequence (unless it is another ESC). SIGINT, SIGTERM and SIGHUP also count as a
// press, so the players stop in an orderly way. When standard input is not a
// terminal its mode is left alone, but it is still read: an ESC byte piped in
// stops playback, and end of input simply ends the reading. A terminal owned by
// another (foreground) process group is neither changed nor read.
//
// The terminal is restored by end(), by platform::endProcess() and on normal exit.
#include <signal.h>

namespace platform {

class EscapeKey {
public:
    // Enters key mode and installs the signal handlers.
    void begin();
    // Non-blocking: true once ESC was pressed or a termination signal arrived.
    bool pressed();
    // Waits up to `timeoutMs` for a press, blocked in poll(); true when one came.
    bool waitPressed(int timeoutMs);
    // Leaves key mode and restores the terminal. Termination signals get their
    // default action back, so a second Ctrl-C ends a stop that hangs.
    void end();

private:
    bool pressed_ = false;
    bool inputEnded_ = false;
    bool pendingEscape_ = false;
    long long escapeTimeMs_ = 0;
    bool readAvailable(int timeoutMs);
};

// True once SIGINT, SIGTERM or SIGHUP arrived (after EscapeKey::begin or
// watchTerminationSignals installed the handlers).
bool terminationRequested();
// Installs the handlers without touching the terminal (offline renders).
void watchTerminationSignals();

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread while it lives;
// threads started meanwhile inherit the block. The players start their audio
// threads (their own and the sound library's) under it, so the signals always
// reach the main thread, which watches for them, and never a thread busy in a
// library that would hold them back.
class TerminationSignalsBlocked {
public:
    TerminationSignalsBlocked();
    ~TerminationSignalsBlocked();
    TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

}  // namespace platform
