// Rows and ticks: tempo, the order of jumps and breaks, pattern loops and
// delays, tone portamento, key-off, the voice swap of a new note, and what
// apply_channel makes of periods and volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "CraftedModules.h"
#include "VoiceUpdate.h"
#include "XmReader.h"

namespace {

// Same helpers as the render checksum test: effect leaves note and instrument 0, and note leaves
// the volume column 0.
PatternCell effect(uint8_t number, uint8_t parameter) { return PatternCell{0, 0, 0, number, parameter}; }
PatternCell note(uint8_t value, uint8_t instrument = 1, uint8_t effectNumber = 0, uint8_t parameter = 0) {
    return PatternCell{value, instrument, 0, effectNumber, parameter};
}

// Module images round the frames of a tick, the standard rules truncate them.
TEST(Sequencer, TempoSetsFramesPerTick) {
    // An empty module is enough, because only the tempo arithmetic is exercised.
    TrackerModule module{};
    TrackerPlayer player(module, ImageStartingGlobalVolume, TestRate);
    // The values fit 2.5 × 44100 / tempo: at 131 that is 841.6, rounded to 842 here and truncated
    // to 841 under the standard rules; at 100 it is 1102.5, which gives 1103 here and 1102 there.
    for (auto [tempo, frames] : {std::pair{131, 842}, {125, 882}, {100, 1103}, {144, 766}}) {
        set_tempo(player, tempo);
        EXPECT_EQ(player.framesPerTick, frames) << "tempo " << tempo;
        EXPECT_EQ(player.tempo, tempo);
    }
    // Same module, new player, because the rules are read when the player is built.
    module.rules = RulesStandard;
    TrackerPlayer standard(module, XmStartingGlobalVolume, TestRate);
    // Under the standard rules the extremes also hold: 32 gives 3445.3, truncated to 3445, and 255
    // gives 432.4, truncated to 432.
    for (auto [tempo, frames] : {std::pair{131, 841}, {125, 882}, {100, 1102}, {144, 765}, {32, 3445}, {255, 432}}) {
        set_tempo(standard, tempo);
        EXPECT_EQ(standard.framesPerTick, frames) << "tempo " << tempo;
    }
}

TEST(Sequencer, JumpsAndBreaksChooseTheNextRow) {
    struct Case {
        const char* name;
        PatternCell first, second;  // row 0 of order 0, channels 0 and 1
        int order, row;             // where the next row plays
    };
    // Outcomes: a later jump keeps an earlier break's row only in the jump-then-break order; a
    // break above 63 lands on row 0 of the next order; a break past the last row lands on the last
    // row, 15; a jump past the five orders lands on order 0.
    const Case cases[] = {
        {"break then jump", effect(EffectPatternBreak, 0x10), effect(EffectPositionJump, 3), 3, 0},
        {"jump then break", effect(EffectPositionJump, 3), effect(EffectPatternBreak, 0x10), 3, 10},
        {"break above 63", effect(EffectPatternBreak, 0x70), PatternCell{}, 1, 0},
        {"break past the last row", effect(EffectPatternBreak, 0x32), PatternCell{}, 1, 15},
        {"jump past the song", effect(EffectPositionJump, 9), PatternCell{}, 0, 0},
        {"no jump", PatternCell{}, PatternCell{}, 0, 1},
    };
    for (const Case& c : cases) {
        // Speed 1 makes every tick a row, so two ticks play row 0 and reach the row chosen after
        // it.
        ModuleFixture fixture(2, 1);
        for (int rows : {64, 16, 64, 64, 64}) fixture.addPattern(rows);
        fixture.setOrder({0, 1, 2, 3, 4});
        fixture.cell(0, 0, 0) = c.first;
        fixture.cell(0, 0, 1) = c.second;
        const TrackerPlayer& player = fixture.start();
        fixture.ticks(2);
        EXPECT_EQ(player.orderPosition, c.order) << c.name;
        EXPECT_EQ(player.row, c.row) << c.name;
    }
}

TEST(Sequencer, SongContinuesAtTheRestartPositionAfterItsLastOrder) {
    ModuleFixture fixture(1, 1);
    fixture.addPattern(2);
    fixture.addPattern(2);
    fixture.setOrder({0, 1, 0}, 1);
    const TrackerPlayer& player = fixture.start();
    std::vector<std::pair<int, int>> played;
    // Nine rows at speed 1; the expected list shows order 2 followed by order 1, the restart
    // position, rather than order 0.
    for (int i = 0; i < 9; ++i) {
        fixture.ticks(1);
        played.emplace_back(player.orderPosition, player.row);
    }
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0},
                                                       {2, 1}, {1, 0}, {1, 1}, {2, 0}};
    EXPECT_EQ(played, expected);
}

