// "Shore of Embers", the song synthplayer_one embeds: its facts as the loader
// reads them, the loudness, clipping and ending of the program's own render,
// and the figures of its mix: sections, low end, the kick's onset and the
// registers of lead and arpeggio.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "AllMachines.h"
#include "AudioCheck.h"
#include "MixFigures.h"
#include "Process.h"
#include "RenderSong.h"
#include "SongSource.h"
#include "SoundFigures.h"

extern const unsigned char synthplayer_one_song[];
extern const unsigned synthplayer_one_song_size;

namespace {

constexpr uint32_t endTick = 2608;
constexpr int framesPerTick = 4758;  // 139 beats per minute, 4 ticks per beat

// The power in [fromHz, toHz), in dB, of a stem from `fromSeconds` on.
double bandLevel(Sound stem, double fromSeconds, double fromHz, double toHz) {
    const auto first = long(std::min(stem.frames(), size_t(fromSeconds * stem.rate)));
    stem.left.erase(stem.left.begin(), stem.left.begin() + first);
    stem.right.erase(stem.right.begin(), stem.right.begin() + first);
    return 10.0 * std::log10(averageSpectrum(stem).between(fromHz, toHz) + 1e-30);
}

TEST(SongOne, LoadsWithTheSongsFactsAndEveryMachineTypeOfTheProgram) {
    LoadedSong loaded = loadSong(
        std::vector<uint8_t>(synthplayer_one_song, synthplayer_one_song + synthplayer_one_song_size), allMachines);
    ASSERT_TRUE(loaded.ok) << loaded.error.what << " at byte " << loaded.error.offset;
    const Song& song = *loaded.song;
    const Sequence& sequence = *loaded.sequence;
    EXPECT_EQ(song.machineCount, 35);
    EXPECT_EQ(sequence.trackCount, 14);
    EXPECT_EQ(sequence.endTick, endTick);
    EXPECT_EQ(sequence.firstHeaderValue, 2816);
    EXPECT_EQ(sequence.secondHeaderValue, 0);
    EXPECT_EQ(song.masterVolume, 0.8147769f);
    const uint8_t* tempo = song.slots[0].masterParams;
    EXPECT_EQ(tempo[2] | tempo[3] << 8, 139);
    EXPECT_EQ(tempo[4], 4);
    EXPECT_EQ(loaded.player->samplesPerTick(), framesPerTick);

    std::set<int> types;
    for (int i = 0; i < song.machineCount; ++i) types.insert(song.slots[i].type);
    EXPECT_EQ(types, (std::set<int>{0, 2, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 22}));

    // Every machine is reached from the master, so every one is rendered.
    std::set<const MachineSlot*> reached;
    std::vector<const MachineSlot*> pending(song.masterInputs, song.masterInputs + song.masterInputCount);
    while (!pending.empty()) {
        const MachineSlot* slot = pending.back();
        pending.pop_back();
        if (!reached.insert(slot).second) continue;
        pending.insert(pending.end(), slot->inputs, slot->inputs + slot->inputCount);
    }
    EXPECT_EQ(reached.size(), size_t(song.machineCount - 1));
}

// The program's --wav render: the whole song, loud enough but with headroom,
// practically free of clipping and faded out before the end tick; and the
// figures its mix was revised to, each with the value it had before (the
// sections are the source's marks; the kick and the register of lead and
// arpeggio are measured on their stems).
TEST(SongOne, RenderHasTheLoudnessHeadroomAndMixFiguresOfTheRevisedSong) {
    const TempDir temp;
    const std::string wav = temp.path + "/shore.wav";
    const ProcessResult result = runProcess(programPath("synthplayer_one"), {"--wav", wav}, "", 240);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<int16_t> samples = readWavSamples(wav);
    ASSERT_EQ(samples.size(), size_t(endTick) * framesPerTick * 2);

    const AudioFigures audio = measureSamples(samples);
    EXPECT_LT(audio.clippedFraction, 0.0001);
    EXPECT_GT(audio.peak, 16384);  // within 6 dB of full scale
    const double loudness = integratedLoudness(wav);
    EXPECT_GE(loudness, -16.0);
    EXPECT_LE(loudness, -12.0);

    // The last chord and its echoes have died away in the song's last second.
    const std::vector<int16_t> lastSecond(samples.end() - 2 * 44100, samples.end());
    EXPECT_LT(measureSamples(lastSecond).peak, 1024);  // below -30 dBFS

    const std::string source = songSource("synthplayer_one.song");
    const MarkedRender render(soundFromSamples(samples, 44100), source, "synthplayer_one.song");

    // The kick through its chain alone, over the intro's single hits and the
    // build-up's four to the floor: each onset began with a one-sample step
    // of 0.12 of full scale.
    const Sound kick = renderSource(stemSource(source, "kick"), 40);
    // The first half of the main theme: the arpeggio sat 2.5 dB under the
    // lead in the lead's register around 630 Hz.
    constexpr double mainStart = 512.0 * framesPerTick / 44100, mainHalf = 768.0 * framesPerTick / 44100;
    const double arpOverLead = bandLevel(renderSource(stemSource(source, "arp"), mainHalf), mainStart, 561, 707) -
                               bandLevel(renderSource(stemSource(source, "lead"), mainHalf), mainStart, 561, 707);

    expectFigures({
        {"integrated loudness (LUFS; was -13.9)", render.meter.integrated(), -14.0, -12.0},
        {"first drop over the build-up (LU; was 1.3)", render.loudness("main") - render.loudness("build-up"), 4.0,
         12.0},
        {"return over the loudest other section (LU; was 0.2)",
         render.loudness("return") - render.loudestBesides("return"), 0.5, 6.0},
        {"energy below 45 Hz (share; was 0.316)", energyShareBelow(averageSpectrum(render.sound), 45), 0.0, 0.05},
        {"clicks of the kick alone (was one at every onset)", double(findClicks(kick).size()), 0, 0},
        {"arpeggio against lead around 630 Hz (dB; was -2.5)", arpOverLead, -60.0, -6.0},
    });
}

}  // namespace
