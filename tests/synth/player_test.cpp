// Players are independent: each owns everything that moves while a song plays,
// so several play side by side in one process, on one thread or several, and
// each renders exactly what it renders alone; the frames a player hands out
// do not depend on how many it is asked for at a time, nor on how many threads
// render them; seeking renders silently.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllMachines.h"
#include "CraftedSongs.h"
#include "ExampleSong.h"
#include "RenderSong.h"

extern const unsigned char synthplayer_one_song[];
extern const unsigned synthplayer_one_song_size;
extern const unsigned char synthplayer_two_song[];
extern const unsigned synthplayer_two_song_size;

namespace {

std::shared_ptr<const SynthSong> load(const std::vector<uint8_t>& blob) {
    SynthError error;
    std::shared_ptr<const SynthSong> song = SynthSong::load(blob.data(), blob.size(), allMachines, error);
    EXPECT_TRUE(song) << error.what;
    return song;
}

std::unique_ptr<Player> play(const std::shared_ptr<const SynthSong>& song) {
    SynthError error;
    std::unique_ptr<Player> player = Player::create(song, allMachines, error);
    EXPECT_TRUE(player) << error.what;
    return player;
}

// Every frame of the song, `step` frames at a time.
std::vector<int16_t> renderAll(Player& player, int step) {
    std::vector<int16_t> out;
    std::vector<int16_t> buffer(2 * size_t(step));
    while (const int got = player.render(buffer.data(), step))
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * got);
    return out;
}

// Songs at different tempos whose machines follow the tick length.
std::vector<std::shared_ptr<const SynthSong>> songs() {
    return {load(tempoSong()), load(smallSong()), load(chordSong()),
            load(delayAndToneEffectSong(delayAndToneEffects()[0], false))};
}

TEST(Players, SongsSideBySideEachRenderWhatTheyRenderAlone) {
    const auto loaded = songs();
    std::vector<std::vector<int16_t>> alone;
    for (const auto& song : loaded) alone.push_back(renderAll(*play(song), Player::chunkFrames));

    // One thread, the players taking turns chunk by chunk; two players of the first song among them.
    std::vector<std::unique_ptr<Player>> players;
    for (const auto& song : loaded) players.push_back(play(song));
    players.push_back(play(loaded[0]));
    std::vector<std::vector<int16_t>> together(players.size());
    int16_t chunk[2 * Player::chunkFrames];
    for (bool any = true; any;) {
        any = false;
        for (size_t p = 0; p < players.size(); ++p) {
            const int got = players[p]->render(chunk, Player::chunkFrames);
            together[p].insert(together[p].end(), chunk, chunk + 2 * got);
            any = any || got > 0;
        }
    }
    for (size_t p = 0; p < loaded.size(); ++p) EXPECT_EQ(together[p], alone[p]) << "song " << p;
    EXPECT_EQ(together.back(), alone[0]);

    // One thread per player, all at once.
    std::vector<std::vector<int16_t>> threaded(loaded.size());
    std::vector<std::thread> threads;
    for (size_t p = 0; p < loaded.size(); ++p)
        threads.emplace_back([&, p] { threaded[p] = renderAll(*play(loaded[p]), Player::chunkFrames); });
    for (std::thread& thread : threads) thread.join();
    for (size_t p = 0; p < loaded.size(); ++p) EXPECT_EQ(threaded[p], alone[p]) << "song " << p;
}

TEST(Players, FramesDoNotDependOnHowManyAreAskedFor) {
    const auto song = load(tempoSong());
    const std::vector<int16_t> chunks = renderAll(*play(song), Player::chunkFrames);
    ASSERT_GT(chunks.size(), 2u * song->lengthFrames());  // the tempo slows down
    for (const int step : {1, 77, 300, 4096}) EXPECT_EQ(renderAll(*play(song), step), chunks) << step;
}

TEST(Players, SeekRendersSilentlyForwardAndFromTheStartBackward) {
    const auto song = load(tempoSong());
    const std::vector<int16_t> whole = renderAll(*play(song), Player::chunkFrames);
    const auto player = play(song);
    SynthError error;
    int16_t frames[2 * 1000];
    for (const uint64_t frame : {uint64_t(100000), uint64_t(5), uint64_t(250001), uint64_t(0)}) {
        ASSERT_TRUE(player->seek(frame, error)) << frame;
        EXPECT_EQ(player->position(), frame);
        ASSERT_EQ(player->render(frames, 1000), 1000);
        EXPECT_TRUE(std::equal(frames, frames + 2000, whole.begin() + std::ptrdiff_t(2 * frame))) << frame;
    }
    // Past the end: false, standing at the end.
    const uint64_t end = whole.size() / 2;
    EXPECT_FALSE(player->seek(end + 1, error));
    EXPECT_TRUE(player->ended());
    EXPECT_EQ(player->position(), end);
    EXPECT_EQ(player->render(frames, 1000), 0);
}

