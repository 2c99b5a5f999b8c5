#include "ComparisonRenders.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "SoundFile.h"

extern char** environ;

const char* peerName(Peer peer) { return peer == Peer::Openmpt ? "openmpt123" : "xmp"; }

bool peerInstalled(Peer peer) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "";
    size_t start = 0;
    while (start <= directories.size()) {
        const size_t end = std::min(directories.find(':', start), directories.size());
        const std::string directory = directories.substr(start, end - start);
        if (!directory.empty() && access((directory + "/" + peerName(peer)).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

std::vector<std::string> peerCommand(Peer peer, const std::string& module, const std::string& wav) {
    if (peer == Peer::Openmpt)
        return {"openmpt123", "--batch",  "--quiet",    "--samplerate", "44100",
                "--channels", "2",        "--no-float", "--dither",     "0",
                "--filter",   "2",        "--stereo",   "100",          "--ramping",
                "0",          "--repeat", "0",          "--ctl",        "play.at_end=stop",
                "--force",    "-o",       wav,          module};
    // --norc: no settings from the user's configuration.
    return {"xmp",   "--norc", "--nocmd", "--quiet", "--interpolation", "linear", "--pan", "100", "--frequency",
            "44100", "-o",     wav,       module};
}

std::vector<std::string> playerCommand(const std::string& player, const std::string& module, const std::string& wav) {
    return {player, "--module", module, "--wav", wav};
}

std::string runRender(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // Standard error comes back through a pipe, for the message of a failure.
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) return command[0] + ": cannot start: " + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    pid_t child = -1;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errorPipe[1]);
    std::string errors;
    char buffer[4096];
    ssize_t got;
    while (!failed && ((got = read(errorPipe[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        if (got > 0) errors.append(buffer, size_t(got));
    close(errorPipe[0]);
    if (failed) return command[0] + ": cannot start: " + std::strerror(failed);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return command[0] + ": lost: " + std::strerror(errno);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    // The last line the program wrote says best what went wrong.
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
    const std::string said = errors.substr(errors.find_last_of("\r\n") + 1);
    const std::string how = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                : "exit code " + std::to_string(WEXITSTATUS(status));
    return command[0] + ": " + how + (said.empty() ? "" : ": " + said);
}

bool readRender(const std::string& path, StereoRender& render, std::string& error) {
    platform::DecodedSound sound = platform::readSoundFile(path);
    if (!sound.ok) {
        error = path + ": cannot read: " + sound.error;
        return false;
    }
    if (sound.rate != ComparisonRate || sound.channels != 2) {
        error = path + ": " + std::to_string(sound.rate) + " Hz, " + std::to_string(sound.channels) +
                " channels; a comparison takes 44100 Hz stereo";
        return false;
    }
    render.samples = std::move(sound.samples);
    return true;
}
