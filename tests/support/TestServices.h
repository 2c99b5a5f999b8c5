#pragma once
// Services the process tests set up around a program: a private PulseAudio
// server (to play into, and to take away mid-play) and a small disk (to fill
// up while a program writes to it); and the checks of the faults they cause.
#include <termios.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"

// The path of a program found on PATH; empty when there is none.
std::string searchPath(const std::string& name);

// Size of a file in bytes; 0 when it does not exist.
long long fileSize(const std::string& path);
// Waits until `path` holds at least `bytes` bytes or `child` ends.
void waitForFile(ChildProcess& child, const std::string& path, long long bytes, int timeoutSeconds = 60);

// The unfinished file a render to `path` writes first (beside it, named
// path.partXXXXXX); empty when there is none.
std::string unfinishedFile(const std::string& path);
// Waits until the unfinished file of `path` holds at least `bytes` bytes or `child` ends.
void waitForUnfinishedFile(ChildProcess& child, const std::string& path, long long bytes, int timeoutSeconds = 60);

// A user-level PulseAudio with one null sink ("capture"), on a private socket
// in `dir`. It raises its priority as a desktop's sound server does by default
// (nice -11, where allowed), but runs without real-time scheduling, so a busy
// machine still delays it now and then. problem() says why it did not start
// (not installed, failed).
class PulseServer {
public:
    explicit PulseServer(const std::string& dir);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& problem() const { return problem_; }
    std::string socket() const { return dir_ + "/native"; }
    pid_t pid() const { return server_ ? server_->pid() : -1; }
    // The environment of a client of this server.
    std::map<std::string, std::string> clientEnvironment() const;
    // Ends the server at once (SIGKILL), as a crash or a lost connection would.
    void kill();

private:
    std::string dir_;
    std::string problem_;
    std::unique_ptr<ChildProcess> server_;
};

// A tmpfs of `bytes` bytes mounted on a fresh directory, unmounted and removed
// when the object goes. Mounting needs root; problem() says why there is none.
class SmallDisk {
public:
    explicit SmallDisk(size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::string& problem() const { return problem_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string problem_;
    bool mounted_ = false;
};

// Keeps every processor this process may run on busy `perCore` times over:
// that many threads per processor, each spinning in a loop that ends when the
// object goes, or after `limitSeconds` at the latest.
class CpuLoad {
public:
    CpuLoad(int perCore, int limitSeconds);
    ~CpuLoad();
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

    int threads() const { return int(threads_.size()); }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Processors this process may run on.
int usableProcessors();

// Expects the terminal modes the programs change to be as they were.
void expectSameTerminal(const termios& before, const termios& after);

// Runs `program` with `args` on a terminal: a --wav render into `wav` that
// lasts far longer than the test. Once the unfinished file has grown, sends
// SIGTERM and expects the documented stop: exit code 1, a note on standard
// error, neither the file nor its temporary left, the terminal as it was.
// Starts `program` playing on SDL's dummy device and, once `bannerEnd` is
// printed, checks that SIGINT, SIGTERM and SIGHUP are blocked in every thread
// but the main one (so they reach the thread that watches for them); then
// stops it with SIGHUP.
void expectTerminationSignalsGoToTheMainThread(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& bannerEnd);

void expectRenderStopsOnTermination(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& wav);

// How a program ended that played into a private PulseAudio server.
struct ServerPlay {
    std::string problem;  // why there was no server: the test is skipped
    ProcessResult result;
};

// Plays `program` (with `args`) on a terminal into a private PulseAudio server
// kept in `dir`. Once `bannerEnd` is printed and the stream runs: with
// `killServer` kills the server and waits for the program to end by itself;
// otherwise expects it to go on and presses ESC. Either way expects the
// terminal back as it was.
ServerPlay playIntoServer(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                          const std::string& bannerEnd, bool killServer);
