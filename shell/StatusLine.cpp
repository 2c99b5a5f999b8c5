#include "StatusLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Process.h"

namespace {

constexpr auto RedrawInterval = std::chrono::milliseconds(100);
// Used when the terminal does not say how wide it is.
constexpr int DefaultWidth = 80;

// Whether a status line stands unfinished on the terminal; the process-end
// hook ends it.
std::atomic<bool> lineOpen{false};

void endOpenLine() {
    if (lineOpen.exchange(false)) std::fputs("\n", stdout);
}

int terminalWidth() {
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DefaultWidth;
}

// Bytes of `text` that fill at most `columns` columns (UTF-8: a character
// is one column, its continuation bytes none).
size_t fittingBytes(const std::string& text, int columns) {
    int used = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((uint8_t(text[i]) & 0xC0) == 0x80) continue;
        if (used == columns) return i;
        ++used;
    }
    return text.size();
}

}  // namespace

std::string formatTime(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    const long long tenths = std::llround(std::floor(seconds * 10));
    const long long totalSeconds = tenths / 10;
    char text[48];
    if (totalSeconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", totalSeconds / 3600, totalSeconds / 60 % 60,
                      totalSeconds % 60, tenths % 10);
    else std::snprintf(text, sizeof text, "%lld:%02lld.%lld", totalSeconds / 60, totalSeconds % 60, tenths % 10);
    return text;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string countOf(long count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

bool terminalTakesUtf8() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        return std::strstr(value, "UTF-8") || std::strstr(value, "utf8") || std::strstr(value, "UTF8") ||
               std::strstr(value, "utf-8");
    }
    return false;
}

StatusLine::StatusLine(bool wanted) : active_(wanted && isatty(STDOUT_FILENO) == 1) {
    if (active_) platform::addProcessEndHook(endOpenLine);
}

bool StatusLine::due() {
    if (!active_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < RedrawInterval) return false;
    last_ = now;
    return true;
}

void StatusLine::show(const std::string& text) {
    if (!active_) return;
    // One column short of the width, so the cursor never wraps to a new line.
    const std::string line = "\r" + text.substr(0, fittingBytes(text, terminalWidth() - 1)) + "\x1b[K";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    lineOpen.store(true);
    shown_ = true;
}

void StatusLine::end() {
    shown_ = false;
    endOpenLine();
    std::fflush(stdout);
}
