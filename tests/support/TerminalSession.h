#pragma once
// A program running in a terminal of its own, for tests of what the players
// draw there: a detached tmux session on a private server, whose screen the
// test reads and into which it types.
#include <functional>
#include <regex>
#include <string>

#include "Process.h"

class TerminalSession {
public:
    // The tmux program, or "" when it is not installed.
    static std::string tmuxPath();

    // Runs the shell command line `command` in a new terminal of 120 x 30.
    explicit TerminalSession(const std::string& command);
    ~TerminalSession();  // ends the session and its server
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // The visible screen, one line per row.
    std::string screen();
    // Types keys, in tmux's key names ("Escape", "C-c") or as text.
    void sendKeys(const std::string& keys);
    // Reads the screen until `done` says so or `timeoutSeconds` pass; the last
    // screen read goes to `last`. True when done.
    bool waitForScreen(const std::function<bool(const std::string&)>& done, int timeoutSeconds, std::string& last);
    // Types `keys`, then reads the screen until it shows `text` (30 s at
    // most); the last screen read goes to `last`. True when it came.
    bool typeAndWaitFor(const std::string& keys, const std::string& text, std::string& last);

private:
    TempDir dir_;
    std::string socket_;
};

// Seeks with the arrow keys in a player that shows its status line, paused
// so that its clock stands: Right moves the clock 5 s on, Left 5 s back, and
// Left again to the start (the pause comes within 5 s of it); then ESC ends
// the player, after which the session's command prints "finished". The
// clock, "m:ss.s", is group 1 of `status`. Returns "" when each step went so,
// else what went wrong and the screen.
std::string checkSeekKeys(TerminalSession& terminal, const std::regex& status);