TEST(Sequencer, PatternLoopRepeatsItsStretch) {
    for (auto [count, expected] :
         {std::pair{1, std::vector<int>{0, 1, 2, 0, 1, 2, 3}}, {2, std::vector<int>{0, 1, 2, 0, 1, 2, 0, 1, 2, 3}}}) {
        // Channel 1's volume column names each row, so the channel's volume
        // tells which row was played.
        ModuleFixture fixture(2, 1);
        fixture.addPattern(8);
        // Volume column 0x10 + n sets volume n, so the volume read after each tick is the number
        // of the row just played.
        for (int row = 0; row < 8; ++row) fixture.cell(0, row, 1).volumeColumn = uint8_t(0x10 + row);
        fixture.cell(0, 0, 0) = effect(EffectExtended, 0x60);
        // With E61 rows 0 to 2 play twice, and with E62 three times, before row 3 plays.
        fixture.cell(0, 2, 0) = effect(EffectExtended, uint8_t(0x60 + count));
        const TrackerPlayer& player = fixture.start();
        std::vector<int> played;
        for (size_t i = 0; i < expected.size(); ++i) {
            fixture.ticks(1);
            played.push_back(player.channels[1].volume);
        }
        EXPECT_EQ(played, expected) << "E6" << count;
    }
}

TEST(Sequencer, PatternDelayLengthensTheRowWhileTickEffectsRun) {
    ModuleFixture fixture(2, 6);
    Sample* sample = fixture.addSample(LoopForward, 0, 64, rising(64));
    const int instrument = fixture.addInstrument(sample);
    fixture.addPattern(4);
    // EE2 stretches row 0 to three times the speed, 18 ticks: after 17 ticks the tick counter
    // reads 17, and one more tick wraps it to 0 while the row is still 0.
    fixture.cell(0, 0, 0) = effect(EffectExtended, 0xE2);
    fixture.cell(0, 0, 1) = note(49, uint8_t(instrument), EffectVolumeSlide, 0x01);
    const TrackerPlayer& player = fixture.start();
    fixture.ticks(17);
    EXPECT_EQ(player.tick, 17);
    fixture.ticks(1);
    EXPECT_EQ(player.tick, 0);
    EXPECT_EQ(player.row, 0);
    // The volume slide keeps running through the delayed ticks, taking one off the volume on each
    // of 17 of them.
    EXPECT_EQ(player.channels[1].volume, 64 - 17);
    fixture.ticks(1);
    EXPECT_EQ(player.row, 1);
}

TEST(Sequencer, SpeedZeroMakesEveryTickARow) {
    ModuleFixture fixture(1, 6);
    fixture.addPattern(8);
    fixture.cell(0, 0, 0) = effect(EffectSpeedTempo, 0);
    const TrackerPlayer& player = fixture.start();
    // After four ticks row 3 is playing at tick 0, so every tick started a new row.
    fixture.ticks(4);
    EXPECT_EQ(player.row, 3);
    EXPECT_EQ(player.tick, 0);
}

