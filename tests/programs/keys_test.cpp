// The keys while a synthesizer program plays on a terminal, as a listener
// types them in a shell: Space pauses the status clock and starts it again,
// Down lowers the volume, the arrows seek, Ctrl-Z and fg leave the keys
// working, ESC stops, and the terminal is as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "Process.h"
#include "SongWriter.h"
#include "TerminalSession.h"

namespace {

// endless.song in `dir`: silent, about 3 hours long.
void writeEndlessSong(const std::string& dir) {
    SongWriter writer(139, 4);
    writer.addTrack(0);
    writer.setEnd(100000);
    writeFileBytes(dir + "/endless.song", writer.build());
}

TEST(Keys, PauseVolumeAndStopAfterCtrlZAndFg) {
    if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    const TempDir temp;
    writeEndlessSong(temp.path);

    // An interactive shell, so Ctrl-Z and fg act as they do for a listener;
    // the player and what follows it run as one job.
    TerminalSession terminal("cd '" + temp.path + "' && PS1='ready> ' bash --norc --noprofile -i");
    std::string screen;
    ASSERT_TRUE(
        terminal.waitForScreen([](const std::string& s) { return s.find("ready>") != std::string::npos; }, 30, screen))
        << screen;
    terminal.sendKeys("sh -c 'stty -a > before; SDL_AUDIODRIVER=dummy \"" + programPath("synthplayer_one") +
                      "\" --status endless.song; stty -a > after; echo fin\"\"ished'");
    terminal.sendKeys("Enter");

    const std::regex status(R"(\nendless\.song  (\d+:\d\d\.\d) / [^\n]*tick \d+ / 100000(  [^\n]*)?\n)");
    auto statusTime = [&](const std::string& s) {
        std::smatch match;
        return std::regex_search(s, match, status) ? match[1].str() : std::string();
    };
    auto statusState = [&](const std::string& s) {
        std::smatch match;
        return std::regex_search(s, match, status) ? match[2].str() : std::string();
    };
    ASSERT_TRUE(terminal.waitForScreen([&](const std::string& s) { return !statusTime(s).empty(); }, 30, screen))
        << screen;
    EXPECT_NE(screen.find("Keys: q/Esc quit, Space pause, Left/Right seek, Up/Down volume\n"), std::string::npos)
        << screen;

    // Paused: the clock stands; Space again: it moves on.
    terminal.sendKeys("Space");
    ASSERT_TRUE(terminal.waitForScreen([&](const std::string& s) { return statusState(s) == "  paused"; }, 30, screen))
        << screen;
    const std::string pausedAt = statusTime(screen);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(statusTime(terminal.screen()), pausedAt);
    terminal.sendKeys("Space");
    ASSERT_TRUE(terminal.waitForScreen([&](const std::string& s) { return statusTime(s) != pausedAt; }, 30, screen))
        << screen;

    terminal.sendKeys("Down");
    ASSERT_TRUE(
        terminal.waitForScreen([&](const std::string& s) { return statusState(s) == "  volume 90%"; }, 30, screen))
        << screen;

    // Stopped and continued: the keys still work without a newline.
    terminal.sendKeys("C-z");
    ASSERT_TRUE(
        terminal.waitForScreen([](const std::string& s) { return s.find("Stopped") != std::string::npos; }, 30, screen))
        << screen;
    terminal.sendKeys("fg");
    terminal.sendKeys("Enter");
    ASSERT_TRUE(terminal.waitForScreen(
        [&](const std::string& s) {
            const size_t resumed = s.rfind("fg\n");
            return resumed != std::string::npos && !statusTime(s.substr(resumed)).empty();
        },
        30, screen))
        << screen;
    ASSERT_TRUE(terminal.typeAndWaitFor("Escape", "finished", screen)) << screen;
    EXPECT_EQ(readFileBytes(temp.path + "/after"), readFileBytes(temp.path + "/before"));
}

// Left and Right move the song 5 s back and on, the status clock with them.
TEST(Keys, ArrowsSeekFiveSecondsEachWay) {
    if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    const TempDir temp;
    writeEndlessSong(temp.path);
    TerminalSession terminal("cd '" + temp.path + "' && SDL_AUDIODRIVER=dummy '" + programPath("synthplayer_one") +
                             "' --status endless.song; echo fin''ished; sleep 60");
    EXPECT_EQ(checkSeekKeys(terminal, std::regex(R"(\nendless\.song  (\d+:\d\d\.\d) / )")), "");
}

// The silent render up to a --start time says so and stops on ESC: the
// program ends before its banner, the note is gone and the terminal as it was.
TEST(Keys, EscStopsTheSeekToAStartTime) {
    if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    const TempDir temp;
    // The embedded song: four and a half minutes take seconds to render.
    TerminalSession terminal("cd '" + temp.path + "' && stty -a > before && SDL_AUDIODRIVER=dummy '" +
                             programPath("synthplayer_one") + "' --start 4:30; stty -a > after; echo fin''ished; " +
                             "sleep 60");
    std::string screen;
    ASSERT_TRUE(terminal.waitForScreen(
        [](const std::string& s) { return s.find("seeking to 4:30.0 ...") != std::string::npos; }, 30, screen))
        << screen;
    terminal.sendKeys("Escape");
    ASSERT_TRUE(terminal.waitForScreen([](const std::string& s) { return s.find("finished") != std::string::npos; }, 60,
                                       screen))
        << screen;
    EXPECT_EQ(screen.find("Press ESC to quit."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("seeking"), std::string::npos) << screen;
    EXPECT_EQ(readFileBytes(temp.path + "/after"), readFileBytes(temp.path + "/before"));
}

}  // namespace
