#pragma once
// Runs a program as a child process, feeding standard input and capturing
// standard output and standard error, for tests of the real executables.
#include <sys/types.h>
#include <termios.h>

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or timed out
    int signal = 0;     // the signal that ended it, if one did
    std::string out;
    std::string err;
    bool timedOut = false;
};

// `env` entries are added to (or replace) the current environment.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", int timeoutSeconds = 120,
                         const std::map<std::string, std::string>& env = {});

// A child process that runs while the test talks to it: standard input stays
// open for writing (a pipe, or a pseudo-terminal that is the child's
// controlling terminal), standard output and error are collected (or sent to a
// log file).
class ChildProcess {
public:
    enum class Input { Pipe, Terminal };

    // `env` entries are added to the current environment; with a `logFile`
    // standard output and error go there instead of being collected.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env = {}, Input input = Input::Pipe,
                 const std::string& logFile = "");
    ~ChildProcess();  // kills and reaps a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void write(const std::string& bytes);
    void closeInput();
    void signal(int number);

    // Collects output until standard output contains `text`, the child ends or
    // the time is up; true when the text came.
    bool waitForOutput(const std::string& text, int timeoutSeconds);
    // True while the child has not ended.
    bool running();
    // Waits for the end (killing the child after `timeoutSeconds`) and returns
    // everything it wrote.
    ProcessResult wait(int timeoutSeconds = 60);

    // With Input::Terminal: the terminal's current settings.
    bool terminalSettings(termios& settings) const;

private:
    void collect(int timeoutMs);
    bool reap(bool block);

    pid_t pid_ = -1;
    int input_ = -1;
    int terminal_ = -1;  // our own handle on the terminal's child side
    int out_ = -1;
    int err_ = -1;
    bool ended_ = false;
    ProcessResult result_;
};

// Path of a program of the build (the first of the build directories the
// tests were given that holds it).
std::string programPath(const std::string& name);

// A fresh temporary directory for one test.
std::string makeTempDir();

// A fresh temporary directory, removed with its contents when the object goes.
struct TempDir {
    TempDir() : path(makeTempDir()) {}
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string path;
};

// Reads a whole file; empty when it cannot be read.
std::string readFileBytes(const std::string& path);
// Writes a whole file; false on failure.
bool writeFileBytes(const std::string& path, const std::string& bytes);
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
