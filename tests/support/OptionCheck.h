#pragma once
// Checks a program's --help against the options the program accepts.
#include <string>
#include <vector>

struct AcceptedOption {
    std::string name;   // "--out"
    std::string value;  // a valid value, or "" for a flag
};

// The long options (--name) a help text lists, in order.
std::vector<std::string> optionsInHelp(const std::string& help);

// Expects `--help` to list exactly the accepted options (plus --help and
// --version), each option with its value to be accepted in front of --help,
// and --version to print "<program> <version>".
void expectHelpListsEveryOption(const std::string& program, const std::vector<AcceptedOption>& accepted);