TEST(Sequencer, TonePortamentoSlidesToTheNewNoteWithoutOvershooting) {
    ModuleFixture fixture(1, 6);
    Sample* sample = fixture.addSample(LoopForward, 0, 64, rising(64));
    const int instrument = fixture.addInstrument(sample);
    fixture.addPattern(4);
    fixture.cell(0, 0, 0) = note(49, uint8_t(instrument));
    fixture.cell(0, 1, 0) = note(52, 0, EffectTonePortamento, 0x05);
    fixture.cell(0, 2, 0) = effect(EffectTonePortamento, 0);
    const Channel& channel = fixture.start().channels[0];
    fixture.ticks(6);
    // Note 49 sits at 4608, the reference period of PeriodGivesTheSampleFrequency; note 52 is
    // three semitones up, at 4416.
    EXPECT_EQ(channel.period, 4608);
    const Voice* voice = channel.voice;
    int last = 4608;
    for (int i = 0; i < 12; ++i) {
        fixture.ticks(1);
        const int period = channel.period;
        EXPECT_LE(period, last) << "tick " << i;
        // The period falls step by step, never below the target; row 2's zero parameter keeps the
        // slide going.
        EXPECT_GE(period, 4416) << "tick " << i;
        last = period;
    }
    EXPECT_EQ(last, 4416);
    // A tone portamento does not start the note again, so the channel keeps its voice.
    EXPECT_EQ(channel.voice, voice);  // the sample was not restarted
}

TEST(Sequencer, KeyOffWithoutVolumeEnvelopeSilencesTheChannel) {
    ModuleFixture fixture(1, 3);
    Sample* sample = fixture.addSample(LoopForward, 0, 64, rising(64));
    const int instrument = fixture.addInstrument(sample);
    fixture.addPattern(4);
    fixture.cell(0, 0, 0) = note(49, uint8_t(instrument));
    fixture.cell(0, 1, 0) = effect(EffectKeyOff, 0x05);
    const Channel& channel = fixture.start().channels[0];
    fixture.ticks(3);
    // One full row at speed 3 has passed, with the note playing at volume 382.
    EXPECT_EQ(channel.voice->volume, 382);
    fixture.ticks(1);
    EXPECT_TRUE(channel.keyOff);
    // With no volume envelope, a key-off drops the envelope output, the voice volume and both
    // gains to 0 at once.
    EXPECT_EQ(channel.volumeEnvelope.output, 0);
    EXPECT_EQ(channel.voice->volume, 0);
    EXPECT_EQ(channel.voice->leftGain, 0);
    EXPECT_EQ(channel.voice->rightGain, 0);
}

TEST(Sequencer, KeyOffReleasesTheSustainAndStartsTheFadeOut) {
    ModuleFixture fixture(1, 3);
    Sample* sample = fixture.addSample(LoopForward, 0, 64, rising(64));
    InstrumentBlock block{};
    // Points (0,64), (2,32), (6,0), sustaining on point 1 at 32.
    set_volume_envelope(block, {{0, 64}, {2, 32}, {6, 0}}, EnvelopeOn | EnvelopeSustain, 1);
    block.volumeFadeout = 1000;
    const int instrument = fixture.addInstrument(sample, block);
    fixture.addPattern(4);
    fixture.cell(0, 0, 0) = note(49, uint8_t(instrument));
    fixture.cell(0, 3, 0) = note(NoteKeyOff, 0);
    const Channel& channel = fixture.start().channels[0];
    fixture.ticks(9);
    // Three rows at speed 3 end held at the sustain value, with the fade-out still untouched.
    EXPECT_EQ(channel.volumeEnvelope.output, 32);
    EXPECT_EQ(channel.fadeout, 65536);
    std::vector<int> outputs;
    for (int i = 0; i < 3; ++i) {
        fixture.ticks(1);
        outputs.push_back(channel.volumeEnvelope.output);
    }
    // After the key-off the envelope leaves the sustain point and falls along the line from 32 at
    // x 2 to 0 at x 6, 8 per tick, while the fade-out loses 1000 per tick.
    EXPECT_EQ(outputs, (std::vector<int>{32, 24, 16}));
    EXPECT_EQ(channel.fadeout, 65536 - 3000);
}

