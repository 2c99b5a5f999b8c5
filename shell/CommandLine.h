#pragma once
// The command line of a program: every option is declared once, with its
// value and help text; the same declarations parse argv and print --help in
// the usual layout, so the help always lists exactly what is accepted.
// --help (-h) and --version (-V) are built in.
//
// Accepted forms: --name VALUE, --name=VALUE, a short alias -n VALUE or
// -nVALUE, and plain arguments anywhere; after "--" every argument is plain.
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
    // --name TIME takes seconds ("75.5"), minutes and seconds ("1:15.5") or
    // hours, minutes and seconds ("1:01:15"), from `min` to `max` seconds
    // (above `min` when `minimumIncluded` is false).
    void time(const char* name, const char* valueName, const std::string& help, std::optional<double>& target,
              double min, double max, bool minimumIncluded = true);
    // Gives the option declared last a short alias ("-o").
    void alias(const char* shortName);
    // A plain argument, in the order declared; optional as far as parsing goes.
    void argument(const char* valueName, const char*& target);
    // Every further plain argument goes to `targets`.
    void arguments(std::vector<const char*>& targets);

    // Parses the arguments. Returns -1 when the program should go on, 0 after
    // --help or --version, 2 after a mistake (the message and the usage line go
    // to standard error).
    int parse(int argc, char** argv);

    // "program: message" and the usage line on standard error; returns 2.
    int usageError(const std::string& message) const;
    const char* program() const { return program_; }
    void printHelp(std::FILE* to) const;

private:
    enum class Kind { Flag, Text, Number, WholeNumber, Time };
    struct Option {
        const char* name;
        const char* valueName;
        std::string help;
        Kind kind;
        const char* shortName = nullptr;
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
    const Option* find(const std::string& name) const;
    // Takes a plain argument; false (after the message) when none is wanted.
    bool takeArgument(const char* arg, size_t& next);

    const char* program_;
    const char* usage_;
    const char* description_;
    std::vector<Option> options_;
    std::vector<Argument> arguments_;
    std::vector<const char*>* moreArguments_ = nullptr;
};
