#pragma once
// Every benchmark takes --quick: a short run (about a second of work or less)
// that the test suite makes, so that no benchmark breaks unseen. Its figures
// mean little; no test checks them.
#include <cstring>

// Whether the first argument is --quick; if so it is taken off the arguments.
inline bool takeQuickOption(int& argc, char**& argv) {
    if (argc < 2 || std::strcmp(argv[1], "--quick") != 0) return false;
    argv[1] = argv[0];
    ++argv;
    --argc;
    return true;
}
