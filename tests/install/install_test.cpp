// The installed programs: `cmake --install` puts every program and tool with
// its manual page under the prefix, the pages and the README document every
// option --help lists, and the Debian package installs and removes cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "OptionCheck.h"
#include "Process.h"

namespace {

const std::vector<std::string> installedPrograms = {
    "synthplayer_one", "synthplayer_two", "trackplayer", "songc", "songdump", "modc", "moddump", "xm2compact"};
const std::vector<std::string> players = {"synthplayer_one", "synthplayer_two", "trackplayer"};

// A compressed manual page's text with roff's escaped hyphens plain.
std::string manualText(const std::string& path) {
    return std::regex_replace(runProcess("/bin/gzip", {"-dc", path}).out, std::regex(R"(\\-)"), "-");
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Installs the build under `prefix`; true when that worked.
bool installInto(const TempDir& prefix) {
    const ProcessResult install = runProcess(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix.path});
    EXPECT_EQ(install.exitCode, 0) << install.out << install.err;
    return install.exitCode == 0;
}

TEST(Install, PutsEveryProgramWithItsManualUnderThePrefix) {
    const TempDir prefix;
    ASSERT_TRUE(installInto(prefix));
    for (const std::string& program : installedPrograms) {
        SCOPED_TRACE(program);
        const std::string binary = prefix.path + "/bin/" + program;
        ASSERT_TRUE(executable(binary));
        const ProcessResult version = runProcess(binary, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out.rfind(program + " ", 0), 0u) << version.out;
        const std::string manual = manualText(prefix.path + "/share/man/man1/" + program + ".1.gz");
        ASSERT_FALSE(manual.empty());
        EXPECT_NE(manual.find(".SH NAME\n" + program + " -"), std::string::npos);
        const ProcessResult help = runProcess(binary, {"--help"});
        for (const std::string& option : optionsInHelp(help.out))
            EXPECT_NE(manual.find(option), std::string::npos) << option << " is not in the manual";
        // Every help line fits a terminal of 80 columns.
        for (size_t start = 0; start < help.out.size();) {
            const size_t end = help.out.find('\n', start);
            const std::string line = help.out.substr(start, end - start);
            EXPECT_LE(line.size(), 80u) << line;
            start = end == std::string::npos ? help.out.size() : end + 1;
        }
    }
    EXPECT_FALSE(readFileBytes(prefix.path + "/share/doc/musicplayers/copyright").empty());
    // The installed players play their built-in music.
    const ProcessResult render =
        runProcess(prefix.path + "/bin/synthplayer_two", {"--out", prefix.path + "/two.ogg", "--seconds", "1"});
    EXPECT_EQ(render.exitCode, 0) << render.err;
    EXPECT_GT(std::filesystem::file_size(prefix.path + "/two.ogg"), 0u);
    const ProcessResult info = runProcess(prefix.path + "/bin/trackplayer", {"--info"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
}

TEST(Documentation, ReadmeShowsEveryOptionOfEveryPlayer) {
    const std::string readme = readFileBytes(std::string(SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    const TempDir prefix;
    ASSERT_TRUE(installInto(prefix));
    for (const std::string& program : players) {
        SCOPED_TRACE(program);
        const ProcessResult help = runProcess(prefix.path + "/bin/" + program, {"--help"});
        // The program's section: from the heading that names it to the next one.
        std::smatch heading;
        ASSERT_TRUE(std::regex_search(readme, heading, std::regex("\n## [^\n]*" + program)));
        const size_t start = size_t(heading.position(0));
        const std::string section = readme.substr(start, readme.find("\n## ", start + 1) - start);
        for (const std::string& option : optionsInHelp(help.out)) {
            EXPECT_NE(section.find("`" + option), std::string::npos) << option << " is not described";
            // And used in an example: an indented command line.
            EXPECT_TRUE(std::regex_search(section, std::regex("\n    [^\n]*" + option + "[ \n]")))
                << option << " has no example";
        }
    }
}

// Runs dpkg, waiting while another dpkg holds its lock.
ProcessResult runDpkg(const std::vector<std::string>& args) {
    ProcessResult result;
    for (int attempt = 0; attempt < 60; ++attempt) {
        result = runProcess("/usr/bin/dpkg", args, "", 300);
        if (result.exitCode == 0 || result.err.find("lock") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return result;
}

TEST(Install, DebianPackageInstallsAndRemovesCleanly) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (!executable("/usr/bin/dpkg")) GTEST_SKIP() << "no dpkg";
    if (runProcess("/usr/bin/dpkg-query", {"-W", "-f=${Status}", "musicplayers"}).out.find("installed") !=
        std::string::npos)
        GTEST_SKIP() << "a musicplayers package is installed already; left alone";

    const TempDir out;
    const ProcessResult pack =
        runProcess(CPACK_COMMAND,
                   {"-G", "DEB", "-B", out.path, "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake"}, "", 600);
    ASSERT_EQ(pack.exitCode, 0) << pack.out << pack.err;
    std::string package;
    for (const auto& entry : std::filesystem::directory_iterator(out.path))
        if (entry.path().extension() == ".deb") package = entry.path();
    ASSERT_FALSE(package.empty());

    const ProcessResult install = runDpkg({"-i", package});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    for (const std::string& program : installedPrograms) {
        EXPECT_EQ(runProcess("/usr/bin/" + program, {"--version"}).exitCode, 0) << program;
        EXPECT_TRUE(std::filesystem::exists("/usr/share/man/man1/" + program + ".1.gz")) << program;
    }
    EXPECT_TRUE(std::filesystem::exists("/usr/share/doc/musicplayers/copyright"));
    const ProcessResult remove = runDpkg({"-r", "musicplayers"});
    EXPECT_EQ(remove.exitCode, 0) << remove.out << remove.err;
    for (const std::string& program : installedPrograms)
        EXPECT_FALSE(std::filesystem::exists("/usr/bin/" + program)) << program;
}

}  // namespace
