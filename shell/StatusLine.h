#pragma once
// A line of status on the terminal, rewritten in place, and the formats of
// times and counts the players show.
#include <chrono>
#include <cstdio>
#include <string>

// "m:ss.s", or "h:mm:ss.s" from an hour on.
std::string formatTime(double seconds);

// The file name of a path, without its folders.
std::string baseName(const std::string& path);

// "1 sample", "3 samples": a count with its noun (plural by an s).
std::string countOf(long count, const char* noun);

// True when the environment's character set is UTF-8 (LC_ALL, LC_CTYPE, LANG).
bool terminalTakesUtf8();

// One line on standard output, shown only when asked for and standard output
// is a terminal. Each show() replaces the line, cut to the terminal's width;
// due() paces the updates to at most ten a second. The line is ended with a
// newline by end(), and also when the process ends elsewhere (the synthesizer's
// song end), so the shell's prompt starts on a line of its own.
class StatusLine {
public:
    explicit StatusLine(bool wanted);
    ~StatusLine() { end(); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool active() const { return active_; }
    // Whether show() has put a line up since the last end().
    bool shown() const { return shown_; }
    // True at most every 100 ms: time to redraw.
    bool due();
    void show(const std::string& text);
    void end();

private:
    bool active_ = false;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};
