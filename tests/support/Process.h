#pragma once
// Runs a program as a child process, feeding standard input and capturing
// standard output and standard error, for tests of the real executables.
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or timed out
    std::string out;
    std::string err;
    bool timedOut = false;
};

// `env` entries are added to (or replace) the current environment.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", int timeoutSeconds = 120,
                         const std::map<std::string, std::string>& env = {});

// Path of a program of the build.
std::string programPath(const std::string& name);

// A fresh temporary directory for one test.
std::string makeTempDir();
