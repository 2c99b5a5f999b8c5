// A song played by the polyphonic synthesizer renders through the real program,
// the same on every run and audibly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioCheck.h"
#include "Process.h"
#include "SongWriter.h"

namespace {

// Two tracks: a chord with unison, an LFO on the cutoff, then note-offs.
std::vector<uint8_t> chordSong() {
    SongWriter w(125, 4);
    std::vector<uint8_t> patch = {1,  20, 0,  2,  0,  0,  76, 66, 0,   0,  8,  10, 60, 60, 40, 80, 40,
                                  0,  0,  60, 0,  0,  0,  0,  64, 0,   0,  70, 40, 5,  60, 50, 40, 80,
                                  5,  10, 50, 90, 40, 0,  40, 0,  60,  7,  0,  0,  0,  0,  0,  3,  30};
    const int synth = w.addMachine(2, 2, patch, {0, 255, 0, 255});
    w.connectMaster(synth, 1.0f, 1.0f);
    std::vector<SongWriter::Row> rows(24, SongWriter::Row{{}, {0, 255, 0, 255}});
    rows[0].track = {0x41, 100, 0x45, 90};
    rows[8].track = {0x48, 255, 0, 255};
    rows[16].track = {255, 255, 255, 255};
    w.addPattern(synth, rows);
    w.play(w.addTrack(synth), 0, 0);
    w.addTrack(0);
    w.setEnd(32);
    return w.build();
}

TEST(PolySynthRender, SameOnEveryRunAndNotSilent) {
    const TempDir temp;
    const std::string song = temp.path + "/chord.song";
    writeFileBytes(song, chordSong());
    std::string renders[2];
    for (int run = 0; run < 2; ++run) {
        const std::string wav = temp.path + "/run" + std::to_string(run) + ".wav";
        const ProcessResult result = runProcess(programPath("synthplayer_one"), {"--song", song, "--wav", wav});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        renders[run] = readFileBytes(wav);
    }
    ASSERT_GT(renders[0].size(), 44u);
    EXPECT_EQ(renders[0], renders[1]);
    int loud = 0;
    for (const int16_t sample : readWavSamples(temp.path + "/run0.wav")) loud += sample > 1000 || sample < -1000;
    EXPECT_GT(loud, 1000);
}

}  // namespace
