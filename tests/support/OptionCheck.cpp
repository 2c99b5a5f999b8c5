#include "OptionCheck.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "Process.h"

std::vector<std::string> optionsInHelp(const std::string& help) {
    std::vector<std::string> options;
    const std::regex option(R"((^|[ ,])(--[a-z][a-z-]*))");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[2];
        if (std::find(options.begin(), options.end(), name) == options.end()) options.push_back(name);
    }
    return options;
}

void expectHelpListsEveryOption(const std::string& program, const std::vector<AcceptedOption>& accepted) {
    SCOPED_TRACE(program);
    const ProcessResult help = runProcess(programPath(program), {"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: " + program + " ", 0), 0u) << help.out;

    std::set<std::string> expected = {"--help", "--version"};
    for (const AcceptedOption& option : accepted) {
        expected.insert(option.name);
        // Accepted: parsed (with its value) before --help, which then prints the help.
        std::vector<std::string> args = {option.name};
        if (!option.value.empty()) args.push_back(option.value);
        args.push_back("--help");
        const ProcessResult result = runProcess(programPath(program), args);
        EXPECT_EQ(result.exitCode, 0) << option.name << ": " << result.err;
        EXPECT_EQ(result.out, help.out) << option.name;
    }
    const std::vector<std::string> listed = optionsInHelp(help.out);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected) << help.out;

    const ProcessResult version = runProcess(programPath(program), {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex(program + " [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
}
