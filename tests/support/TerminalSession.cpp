#include "TerminalSession.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

constexpr auto ScreenPollInterval = std::chrono::milliseconds(50);

}  // namespace

std::string TerminalSession::tmuxPath() {
    for (const char* path : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

TerminalSession::TerminalSession(const std::string& command) : socket_(dir_.path + "/tmux.socket") {
    runProcess(tmuxPath(), {"-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "30", command});
}

TerminalSession::~TerminalSession() {
    runProcess(tmuxPath(), {"-S", socket_, "kill-server"});
}

std::string TerminalSession::screen() {
    return runProcess(tmuxPath(), {"-S", socket_, "capture-pane", "-p"}).out;
}

void TerminalSession::sendKeys(const std::string& keys) {
    runProcess(tmuxPath(), {"-S", socket_, "send-keys", keys});
}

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
