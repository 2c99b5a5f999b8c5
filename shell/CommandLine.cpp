#include "CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* HelpText = "show this help and exit";
constexpr const char* VersionText = "print the version and exit";
// Help lines fit a terminal of this width; a help text gets at least
// MinHelpColumns whatever the option names take.
constexpr size_t HelpWidth = 80;
constexpr size_t MinHelpColumns = 30;

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Seconds from "S", "M:SS" or "H:MM:SS", each with an optional fraction on
// the seconds; minutes and seconds after a colon stay below 60.
bool parseTime(const char* text, double& seconds) {
    double total = 0;
    int fields = 0;
    for (const char* at = text;; ++fields) {
        // Digits, and a point in the last field only.
        const char* end = at;
        while (*end >= '0' && *end <= '9') ++end;
        if (end == at) return false;
        const bool last = *end != ':';
        if (last && *end == '.')
            for (++end; *end >= '0' && *end <= '9';) ++end;
        const double field = std::strtod(std::string(at, end).c_str(), nullptr);
        if ((fields > 0 && field >= 60) || fields > 2) return false;
        total = total * 60 + field;
        if (last) {
            if (*end != '\0') return false;
            break;
        }
        at = end + 1;
    }
    seconds = total;
    return true;
}

// `text` filled into lines of at most `columns` characters, word by word;
// each of its own lines begins afresh.
std::vector<std::string> fillLines(const std::string& text, size_t columns) {
    std::vector<std::string> lines;
    size_t start = 0;
    do {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string filled;
        size_t word = start;
        while (word < end) {
            size_t wordEnd = text.find(' ', word);
            if (wordEnd == std::string::npos || wordEnd > end) wordEnd = end;
            const std::string next = text.substr(word, wordEnd - word);
            if (!filled.empty() && filled.size() + 1 + next.size() > columns) {
                lines.push_back(filled);
                filled.clear();
            }
            filled += (filled.empty() ? "" : " ") + next;
            word = wordEnd + 1;
        }
        lines.push_back(filled);
        start = end + 1;
    } while (start <= text.size());
    return lines;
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

void CommandLine::number(const char* name, const char* valueName, const std::string& help,
                         std::optional<double>& target, double min, double max, bool minimumIncluded) {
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

void CommandLine::time(const char* name, const char* valueName, const std::string& help, std::optional<double>& target,
                       double min, double max, bool minimumIncluded) {
    number(name, valueName, help, target, min, max, minimumIncluded);
    options_.back().kind = Kind::Time;
}

void CommandLine::alias(const char* shortName) { options_.back().shortName = shortName; }

void CommandLine::argument(const char* valueName, const char*& target) { arguments_.push_back({valueName, &target}); }

void CommandLine::arguments(std::vector<const char*>& targets) { moreArguments_ = &targets; }

const CommandLine::Option* CommandLine::find(const std::string& name) const {
    for (const Option& option : options_)
        if (name == option.name || (option.shortName && name == option.shortName)) return &option;
    return nullptr;
}

bool CommandLine::takeArgument(const char* arg, size_t& next) {
    if (next < arguments_.size()) {
        *arguments_[next++].target = arg;
        return true;
    }
    if (moreArguments_) {
        moreArguments_->push_back(arg);
        return true;
    }
    usageError(std::string("unexpected argument '") + arg + "'");
    return false;
}

std::string CommandLine::rangeText(const Option& option) const {
    if (option.kind == Kind::Time)
        return std::string(option.minimumIncluded ? "a time from " : "a time above ") + numberText(option.min) +
               (option.minimumIncluded ? " to " : " and at most ") + numberText(option.max) +
               " seconds (S, M:SS or H:MM:SS)";
    if (option.kind == Kind::WholeNumber)
        return "a whole number from " + numberText(option.min) + " to " + numberText(option.max);
    if (option.minimumIncluded) return "a number from " + numberText(option.min) + " to " + numberText(option.max);
    return "a number above " + numberText(option.min) + " and at most " + numberText(option.max);
}

bool CommandLine::setValue(const Option& option, const char* value) const {
    char* end = nullptr;
    switch (option.kind) {
    case Kind::Flag: *option.flag = true; return true;
    case Kind::Text: *option.text = value; return true;
    case Kind::Number:
    case Kind::Time: {
        double number = 0;
        if (option.kind == Kind::Time) {
            if (!parseTime(value, number)) return false;
        } else {
            number = std::strtod(value, &end);
            if (*value == '\0' || *end != '\0' || !std::isfinite(number)) return false;
        }
        const bool aboveMinimum = option.minimumIncluded ? number >= option.min : number > option.min;
        if (!aboveMinimum || number > option.max) return false;
        *option.number = number;
        return true;
    }
    case Kind::WholeNumber: {
        errno = 0;
        const long number = std::strtol(value, &end, 10);
        if (*value == '\0' || *end != '\0' || errno != 0 || number < option.min || number > option.max) return false;
        *option.wholeNumber = int(number);
        return true;
    }
    }
    return false;
}

int CommandLine::parse(int argc, char** argv) {
    size_t nextArgument = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (!takeArgument(argv[i], nextArgument)) return 2;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            printHelp(stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-V") {
            std::printf("%s %s\n", program_, programVersion());
            return 0;
        }
        // --name=VALUE, or a short alias with its value attached (-oFILE).
        std::string name = arg;
        const char* value = nullptr;
        const size_t equals = arg.find('=');
        if (arg[1] == '-' && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = argv[i] + equals + 1;
        }
        const Option* option = find(name);
        if (!option && arg[1] != '-' && arg.size() > 2) {
            option = find(arg.substr(0, 2));
            if (option && option->kind == Kind::Flag) option = nullptr;
            if (option) {
                name = arg.substr(0, 2);
                value = argv[i] + 2;
            }
        }
        if (!option) return usageError("unknown option '" + arg + "'");
        if (option->kind == Kind::Flag) {
            if (value) return usageError(name + " takes no value");
            *option->flag = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= argc) return usageError("missing value after '" + arg + "'");
            value = argv[++i];
        }
        if (!setValue(*option, value)) return usageError(name + " takes " + rangeText(*option));
    }
    return -1;
}

