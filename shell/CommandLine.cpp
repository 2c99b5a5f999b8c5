#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* HelpText = "show this help and exit";
constexpr const char* VersionText = "print the version and exit";

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

const char* programVersion() { return PROGRAM_VERSION; }

CommandLine::CommandLine(const char* program, const char* usage, const char* description)
    : program_(program), usage_(usage), description_(description) {}

void CommandLine::flag(const char* name, const std::string& help, bool& target) {
    Option option{name, nullptr, help, Kind::Flag};
    option.flag = &target;
    options_.push_back(option);
}

void CommandLine::text(const char* name, const char* valueName, const std::string& help, const char*& target) {
    Option option{name, valueName, help, Kind::Text};
    option.text = &target;
    options_.push_back(option);
}

void CommandLine::number(const char* name, const char* valueName, const std::string& help, std::optional<double>& target,
                         double min, double max, bool minimumIncluded) {
    Option option{name, valueName, help, Kind::Number};
    option.number = &target;
    option.min = min;
    option.max = max;
    option.minimumIncluded = minimumIncluded;
    options_.push_back(option);
}

void CommandLine::wholeNumber(const char* name, const char* valueName, const std::string& help,
                              std::optional<int>& target, int min, int max) {
    Option option{name, valueName, help, Kind::WholeNumber};
    option.wholeNumber = &target;
    option.min = min;
    option.max = max;
    options_.push_back(option);
}

void CommandLine::argument(const char* valueName, const char*& target) { arguments_.push_back({valueName, &target}); }

std::string CommandLine::rangeText(const Option& option) const {
    if (option.kind == Kind::WholeNumber)
        return "a whole number from " + numberText(option.min) + " to " + numberText(option.max);
    if (option.minimumIncluded) return "a number from " + numberText(option.min) + " to " + numberText(option.max);
    return "a number above " + numberText(option.min) + " and at most " + numberText(option.max);
}

bool CommandLine::setValue(const Option& option, const char* value) const {
    char* end = nullptr;
    switch (option.kind) {
        case Kind::Flag:
            *option.flag = true;
            return true;
        case Kind::Text:
            *option.text = value;
            return true;
        case Kind::Number: {
            errno = 0;
            const double number = std::strtod(value, &end);
            const bool aboveMinimum = option.minimumIncluded ? number >= option.min : number > option.min;
            if (*value == '\0' || *end != '\0' || !std::isfinite(number) || !aboveMinimum || number > option.max)
                return false;
            *option.number = number;
            return true;
        }
        case Kind::WholeNumber: {
            errno = 0;
            const long number = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || errno != 0 || number < option.min || number > option.max)
                return false;
            *option.wholeNumber = int(number);
            return true;
        }
    }
    return false;
}

int CommandLine::parse(int argc, char** argv) {
    size_t nextArgument = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp(stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            std::printf("%s %s\n", program_, programVersion());
            return 0;
        }
        const Option* option = nullptr;
        for (const Option& candidate : options_)
            if (arg == candidate.name) option = &candidate;
        if (!option) {
            if (arg.size() > 1 && arg[0] == '-') return usageError("unknown option '" + arg + "'");
            if (nextArgument == arguments_.size()) return usageError("unexpected argument '" + arg + "'");
            *arguments_[nextArgument++].target = argv[i];
            continue;
        }
        const char* value = nullptr;
        if (option->kind != Kind::Flag) {
            if (i + 1 >= argc) return usageError("missing value after '" + arg + "'");
            value = argv[++i];
        }
        if (!setValue(*option, value)) return usageError(arg + " takes " + rangeText(*option));
    }
    return -1;
}

int CommandLine::usageError(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n", program_, message.c_str());
    std::fprintf(stderr, "Usage: %s %s\nTry '%s --help' for more.\n", program_, usage_, program_);
    return 2;
}

void CommandLine::printHelp(std::FILE* to) const {
    std::fprintf(to, "Usage: %s %s\n%s\n", program_, usage_, description_);
    struct Line {
        std::string left;
        std::string help;
    };
    std::vector<Line> lines;
    for (const Option& option : options_)
        lines.push_back({std::string(option.name) + (option.valueName ? std::string(" ") + option.valueName : ""),
                         option.help});
    lines.push_back({"-h, --help", HelpText});
    lines.push_back({"-V, --version", VersionText});
    size_t width = 0;
    for (const Line& line : lines) width = std::max(width, line.left.size());
    width += 2;

    std::fprintf(to, "\nOptions:\n");
    for (const Line& line : lines) {
        // Continuation lines of a help text line up under its first line.
        const char* help = line.help.c_str();
        std::string left = line.left;
        for (;;) {
            const char* end = std::strchr(help, '\n');
            const int length = end ? int(end - help) : int(std::strlen(help));
            std::fprintf(to, "  %-*s%.*s\n", int(width), left.c_str(), length, help);
            if (!end) break;
            help = end + 1;
            left.clear();
        }
    }
}