TEST(Sequencer, NewNoteMovesTheChannelBetweenItsTwoVoices) {
    ModuleFixture fixture(1, 1);
    Sample* sample = fixture.addSample(LoopForward, 0, 64, rising(64));
    const int instrument = fixture.addInstrument(sample);
    fixture.addPattern(4);
    for (int row = 0; row < 3; ++row) fixture.cell(0, row, 0) = note(49, uint8_t(instrument));
    const TrackerPlayer& player = fixture.start();
    // Each new note moves the channel to the other voice of its pair, index 0 or 32.
    const int expected[] = {0, 32, 0};
    for (int row = 0; row < 3; ++row) {
        fixture.ticks(1);
        const int now = expected[row];
        EXPECT_EQ(player.channels[0].voice->index, now) << "row " << row;
        EXPECT_EQ(player.channels[0].voice, &player.voices[now]);
        EXPECT_GT(player.voices[now].volume, 0);
        if (row > 0) {
            // The voice left behind keeps playing its sample while it fades out.
            const Voice& old = player.voices[now ^ 32];
            EXPECT_EQ(old.sample, sample);
            EXPECT_EQ(old.volume, 0);
            EXPECT_EQ(old.leftGain, 0);
            EXPECT_EQ(old.rightGain, 0);
        }
    }
}

TEST(Sequencer, MultiRetrigActionsOnTheVolume) {
    // From volume 30: actions 1 to 5 take away 1, 2, 4, 8 and 16; action 6 multiplies by 2/3 and 7
    // halves; 9 to 13 add 1 to 16; 14 multiplies by 3/2 and 15 doubles; 0 and 8 leave the volume
    // alone.
    const int expected[16] = {30, 29, 28, 26, 22, 14, 20, 15, 30, 31, 32, 34, 38, 46, 45, 60};
    for (int action = 0; action < 16; ++action) {
        Channel channel{};
        channel.volume = 30;
        retrig_volume(channel, action);
        EXPECT_EQ(channel.volume, expected[action]) << "action " << action;
        // Action 8 still sets UpdateVolume even though the volume stays at 30; only action 0 sets
        // the note start alone.
        EXPECT_EQ(channel.updateFlags, action == 0 ? UpdateNoteStart : UpdateNoteStart | UpdateVolume);
    }
    Channel loud{};
    loud.volume = 60;
    retrig_volume(loud, 13);
    // 60 + 16 is clamped to 64, and 3 - 16 to 0.
    EXPECT_EQ(loud.volume, 64);
    Channel quiet{};
    quiet.volume = 3;
    retrig_volume(quiet, 5);
    EXPECT_EQ(quiet.volume, 0);
}

// A channel on voice 0 of the player with full volume, envelope and fade-out.
Channel full_channel(TrackerPlayer& player) {
    // The envelope at 64 and the fade-out at 65536 are left at full, so that only the channel
    // volume, the global volume and the panning shape the gains.
    Channel channel{};
    channel.voice = &player.voices[0];
    channel.volume = 64;
    channel.volumeEnvelope.output = 64;
    channel.panningEnvelope.output = 32;
    channel.fadeout = 65536;
    return channel;
}

TEST(VoiceUpdate, PeriodGivesTheSampleFrequency) {
    struct Case {
        int period, pitchOffset;
        int64_t frequency;
    };
    // 768 period units make an octave, and a positive pitch offset counts against the period.
    const Case cases[] = {
        {4608, 0, 8363},           // the reference period
        {4608 + 768, 0, 4182},     // an octave down: 4181.5 rounds to even
        {4608 - 768, 0, 16726},    // an octave up
        {4608 + 768, 768, 8363},   // a positive offset raises the pitch
        {4608 + 768 * 7, 0, 100},  // 65 Hz plays at 100 Hz
    };
    const TrackerModule module{};
    for (const Case& c : cases) {
        // A fresh player for each case, so every result is written to voice 0 of an untouched
        // player.
        TrackerPlayer player(module, ImageStartingGlobalVolume, TestRate);
        Channel channel = full_channel(player);
        channel.period = c.period;
        channel.pitchOffset = c.pitchOffset;
        channel.updateFlags = UpdateFrequency;
        apply_channel(player, channel, empty_sample);
        EXPECT_EQ(player.voices[0].step, frequency_step(c.frequency, 44100)) << "period " << c.period;
    }
    // The step is the frequency over the output rate in 32.32 fixed point.
    EXPECT_EQ(frequency_step(8363, 44100), (uint64_t(8363) << 32) / 44100);
}

