#include "TerminalSession.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

constexpr auto ScreenPollInterval = std::chrono::milliseconds(50);
// A seek lands on the player's block grid, and the clock shows tenths.
constexpr double SeekTolerance = 0.15;

}  // namespace

std::string TerminalSession::tmuxPath() {
    for (const char* path : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

TerminalSession::TerminalSession(const std::string& command) : socket_(dir_.path + "/tmux.socket") {
    runProcess(tmuxPath(), {"-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "30", command});
}

TerminalSession::~TerminalSession() { runProcess(tmuxPath(), {"-S", socket_, "kill-server"}); }

std::string TerminalSession::screen() { return runProcess(tmuxPath(), {"-S", socket_, "capture-pane", "-p"}).out; }

void TerminalSession::sendKeys(const std::string& keys) { runProcess(tmuxPath(), {"-S", socket_, "send-keys", keys}); }

bool TerminalSession::waitForScreen(const std::function<bool(const std::string&)>& done, int timeoutSeconds,
                                    std::string& last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        last = screen();
        if (done(last)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(ScreenPollInterval);
    }
}

bool TerminalSession::typeAndWaitFor(const std::string& keys, const std::string& text, std::string& last) {
    sendKeys(keys);
    return waitForScreen([&](const std::string& s) { return s.find(text) != std::string::npos; }, 30, last);
}

std::string checkSeekKeys(TerminalSession& terminal, const std::regex& status) {
    // The clock's seconds, or -1 when the status line is not there.
    const auto clock = [&](const std::string& screen) {
        std::smatch match;
        if (!std::regex_search(screen, match, status)) return -1.0;
        const std::string time = match[1];
        const size_t colon = time.find(':');
        return std::atof(time.substr(0, colon).c_str()) * 60 + std::atof(time.substr(colon + 1).c_str());
    };
    std::string screen;
    // Far enough from the start for the last step to move the clock.
    if (!terminal.waitForScreen([&](const std::string& s) { return clock(s) >= 0.5; }, 30, screen))
        return "no status line:\n" + screen;
    terminal.sendKeys("Space");
    if (!terminal.waitForScreen([&](const std::string& s) { return s.find("  paused") != std::string::npos; }, 30,
                                screen))
        return "no pause:\n" + screen;
    // The device may finish the stretch it was playing when the pause came.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double before = clock(terminal.screen());
    const struct {
        const char* key;
        double move;
        bool toStart;  // the clock goes to 0 instead
    } steps[] = {{"Right", 5, false}, {"Left", -5, false}, {"Left", 0, true}};
    for (const auto& step : steps) {
        terminal.sendKeys(step.key);
        // The status line comes back after the seek's note, at another time.
        const auto moved = [&](const std::string& s) { return clock(s) >= 0 && std::fabs(clock(s) - before) > 0.05; };
        if (!terminal.waitForScreen(moved, 30, screen)) return std::string(step.key) + ": the clock stood:\n" + screen;
        const double after = clock(screen);
        if (std::fabs(after - (step.toStart ? 0 : before + step.move)) > SeekTolerance)
            return std::string(step.key) + ": from " + std::to_string(before) + " to " + std::to_string(after) + ":\n" +
                   screen;
        before = after;
    }
    if (!terminal.typeAndWaitFor("Escape", "finished", screen)) return "no end after ESC:\n" + screen;
    return "";
}
