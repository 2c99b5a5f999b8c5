#pragma once
// The keys of the console, and the termination signals that count as ESC.
//
// While active, a terminal on standard input is switched to non-canonical,
// no-echo mode (signals stay enabled). ESC and q stop: a lone ESC byte counts
// as a press; escape sequences do not (a byte arriving within about 50 ms
// after ESC marks a sequence, unless it is another ESC), but the arrow keys
// among them are read as commands, as are Space, + and - and n and p (see
// Key). SIGINT, SIGTERM and SIGHUP also count as a press, so the players stop
// in an orderly way. When standard input is not a terminal its mode is left
// alone, but it is still read: an ESC byte piped in stops playback, and end of
// input simply ends the reading. A terminal owned by another (foreground)
// process group is neither changed nor read.
//
// When the process continues in the foreground after a stop (Ctrl-Z, then fg)
// the key mode is set again. The terminal is restored by end(), by
// platform::endProcess() and on normal exit.
#include <signal.h>

#include <cstdint>

namespace platform {

// What a key asks of a player.
enum class Key : uint8_t {
    None,
    Pause,        // Space
    VolumeUp,     // up arrow, + (or =)
    VolumeDown,   // down arrow, -
    SeekForward,  // right arrow
    SeekBack,     // left arrow
    Next,         // n
    Previous,     // p
};

class EscapeKey {
public:
    // Enters key mode and installs the signal handlers.
    void begin();
    // Non-blocking: true once ESC or q was pressed or a termination signal arrived.
    bool pressed();
    // Waits up to `timeoutMs` for a press, blocked in poll(); true when one came.
    // Returns early, false, when a command key is waiting.
    bool waitPressed(int timeoutMs);
    // The next command key typed, oldest first; Key::None when there is none.
    Key nextKey();
    // Leaves key mode and restores the terminal. Termination signals get their
    // default action back, so a second Ctrl-C ends a stop that hangs.
    void end();

private:
    enum class Escape : uint8_t { None, Pending, Sequence, Final };
    static constexpr int QueueSize = 16;

    bool pressed_ = false;
    bool inputEnded_ = false;
    Escape escape_ = Escape::None;
    long long escapeTimeMs_ = 0;
    Key queue_[QueueSize] = {};
    int queued_ = 0;
    bool readAvailable(int timeoutMs);
    void take(unsigned char byte);
    void queue(Key key);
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
