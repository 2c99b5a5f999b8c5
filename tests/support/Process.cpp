#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, Input input, const std::string& logFile) {
    ::signal(SIGPIPE, SIG_IGN);  // writing to a child that has ended must not end the test
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    std::string terminalName;
    if (input == Input::Terminal) {
        in[1] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (in[1] < 0 || grantpt(in[1]) != 0 || unlockpt(in[1]) != 0) return;
        terminalName = ptsname(in[1]);
        terminal_ = open(terminalName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0) return;
    } else if (pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (logFile.empty() && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) return;

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The child goes with the test, however the test ends (a crash, a
        // timeout's kill): no sound server or player is left running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        if (input == Input::Terminal) {
            setsid();  // the terminal becomes the controlling terminal of a new session
            const int terminal = open(terminalName.c_str(), O_RDWR);
            if (terminal < 0) _exit(126);
            dup2(terminal, 0);
        } else {
            dup2(in[0], 0);
        }
        if (logFile.empty()) {
            dup2(out[1], 1);
            dup2(err[1], 2);
        } else {
            const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (log < 0) _exit(126);
            dup2(log, 1);
            dup2(log, 2);
        }
        for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
        // The program starts with no signal blocked, whatever the forking
        // thread had blocked at the moment (the thread checker blocks signals
        // around some of its own work).
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (in[0] >= 0) close(in[0]);
    input_ = in[1];
    if (out[1] >= 0) close(out[1]);
    if (err[1] >= 0) close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    for (int fd : {input_, terminal_, out_, err_})
        if (fd >= 0) close(fd);
}

void ChildProcess::write(const std::string& bytes) {
    size_t done = 0;
    while (input_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void ChildProcess::signal(int number) {
    if (pid_ > 0 && !ended_) kill(pid_, number);
}

void ChildProcess::collect(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) {
        poll(nullptr, 0, timeoutMs);
        return;
    }
    if (poll(fds, 2, timeoutMs) <= 0) return;
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            (i == 0 ? result_.out : result_.err).append(buffer, size_t(got));
        } else {
            close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        }
    }
}

bool ChildProcess::reap(bool block) {
    if (ended_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    ended_ = true;
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return true;
}

bool ChildProcess::running() { return started() && !reap(false); }

bool ChildProcess::waitForOutput(const std::string& text, int timeoutSeconds) {
    const long long deadline = nowMs() + timeoutSeconds * 1000LL;
    while (result_.out.find(text) == std::string::npos) {
        if (reap(false) && out_ < 0) return false;
        if (nowMs() >= deadline) return false;
        collect(20);
    }
    return true;
}

ProcessResult ChildProcess::wait(int timeoutSeconds) {
    if (!started()) return result_;
    const long long deadline = nowMs() + timeoutSeconds * 1000LL;
    while (!reap(false)) {
        if (nowMs() >= deadline) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            reap(true);
            break;
        }
        collect(20);
    }
    // What the child wrote before it ended; a pipe some grandchild still holds
    // open is given up after a while.
    const long long drainDeadline = nowMs() + 5000;
    while ((out_ >= 0 || err_ >= 0) && nowMs() < drainDeadline) collect(50);
    return result_;
}

bool ChildProcess::terminalSettings(termios& settings) const {
    return terminal_ >= 0 && tcgetattr(terminal_, &settings) == 0;
}

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                         int timeoutSeconds, const std::map<std::string, std::string>& env) {
    ChildProcess child(program, args, env);
    if (!child.started()) return {};
    child.write(input);
    child.closeInput();
    return child.wait(timeoutSeconds);
}

std::string programPath(const std::string& name) {
    // PROGRAM_DIR may name several directories, separated by ':'.
    const std::string dirs = PROGRAM_DIR;
    std::string first;
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string path = dirs.substr(start, end - start) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
        if (first.empty()) first = path;
        start = end + 1;
    }
    return first;
}

std::string makeTempDir() {
    char pattern[] = "/tmp/playertest-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (path != "/tmp") std::filesystem::remove_all(path, ignored);
}

std::string readFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

bool writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(file.flush());
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeFileBytes(path, std::string(bytes.begin(), bytes.end()));
}
