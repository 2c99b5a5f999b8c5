/*
 * Supports process tests that start real programs. It finds executables, polls for files a child
 * writes, runs a private PulseAudio daemon, mounts a size-limited tmpfs, keeps processors busy,
 * and checks signal masks and terminal modes. Every wait polls in 10 ms steps and also ends once
 * the watched ChildProcess stops running, so a child that dies early cannot hang a test.
 * PulseServer and SmallDisk record a problem string instead of failing, so the caller can skip the
 * test, and their destructors undo only what the constructor achieved. playIntoServer puts these
 * together: it starts the server, starts the program with the server's client environment, ends
 * the play, and compares the terminal modes.
 */
#include "TestServices.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Process.h"

std::string searchPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Using <= lets a trailing colon give an empty entry, which tries "/name". For "a:b" it tries
    // "a/name" and then "b/name"; start becomes 4 and the loop ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

long long fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (long long)info.st_size : 0;
}

void waitForFile(ChildProcess& child, const std::string& path, long long bytes, int timeoutSeconds) {
    // The timeout counts 10 ms polls: the default of 60 seconds allows 6000 of them. The function
    // does not say which condition ended the wait, so the caller checks.
    for (int i = 0; i < timeoutSeconds * 100 && fileSize(path) < bytes && child.running(); ++i) usleep(10000);
}

std::string unfinishedFile(const std::string& path) {
    const std::filesystem::path target(path);
    // Any entry whose name starts with "<target>.part" matches, and the first one in directory
    // order wins. A missing directory sets error and yields no entries, so the result is "".
    const std::string prefix = target.filename().string() + ".part";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path(), error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return entry.path().string();
    return "";
}

void waitForUnfinishedFile(ChildProcess& child, const std::string& path, long long bytes, int timeoutSeconds) {
    for (int i = 0; i < timeoutSeconds * 100 && child.running(); ++i) {
        // The name is looked up again on each poll because the temporary's suffix is not known
        // until the program creates it.
        const std::string unfinished = unfinishedFile(path);
        if (!unfinished.empty() && fileSize(unfinished) >= bytes) return;
        usleep(10000);
    }
}

