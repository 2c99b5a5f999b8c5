// The song synthplayer_two embeds, "Velvet-Harbor": the shape its source
// promises, the program's whole render within the loudness and clipping bar,
// and the figures of its mix: sections, the intro's balance, the hall's share
// and the pad's tuning.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "AllMachines.h"
#include "AudioCheck.h"
#include "MixFigures.h"
#include "Process.h"
#include "RenderSong.h"
#include "SongSource.h"
#include "SoundFigures.h"

extern const unsigned char synthplayer_two_song[];
extern const unsigned synthplayer_two_song_size;

namespace {

constexpr uint32_t endTick = 2336;
constexpr int framesPerTick = 2756;  // 120 beats per minute, 8 ticks per beat

TEST(SongTwo, LoadsWithItsTempoCountsAndMachineTypes) {
    LoadedSong loaded = loadSong(
        std::vector<uint8_t>(synthplayer_two_song, synthplayer_two_song + synthplayer_two_song_size), allMachines);
    ASSERT_TRUE(loaded.ok) << loaded.error.what;
    const Song& song = *loaded.song;
    const Sequence& sequence = *loaded.sequence;

    EXPECT_EQ(song.machineCount, 24);
    EXPECT_EQ(sequence.trackCount, 14);
    EXPECT_EQ(song.masterVolume, 0.3637086f);
    EXPECT_EQ(sequence.endTick, endTick);
    EXPECT_EQ(sequence.firstHeaderValue, 2336);
    EXPECT_EQ(sequence.secondHeaderValue, 0);
    const uint8_t* tempo = song.slots[0].masterParams;
    EXPECT_EQ(tempo[2] | tempo[3] << 8, 120);
    EXPECT_EQ(tempo[4], 8);
    EXPECT_EQ(loaded.player->samplesPerTick(), framesPerTick);

    // Every type the program links except the noise burst, and every machine
    // on a path to the master (a machine off every path is never rendered).
    std::set<int> types;
    for (int j = 0; j < song.machineCount; ++j) types.insert(song.slots[j].type);
    EXPECT_EQ(types, (std::set<int>{0, 2, 4, 5, 9, 14, 16, 18, 22}));
    std::vector<bool> heard(song.machineCount, false);
    std::vector<const MachineSlot*> pending(song.masterInputs, song.masterInputs + song.masterInputCount);
    while (!pending.empty()) {
        const MachineSlot* slot = pending.back();
        pending.pop_back();
        if (heard[size_t(slot->index)]) continue;
        heard[size_t(slot->index)] = true;
        pending.insert(pending.end(), slot->inputs, slot->inputs + slot->inputCount);
    }
    for (int j = 1; j < song.machineCount; ++j) EXPECT_TRUE(heard[size_t(j)]) << "machine " << j;
}

double energy(const Sound& sound) {
    double sum = 0;
    for (size_t i = 0; i < sound.frames(); ++i)
        sum += double(sound.left[i]) * sound.left[i] + double(sound.right[i]) * sound.right[i];
    return sum;
}

// The program's whole render, and the figures its mix was revised to, each
// with the value it had before (sections from the source's marks; the hall
// measured on its stem, the pad alone on single notes over six seconds).
TEST(SongTwo, RendersToItsEndTickWithHeadroomAndTheFiguresOfItsMix) {
    const TempDir temp;
    const std::string wav = temp.path + "/song.wav";
    const ProcessResult result = runProcess(programPath("synthplayer_two"), {"--wav", wav}, "", 120);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");

    const std::vector<int16_t> samples = readWavSamples(wav);
    EXPECT_EQ(samples.size(), size_t(2) * endTick * framesPerTick);
    const AudioFigures audio = measureSamples(samples);
    EXPECT_FALSE(audio.silent);
    EXPECT_LT(audio.clippedFraction, 0.0001);
    const double loudness = integratedLoudness(wav);
    EXPECT_GE(loudness, -16.0);
    EXPECT_LE(loudness, -12.0);

    const std::string source = songSource("synthplayer_two.song");
    const MarkedRender render(soundFromSamples(samples, 44100), source, "synthplayer_two.song");
    const Section intro = render.section("intro");
    const Sound hall = renderSource(keepConnections(
        source, [](const std::string& from, const std::string& to) { return to != "master" || from == "verbeq"; }));

    std::vector<Figure> figures = {
        {"integrated loudness (LUFS; was -14.7)", render.meter.integrated(), -14.0, -12.0},
        {"return over main B (LU; was -0.2)", render.loudness("return") - render.loudness("main-B"), 2.0, 8.0},
        {"intro left against right (dB; was -1.3)", stereoFigures(render.sound, intro.from, intro.to).leftToRight, -0.5,
         0.5},
        {"the hall's share of the energy (was 0.175)", energy(hall) / energy(render.sound), 0.0, 0.0875},
    };
    for (const char* note : {"A-4", "D-4", "F-3"}) {
        const Pitch pitch = measurePitch(renderSource(soloSource(source, "pad", note, 160)), 1.5, 7.4);
        EXPECT_TRUE(pitch.found) << note;
        figures.push_back({std::string("pad on ") + note + " (cents; was +12 ... +13)", pitch.cents, -3.0, 3.0});
    }
    expectFigures(figures);
}

}  // namespace