// Module images hear panning 255 on the left; XM files, on the right. Under
// the standard rules gains come in 256 times finer steps (FineGainUnit) with
// the master gain of 3/4, so a voice of volume 1 is still heard on both sides,
// and panning follows the module's law: p / 256 of the volume on the right,
// or its square root.
TEST(VoiceUpdate, VolumeAndPanningInEitherReading) {
    struct Case {
        int globalVolume, panning;
        uint8_t reading;
        int volume, left, right;
        PlayRules rules = RulesCompact;
        int channelVolume = 64;
        PanningLaw law = PanningLinear;
    };
    // Standard-rules examples: 24480 is 3/8 of 65280; at panning 255 the right gain is 24480 × 255
    // / 256, 24384.4, truncated to 24384, and the left gain gets the remaining 96. Under the
    // square-root law, 24480 × √(1/2) gives 17310, √(255/256) gives 24432 and √(1/256) gives 1530.
    const Case cases[] = {
        {192, 255, PanningHighIsLeft, 382, 382, 0},  // 382.5 rounds to even; 255 on the left only
        {64, 0, PanningHighIsLeft, 128, 0, 128},     // 127.5 rounds to 128; 0 on the right only
        {64, 128, PanningHighIsLeft, 128, 64, 63},
        {64, 255, PanningHighIsRight, 128, 0, 128},
        {64, 0, PanningHighIsRight, 128, 128, 0},
        {64, 128, PanningHighIsRight, 128, 63, 64},
        {64, 128, PanningHighIsRight, 2, 0, 1, RulesCompact, 1},      // the left side truncates to 0
        {64, 0, PanningHighIsRight, 24480, 24480, 0, RulesStandard},  // 3/8 of the sample on one side
        {64, 128, PanningHighIsRight, 24480, 12240, 12240, RulesStandard},
        {64, 255, PanningHighIsRight, 24480, 96, 24384, RulesStandard},
        {64, 128, PanningHighIsRight, 382, 191, 191, RulesStandard, 1},  // 382.5 rounds to even
        {64, 128, PanningHighIsRight, 24480, 17310, 17310, RulesStandard, 64, PanningSquareRoot},  // 3 dB up
        {64, 255, PanningHighIsRight, 24480, 1530, 24432, RulesStandard, 64, PanningSquareRoot},
    };
    for (const Case& c : cases) {
        TrackerModule module{};
        module.panningReading = c.reading;
        module.rules = c.rules;
        module.panningLaw = c.law;
        TrackerPlayer player(module, c.globalVolume, TestRate);
        EXPECT_EQ(player.gainUnit, c.rules == RulesStandard ? FineGainUnit : CompactGainUnit);
        Channel channel = full_channel(player);
        channel.volume = c.channelVolume;
        channel.panning = c.panning;
        channel.updateFlags = UpdateVolume | UpdatePanning;
        apply_channel(player, channel, empty_sample);
        const Voice& voice = player.voices[0];
        EXPECT_EQ(voice.volume, c.volume) << "global volume " << c.globalVolume;
        EXPECT_EQ(voice.panning, c.panning);
        EXPECT_EQ(voice.leftGain, c.left) << "panning " << c.panning << " reading " << int(c.reading);
        EXPECT_EQ(voice.rightGain, c.right) << "panning " << c.panning << " reading " << int(c.reading);
    }
}

TEST(Sequencer, InstrumentBeyondTheCountPlaysNothing) {
    ModuleFixture fixture(1, 1);
    Sample* sample = fixture.addSample(LoopForward, 0, 64, rising(64));
    fixture.addInstrument(sample);
    fixture.addPattern(2);
    fixture.cell(0, 0, 0) = note(49, 9);
    TrackerPlayer& player = fixture.start();
    fixture.ticks(1);
    // An instrument number past the count leaves the voice on empty_sample rather than on any real
    // sample.
    EXPECT_EQ(player.channels[0].voice->sample, &empty_sample);
    std::vector<float> out(64, 0.0f);
    mix_voices(player.voices, out.data(), 32, player.output.rampLength);
    EXPECT_EQ(out, std::vector<float>(64, 0.0f));
    // After one silent mix, the voice holds no sample at all.
    EXPECT_EQ(player.channels[0].voice->sample, nullptr);
}