PulseServer::PulseServer(const std::string& dir) : dir_(dir) {
    const std::string binary = searchPath("pulseaudio");
    if (binary.empty()) {
        problem_ = "pulseaudio is not installed";
        return;
    }
    server_ = std::make_unique<ChildProcess>(
        binary,
        std::vector<std::string>{"-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--disable-shm=yes",
                                 "--use-pid-file=no", "--realtime=no", "--high-priority=yes", "--log-target=stderr",
                                 "-L",
                                 "module-null-sink sink_name=capture rate=44100 channels=2 format=s16le norewinds=1",
                                 "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket()},
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", dir}, {"HOME", dir}}, ChildProcess::Input::Pipe,
        dir + "/server.log");
    // Allows up to 1000 × 10 ms = 10 s for the socket to appear, and stops early if the daemon
    // exits.
    for (int i = 0; i < 1000 && access(socket().c_str(), F_OK) != 0 && server_->running(); ++i) usleep(10000);
    // Tests the socket rather than the loop count, so a socket that appears on the last poll still
    // counts. server_ stays set on failure, so the destructor still signals the process.
    if (access(socket().c_str(), F_OK) != 0)
        problem_ = "PulseAudio did not start:\n" + readFileBytes(dir + "/server.log");
}

PulseServer::~PulseServer() {
    if (server_) {
        server_->signal(SIGTERM);
        server_->wait(10);
    }
}

std::map<std::string, std::string> PulseServer::clientEnvironment() const {
    return {{"PULSE_SERVER", "unix:" + socket()}, {"HOME", dir_}, {"XDG_RUNTIME_DIR", dir_}};
}

void PulseServer::kill() {
    if (!server_) return;
    server_->signal(SIGKILL);
    server_->wait(10);
}

// path_ is made before the root check, so the destructor removes the directory even when nothing
// was mounted.
SmallDisk::SmallDisk(size_t bytes) : path_(makeTempDir()) {
    if (geteuid() != 0) {
        problem_ = "mounting a small disk needs root";
        return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        problem_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    // The lazy detach unmounts even while a file on the disk is still open; rmdir then removes the
    // empty mount point.
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    rmdir(path_.c_str());
}

int usableProcessors() {
    cpu_set_t set;
    // The affinity mask counts only processors this process may use; under a two-processor
    // restriction the result is 2, even where hardware_concurrency reports more.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

CpuLoad::CpuLoad(int perCore, int limitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    // perCore 2 on 4 usable processors gives 8 threads, and all of them share the one deadline
    // computed above.
    for (int i = 0; i < perCore * usableProcessors(); ++i) {
        threads_.emplace_back([this, deadline] {
            // volatile keeps the busy loop from being optimised away. The stop flag and the
            // deadline are checked only every 100000 increments.
            volatile uint64_t work = 0;
            while (!stop_.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 100000; ++k) work = work + 1;
                if (std::chrono::steady_clock::now() >= deadline) break;
            }
        });
    }
}

CpuLoad::~CpuLoad() {
    // Threads that already passed the deadline have returned, so join does not wait on them.
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
}

void expectSameTerminal(const termios& before, const termios& after) {
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

namespace {

// A signal mask of a thread of a running process ("SigBlk", "SigCgt"), from /proc.
uint64_t signalMask(pid_t pid, const std::string& thread, const std::string& field) {
    // A status line reads like "SigBlk:" followed by hex digits, and stoull parses them in base
    // 16. A missing field or an unreadable file gives 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + thread + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
    return 0;
}

std::vector<std::string> threadsOf(pid_t pid) {
    std::vector<std::string> threads;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored))
        threads.push_back(entry.path().filename());
    return threads;
}

}  // namespace

void expectTerminationSignalsGoToTheMainThread(const std::string& program, const std::vector<std::string>& args,
                                               const std::string& bannerEnd) {
    ChildProcess child(programPath(program), args, {{"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_TRUE(child.waitForOutput(bannerEnd, 30));
    // Signal n is bit n-1, as /proc reports the masks.
    const uint64_t termination = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
    const std::string main = std::to_string(child.pid());
    // Playing: the player's thread and the sound library's run, and the main
    // thread catches the signals.
    std::vector<std::string> threads;
    // Waits up to 3000 × 10 ms for at least three threads and for the main thread to catch all
    // three signals.
    for (int wait = 0; wait < 3000; ++wait) {
        threads = threadsOf(child.pid());
        if (threads.size() >= 3 && (signalMask(child.pid(), main, "SigCgt") & termination) == termination) break;
        usleep(10000);
    }
    ASSERT_GE(threads.size(), 3u);
    for (const std::string& thread : threads) {
        const uint64_t blocked = signalMask(child.pid(), thread, "SigBlk") & termination;
        // The main thread must block none of the three, and every other thread must block all
        // three.
        EXPECT_EQ(blocked, thread == main ? 0 : termination) << (thread == main ? "main thread" : "thread " + thread);
    }
    child.signal(SIGHUP);
    const ProcessResult result = child.wait(30);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

void expectRenderStopsOnTermination(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& wav) {
    ChildProcess child(programPath(program), args, {}, ChildProcess::Input::Terminal);
    termios before{};
    ASSERT_TRUE(child.terminalSettings(before));
    // Waits for 1 MiB in the temporary so that SIGTERM arrives in the middle of writing.
    waitForUnfinishedFile(child, wav, 1 << 20);
    ASSERT_TRUE(child.running());
    child.signal(SIGTERM);
    const ProcessResult result = child.wait(30);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.signal, 0);
    EXPECT_NE(result.err.find("stopped: " + wav + " not written\n"), std::string::npos) << result.err;
    // After the stop, neither the finished file nor the temporary may be left.
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_EQ(unfinishedFile(wav), "");
    termios after{};
    ASSERT_TRUE(child.terminalSettings(after));
    expectSameTerminal(before, after);
}

ServerPlay playIntoServer(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                          const std::string& bannerEnd, bool killServer) {
    ServerPlay play;
    // child is declared later, so it is destroyed before the server on every return.
    PulseServer server(dir);
    play.problem = server.problem();
    // The result is left default, so the caller can skip the test on the problem alone.
    if (!play.problem.empty()) return play;
    std::map<std::string, std::string> env = server.clientEnvironment();
    env["SDL_AUDIODRIVER"] = "pulseaudio";
    ChildProcess child(programPath(program), args, env, ChildProcess::Input::Terminal);
    termios before{};
    EXPECT_TRUE(child.terminalSettings(before));
    EXPECT_TRUE(child.waitForOutput(bannerEnd, 30));
    usleep(300 * 1000);  // the stream runs
    if (killServer) {
        server.kill();
    } else {
        // With the server intact the program must still be playing a second later; the ESC byte
        // written to the terminal then ends it.
        usleep(1000 * 1000);
        EXPECT_TRUE(child.running());
        child.write("\x1b");
    }
    play.result = child.wait(30);
    // A timeout would mean the program hung instead of ending by itself.
    EXPECT_FALSE(play.result.timedOut);
    termios after{};
    EXPECT_TRUE(child.terminalSettings(after));
    expectSameTerminal(before, after);
    return play;
}
