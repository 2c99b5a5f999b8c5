// The render path: graph pulls, sequence events, tick and piece timing, the
// 16-bit conversion and the ring's stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "AudioRing.h"
#include "MasterMachine.h"
#include "RenderSong.h"
#include "SongWriter.h"

namespace {

// What the probe machines did, in order: "t<machine>:<byte0>" for a tick,
// "w<machine>:<frames>:<hasInput>" for a work call.
std::vector<std::string> calls;

// Type 1 (29 global bytes, 2 per track): writes its global byte 0 as a constant
// level on both channels; byte 1 = 1 makes it silent. Logs ticks and work calls.
class ProbeSource : public Machine {
public:
    void tick() override {
        calls.push_back("t" + std::to_string(id) + ":" + std::to_string(globalParams[0]));
        if (globalParams[0] != 255) level = globalParams[0];
        if (globalParams[1] != 255) silent = globalParams[1] == 1;
    }
    bool work(float* buffer, int frames, bool hasInput) override {
        calls.push_back("w" + std::to_string(id) + ":" + std::to_string(frames) + ":" + std::to_string(hasInput));
        if (silent) return false;
        for (int i = 0; i < 2 * frames; ++i) buffer[i] = float(level);
        return true;
    }
    int id = 0;
    int level = 0;
    bool silent = false;
};

// Type 13 (3 global bytes, no track bytes): passes its input through, or reports
// silence without input. Remembers the first sample it saw.
class ProbeEffect : public Machine {
public:
    bool work(float* buffer, int frames, bool hasInput) override {
        calls.push_back("w" + std::to_string(id) + ":" + std::to_string(frames) + ":" + std::to_string(hasInput));
        firstSample = buffer[0];
        return hasInput;
    }
    int id = 0;
    float firstSample = 0;
};

// Probes are numbered in creation order, which is the machines' order in the song.
int nextId = 0;
template <class Probe>
std::unique_ptr<Machine> createProbe() {
    auto probe = std::make_unique<Probe>();
    probe->id = ++nextId;
    return probe;
}
const MachineKind masterKind{0, "MasterMachine",
                             []() {
                                 nextId = 0;
                                 return createMachineOf<MasterMachine>();
                             },
                             0};
const MachineKind sourceKind{1, "ProbeSource", createProbe<ProbeSource>, 8};
const MachineKind effectKind{13, "ProbeEffect", createProbe<ProbeEffect>, 0};
const MachineKind* const probeKinds[] = {&masterKind, &sourceKind, &effectKind};
const MachineFactory probes{probeKinds, 3};

std::vector<uint8_t> sourceRow(int level) {
    std::vector<uint8_t> row(29, 255);
    row[0] = uint8_t(level);
    return row;
}

LoadedSong load(const SongWriter& writer) {
    calls.clear();
    LoadedSong loaded = loadSong(writer.build(), probes);
    EXPECT_TRUE(loaded.ok) << loaded.error.what;
    calls.clear();
    return loaded;
}

std::vector<std::string> callsOf(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

TEST(RenderSlot, SharedSourceRendersOnceAndMixesWithGains) {
    SongWriter w(120, 8);  // 2756 frames per tick
    const int source = w.addMachine(1, 1, sourceRow(100));
    const int a = w.addMachine(13);
    const int b = w.addMachine(13);
    w.connect(source, a, 0.5f);
    w.connect(source, b, 0.25f);
    w.connect(a, b, 1.0f);  // b sums source * 0.25 and a's output
    w.connectMaster(b, 1.0f, 0.5f);
    w.setEnd(1);
    LoadedSong loaded = load(w);
    std::vector<int16_t> out = renderSong(loaded, 128);
    // The source works once per piece although two consumers read it.
    EXPECT_EQ(callsOf("w1"), std::vector<std::string>{"w1:128:0"});
    // b = 100 * 0.25 + (100 * 0.5) = 75; left * 0.9, right * 0.5 * 0.9.
    EXPECT_EQ(out[0], 68);  // 67.5 rounds to even
    EXPECT_EQ(out[1], 34);  // 33.75
}

TEST(RenderSlot, MutedAndSilentInputsLeaveHasInputFalse) {
    SongWriter w(120, 8);
    std::vector<uint8_t> silentRow = sourceRow(100);
    silentRow[1] = 1;
    const int quiet = w.addMachine(1, 1, silentRow);
    const int muted = w.addMachine(1, 1, sourceRow(50));
    const int effect = w.addMachine(13);
    w.connect(quiet, effect, 1.0f);
    w.connect(muted, effect, 1.0f);
    w.connectMaster(effect, 1.0f, 1.0f);
    w.addEvent(w.addTrack(muted), 0, 0);  // mute at tick 0
    w.setEnd(1);
    LoadedSong loaded = load(w);
    auto& probe = static_cast<ProbeEffect&>(loaded.player->machine(effect));
    loaded.player->machineBuffer(effect)[0] = 12345.0f;  // left over from an earlier piece
    std::vector<int16_t> out = renderSong(loaded, 128);
    // The muted machine is still rendered, but nothing reaches the effect.
    EXPECT_EQ(callsOf("w2").size(), 1u);
    EXPECT_EQ(callsOf("w3"), std::vector<std::string>{"w3:128:0"});
    EXPECT_EQ(probe.firstSample, 12345.0f);
    EXPECT_EQ(out[0], 0);
}

TEST(RenderSlot, FirstInputIsWrittenNotAdded) {
    SongWriter w(120, 8);
    const int source = w.addMachine(1, 1, sourceRow(10));
    const int effect = w.addMachine(13);
    w.connect(source, effect, 2.0f);
    w.connectMaster(effect, 1.0f, 1.0f);
    w.setEnd(1);
    LoadedSong loaded = load(w);
    auto& probe = static_cast<ProbeEffect&>(loaded.player->machine(effect));
    loaded.player->machineBuffer(effect)[0] = 999.0f;
    renderSong(loaded, 128);
    EXPECT_EQ(probe.firstSample, 20.0f);
}

TEST(Sequencer, PatternRowsTracksAndEvents) {
    SongWriter w(120, 8);
    const int source = w.addMachine(1, 1, sourceRow(1));
    w.connectMaster(source, 1.0f, 1.0f);
    std::vector<SongWriter::Row> sixteen;
    for (int r = 0; r < 16; ++r) sixteen.push_back({sourceRow(10 + r), {}});
    const int p16 = w.addPattern(source, sixteen);
    const int p2 = w.addPattern(source, {{sourceRow(200), {}}, {sourceRow(201), {}}});
    const int t0 = w.addTrack(source);
    const int t1 = w.addTrack(source);
    w.play(t0, 2, p16);     // rows at ticks 2 ... 17
    w.play(t1, 4, p2);      // a second track: two ticks per tick, track 0 first
    w.addEvent(t1, 20, 1);  // a stop on a finished pattern changes nothing
    w.play(t1, 30, p2);
    w.play(t1, 30, p16);    // two events of one tick: the later wins
    w.addEvent(t1, 32, 1);  // stops only track 1
    w.setEnd(40);
    LoadedSong loaded = load(w);
    const std::vector<int16_t> out = renderSong(loaded);
    EXPECT_EQ(out.size(), 2u * 40 * 2756);
    // Ticks are logged in order; recover per tick the rows applied.
    std::vector<std::string> ticks = callsOf("t");
    std::vector<std::string> expected;
    for (int tick = 0; tick < 40; ++tick) {
        if (tick >= 2 && tick <= 17) expected.push_back("t1:" + std::to_string(10 + tick - 2));
        if (tick == 4) expected.push_back("t1:200");
        if (tick == 5) expected.push_back("t1:201");
        if (tick >= 30 && tick <= 31) expected.push_back("t1:" + std::to_string(10 + tick - 30));
    }
    EXPECT_EQ(ticks, expected);
}

TEST(Sequencer, TickAndPieceTiming) {
    SongWriter w(139, 4);  // 4758 frames per tick
    const int source = w.addMachine(1, 1, sourceRow(1));
    w.connectMaster(source, 1.0f, 1.0f);
    w.setEnd(3);
    LoadedSong loaded = load(w);
    EXPECT_EQ(loaded.player->samplesPerTick(), 4758);
    renderSong(loaded, 38 * 128);
    std::vector<std::string> works = callsOf("w");
    ASSERT_GE(works.size(), 39u);
    for (int i = 0; i < 37; ++i) EXPECT_EQ(works[size_t(i)], "w1:128:0") << i;
    EXPECT_EQ(works[37], "w1:22:0");   // the rest of tick 0
    EXPECT_EQ(works[38], "w1:106:0");  // tick 1 starts inside the same chunk
}

TEST(Sequencer, MasterRowChangesOnlyWhatItSets) {
    SongWriter w(120, 8);
    w.addPattern(0, {{{0, 0, 255, 255, 90}, {}}});
    w.play(w.addTrack(0), 0, 0);
    w.setEnd(2);
    LoadedSong loaded = load(w);
    renderSong(loaded, 1);
    EXPECT_EQ(loaded.player->samplesPerTick(), 2646000 / (120 * 90));
}

TEST(Sequencer, SongEndsAtEndTickAfterEveryFrame) {
    SongWriter w(139, 4);
    w.setEnd(7);
    LoadedSong loaded = load(w);
    EXPECT_EQ(renderSong(loaded).size(), 2u * 7 * 4758);
}

TEST(Conversion, RoundsToEvenAndClips) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        int16_t out;
    } cases[] = {
        {32767.4f, 32767}, {32767.6f, 32767},   {-32768.4f, -32768}, {2.5f, 2},      {3.5f, 4},          {-2.5f, -2},
        {40000.0f, 32767}, {-40000.0f, -32768}, {inf, 32767},        {-inf, -32768}, {std::nanf(""), 0}, {-0.4f, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(convertSample(c.in), c.out) << c.in;
}

// A silent song that outlasts the test.
LoadedSong silentSong() {
    SongWriter w(120, 8);
    w.setEnd(100000);
    return load(w);
}

// The feeder renders alone until it falls more than a quarter of the ring
// (128 chunks) behind the device; then the player renders on threads. The
// ring's first lap, which fills it, is never behind.
TEST(AudioRing, FeederFallingBehindRendersOnThreads) {
    LoadedSong song = silentSong();
    const auto ring = std::make_unique<AudioRing>(*song.player, nullptr);
    const struct {
        uint64_t taken, chunk;
        uint64_t behind;
    } cases[] = {{10, 520, 2},    {0, 512, 0},       {0, 300, 0},     {100, 400, 0},
                 {128, 512, 128}, {1000, 1400, 112}, {1000, 1500, 12}};
    for (const auto& c : cases) {
        EXPECT_EQ(AudioRing::chunksBehind(c.taken, c.chunk), c.behind) << c.taken << " " << c.chunk;
        ring->keepUp(c.taken, c.chunk);
        EXPECT_EQ(song.player->threads(), 1) << c.taken << " " << c.chunk;
    }
    ring->keepUp(129, 512);
    EXPECT_EQ(song.player->threads(), int(std::max(1u, std::thread::hardware_concurrency())));  // one per core
    // What the feeder renders from there on is the same song.
    int16_t chunk[2 * AudioRing::chunkFrames];
    EXPECT_EQ(song.player->render(chunk, AudioRing::chunkFrames), AudioRing::chunkFrames);
}

TEST(AudioRing, StopWithoutDeviceReturnsAtOnce) {
    LoadedSong song = silentSong();
    const auto ring = std::make_unique<AudioRing>(*song.player, nullptr);
    ring->stop();
    EXPECT_EQ(ring->opened, 0);
}

}  // namespace