int CommandLine::usageError(const std::string& message) const {
    std::fprintf(stderr, "%s: %s\n", program_, message.c_str());
    std::fprintf(stderr, "Usage: %s %s\nTry '%s --help' for more.\n", program_, usage_, program_);
    return 2;
}

void CommandLine::printHelp(std::FILE* to) const {
    std::fprintf(to, "Usage: %s %s\n", program_, usage_);
    for (const std::string& line : fillLines(description_, HelpWidth)) std::fprintf(to, "%s\n", line.c_str());
    struct Line {
        std::string left;
        std::string help;
    };
    std::vector<Line> lines;
    // Long names line up after the short ones ("-o, --out FILE", "    --info").
    for (const Option& option : options_)
        lines.push_back({std::string(option.shortName ? option.shortName : "  ") + (option.shortName ? ", " : "  ") +
                             option.name + (option.valueName ? std::string(" ") + option.valueName : ""),
                         option.help});
    lines.push_back({"-h, --help", HelpText});
    lines.push_back({"-V, --version", VersionText});
    size_t width = 0;
    for (const Line& line : lines) width = std::max(width, line.left.size());
    width += 2;

    std::fprintf(to, "\nOptions:\n");
    // Help texts continue under their first line.
    const size_t helpColumns = HelpWidth > 2 + width + MinHelpColumns ? HelpWidth - 2 - width : MinHelpColumns;
    for (const Line& line : lines) {
        std::string left = line.left;
        for (const std::string& text : fillLines(line.help, helpColumns)) {
            std::fprintf(to, "  %-*s%s\n", int(width), left.c_str(), text.c_str());
            left.clear();
        }
    }
}
