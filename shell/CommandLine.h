#pragma once
// The command line of a program: every option is declared once, with its
// value and help text; the same declarations parse argv and print --help in
// the usual layout, so the help always lists exactly what is accepted.
// --help (-h) and --version (-V) are built in.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The version of the programs, from the project's version.
const char* programVersion();

class CommandLine {
public:
    // `usage` follows the program name on the usage line ("[options]");
    // `description` is one or more lines printed under it.
    CommandLine(const char* program, const char* usage, const char* description);

    // --name alone sets `target`.
    void flag(const char* name, const std::string& help, bool& target);
    // --name VALUE stores the value's text.
    void text(const char* name, const char* valueName, const std::string& help, const char*& target);
    // --name VALUE takes a number from `min` to `max` (above `min` when
    // `minimumIncluded` is false).
    void number(const char* name, const char* valueName, const std::string& help, std::optional<double>& target,
                double min, double max, bool minimumIncluded = true);
    // --name VALUE takes a whole number from `min` to `max`.
    void wholeNumber(const char* name, const char* valueName, const std::string& help, std::optional<int>& target,
                     int min, int max);
    // A plain argument, in the order declared; optional as far as parsing goes.
    void argument(const char* valueName, const char*& target);

    // Parses the arguments. Returns -1 when the program should go on, 0 after
    // --help or --version, 2 after a mistake (the message and the usage line go
    // to standard error).
    int parse(int argc, char** argv);

    // "program: message" and the usage line on standard error; returns 2.
    int usageError(const std::string& message) const;
    void printHelp(std::FILE* to) const;

private:
    enum class Kind { Flag, Text, Number, WholeNumber };
    struct Option {
        const char* name;
        const char* valueName;
        std::string help;
        Kind kind;
        bool* flag = nullptr;
        const char** text = nullptr;
        std::optional<double>* number = nullptr;
        std::optional<int>* wholeNumber = nullptr;
        double min = 0;
        double max = 0;
        bool minimumIncluded = true;
    };
    struct Argument {
        const char* valueName;
        const char** target;
    };
    bool setValue(const Option& option, const char* value) const;
    std::string rangeText(const Option& option) const;

    const char* program_;
    const char* usage_;
    const char* description_;
    std::vector<Option> options_;
    std::vector<Argument> arguments_;
};