// What a caller sees: every frame and, after each render call, what it
// returned and the player's position, tick, tick length and end.
struct Trace {
    std::vector<int16_t> frames;
    std::vector<std::array<uint64_t, 5>> reports;
    bool operator==(const Trace&) const = default;
};

// Renders up to `limit` frames, `step` at a time, calling `between(frames
// rendered)` before each call.
template <typename Between>
Trace trace(Player& player, int step, uint64_t limit, Between between) {
    Trace t;
    std::vector<int16_t> buffer(2 * size_t(step));
    for (uint64_t done = 0; done < limit;) {
        between(done);
        const int got = player.render(buffer.data(), int(std::min<uint64_t>(uint64_t(step), limit - done)));
        t.frames.insert(t.frames.end(), buffer.begin(), buffer.begin() + 2 * got);
        t.reports.push_back({uint64_t(got), player.position(), player.currentTick(), uint64_t(player.samplesPerTick()),
                             player.ended()});
        if (got == 0) break;
        done += uint64_t(got);
    }
    return t;
}

Trace trace(Player& player, int step, uint64_t limit) {
    return trace(player, step, limit, [](uint64_t) {});
}

TEST(Players, MoreThreadsRenderTheSameFramesAndReportTheSame) {
    std::vector<std::pair<std::string, std::shared_ptr<const SynthSong>>> loaded = {
        {"tempo", load(tempoSong())},
        {"small", load(smallSong())},
        {"chord", load(chordSong())},
        {"example", load(exampleSong())},
        {"effect", load(delayAndToneEffectSong(delayAndToneEffects()[2], false))},
        {"two", load({synthplayer_two_song, synthplayer_two_song + synthplayer_two_song_size})},
    };
    for (const auto& [name, song] : loaded) {
        // The embedded song: a stretch, the others whole.
        const uint64_t limit = name == "two" ? 44100 * 6 : UINT64_MAX;
        const Trace alone = trace(*play(song), 1000, limit);
        // Thread counts with the sizes of the render calls.
        for (const auto& [threads, step] : {std::pair{2, 1000}, {3, 77}, {8, 4096}, {5, 128}}) {
            const auto player = play(song);
            player->setThreads(threads);
            const Trace threaded = trace(*player, step, limit);
            EXPECT_EQ(threaded.frames, alone.frames) << name << ", " << threads << " threads, step " << step;
            if (step == 1000) {
                EXPECT_EQ(threaded, alone) << name << ", " << threads << " threads";
            }
        }
    }
}

TEST(Players, ThreadCountChangesKeepTheFrames) {
    for (const auto& song : {load(exampleSong()), load(tempoSong())}) {
        const Trace alone = trace(*play(song), 500, UINT64_MAX);
        const auto player = play(song);
        // On and off at frames that fall inside chunks and spans, and on
        // again before what was rendered ahead is handed out.
        const Trace switched = trace(*player, 500, UINT64_MAX, [&player](uint64_t done) {
            if (done == 1000) player->setThreads(4);
            if (done == 30000) player->setThreads(1);
            if (done == 30500) player->setThreads(2);
            if (done == 90000) player->setThreads(1);
            if (done == 130000) player->setThreads(3);
        });
        EXPECT_EQ(switched, alone);
    }
}

TEST(Players, SeekWithThreadsDropsWhatWasRenderedAhead) {
    const auto song = load(exampleSong());
    const std::vector<int16_t> whole = renderAll(*play(song), Player::chunkFrames);
    const auto player = play(song);
    player->setThreads(3);
    SynthError error;
    int16_t frames[2 * 1000];
    for (const uint64_t frame : {uint64_t(100000), uint64_t(5), uint64_t(250001), uint64_t(70000)}) {
        ASSERT_TRUE(player->seek(frame, error)) << frame;
        ASSERT_EQ(player->render(frames, 1000), 1000);
        EXPECT_TRUE(std::equal(frames, frames + 2000, whole.begin() + std::ptrdiff_t(2 * frame))) << frame;
    }
}

TEST(Players, UnknownMachineTypeIsReportedToTheCaller) {
    const auto song = load(dynamicsEffectSongWithTone({0, {}, {}}));  // the test tone: type 1
    SynthError error;
    EXPECT_FALSE(Player::create(song, allMachines, error));
    EXPECT_EQ(error.kind, SynthError::Kind::unknownMachine);
    EXPECT_EQ(error.machineType, 1);
    EXPECT_TRUE(Player::create(song, machinesWithSineTone(), error));
}

}  // namespace