TEST(Sequencer, SampleOffsetPastTheEndTurnsABackwardVoiceForwardFromFrameZero) {
    // A ping-pong sample whose data follows an inaccessible page: a voice left
    // moving backward from position 0 would read before it.
    ModuleFixture fixture(1, 1);
    Sample* sample = fixture.addSample(LoopPingPong, 100, 100, rising(200));
    // 201 frames, which keeps the frame past the loop end as well.
    GuardedFrames guarded(std::vector<int16_t>(sample->data, sample->data + 201));
    sample->data = guarded.data();
    const int instrument = fixture.addInstrument(sample);
    fixture.addPattern(4);
    fixture.cell(0, 0, 0) = note(49, uint8_t(instrument));
    // Row 1 comes after the mixing loop below has turned the voice backward, so the offset meets a
    // voice moving backward.
    fixture.cell(0, 1, 0) = effect(EffectSampleOffset, 0x02);  // frame 512, past the loop end
    TrackerPlayer& player = fixture.start();
    fixture.ticks(1);
    Voice* voice = player.channels[0].voice;
    std::vector<float> out(2 * 64);
    while (voice->direction != VoiceBackward) mix_voices(player.voices, out.data(), 64, player.output.rampLength);

    fixture.ticks(1);
    // The offset cell has no note, so the channel keeps the same voice.
    EXPECT_EQ(player.channels[0].voice, voice);
    EXPECT_EQ(voice->position, 0u);
    EXPECT_EQ(voice->direction, VoiceForward);
    std::vector<float> after(2 * 2000, 0.0f);
    mix_voices(player.voices, after.data(), 2000, player.output.rampLength);
    // The first output frame is sample frame 0 scaled by the left gain, and the next 199 frames
    // only rise, so play ran forward from the start.
    EXPECT_EQ(after[0], float(1000.0 * voice->leftGain / 255.0));
    for (int i = 1; i < 200; ++i) EXPECT_GE(after[size_t(2 * i)], after[size_t(2 * i - 2)]) << "frame " << i;
}

}  // namespace

namespace {

TEST(Sequencer, ArbitraryCellsAndEnvelopesPlayWithoutFault) {
    // Every byte of every cell and of the envelope settings drawn at random:
    // what a damaged or hostile module can hold. The rows are played and
    // mixed, by the rules of images and by the standard rules with either
    // frequency table; reads stay inside the data and the output stays finite.
    const std::pair<PlayRules, FrequencyTable> rules[] = {
        {RulesCompact, FrequencyLinear}, {RulesStandard, FrequencyLinear}, {RulesStandard, FrequencyAmiga}};
    // Three rule sets, six seeds each, 3000 ticks per module.
    for (const auto& [playRules, table] : rules) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            ModuleFixture fixture(4, 3, 125);
            add_arbitrary_cells(fixture, seed);
            fixture.setRules(playRules, table);
            TrackerPlayer& player = fixture.start();
            std::vector<float> mix(2 * 256);
            for (int tick = 0; tick < 3000; ++tick) {
                fixture.ticks(1);
                // Cleared on every tick, so each finiteness check covers only that tick's mix.
                std::fill(mix.begin(), mix.end(), 0.0f);
                mix_voices(player.voices, mix.data(), 256, player.output.rampLength, player.gainUnit);
                for (float value : mix)
                    ASSERT_TRUE(std::isfinite(value)) << "rules " << playRules << " seed " << seed << " tick " << tick;
                // Random tempo bytes must still leave at least one frame per tick.
                ASSERT_GE(player.framesPerTick, 1);
            }
        }
    }
}

}  // namespace
