#include "CraftedSongs.h"

#include <cmath>

#include "AllMachines.h"
#include "Machine.h"
#include "SongWriter.h"

namespace {

constexpr int toneType = 1;

class SineToneMachine : public Machine {
public:
    bool work(float* buffer, int frames, bool) override {
        for (int i = 0; i < frames; ++i, ++frame) {
            buffer[2 * i] = float(8000 * std::sin(frame * 0.0627));
            buffer[2 * i + 1] = float(6000 * std::sin(frame * 0.094 + 1));
        }
        return true;
    }
    int64_t frame = 0;
};

class ClickToneMachine : public Machine {
public:
    bool work(float* buffer, int frames, bool) override {
        if (position >= clickToneFrames) return false;
        for (int f = 0; f < frames; ++f, ++position) {
            const double t = position / 44100.0;
            const float click = position % 4096 == 0 ? 12000.0f : 0.0f;
            buffer[2 * f] = float(8000.0 * std::sin(2 * M_PI * 440.0 * t)) + click;
            buffer[2 * f + 1] = float(8000.0 * std::sin(2 * M_PI * 660.0 * t)) - click;
        }
        return true;
    }
    int position = 0;
};

const MachineKind sineToneKind{toneType, "SineToneMachine", createMachineOf<SineToneMachine>, 0};
const MachineKind clickToneKind{toneType, "ClickToneMachine", createMachineOf<ClickToneMachine>, 8};

// Every machine class of the engine plus one more kind.
struct MachinesWith {
    explicit MachinesWith(const MachineKind& extra) : kinds(allMachines.kinds, allMachines.kinds + allMachines.count) {
        kinds.push_back(&extra);
        factory = MachineFactory{kinds.data(), int(kinds.size())};
    }
    std::vector<const MachineKind*> kinds;
    MachineFactory factory{};
};

}  // namespace

const MachineFactory& machinesWithSineTone() {
    static const MachinesWith machines(sineToneKind);
    return machines.factory;
}

const MachineFactory& machinesWithClickTone() {
    static const MachinesWith machines(clickToneKind);
    return machines.factory;
}

const std::vector<EffectCase>& delayAndToneEffects() {
    static const std::vector<EffectCase> effects = {
        {9, {100, 140, 200, 160, 0, 3}, {40, 255, 255, 255, 255, 255}},
        {10, {100, 200, 120, 150, 64, 150, 127, 200}, {255, 255, 254, 255, 0, 255, 255, 255}},
        {14, {127, 100, 100, 64, 128}, {200, 255, 255, 255, 60}},
        {16, {200, 127, 60, 30, 150}, {0, 255, 254, 255, 255}},
        {22, {70, 180, 170, 5, 2, 150, 20, 20, 64}, {100, 255, 255, 3, 4, 255, 255, 255, 255}},
    };
    return effects;
}

std::vector<uint8_t> delayAndToneEffectSong(const EffectCase& effect, bool withTone) {
    SongWriter song(120, 4);
    const int fx = song.addMachine(effect.type, 0, effect.initial);
    if (withTone) {
        const int tone = song.addMachine(toneType);
        song.connect(tone, fx, 0.5f);
    }
    song.connectMaster(fx, 1.0f, 1.0f);
    const int pattern = song.addPattern(fx, {{effect.change, {}}});
    song.play(song.addTrack(fx), 4, pattern);
    song.setEnd(16);
    return song.build();
}

const std::vector<EffectCase>& dynamicsEffects() {
    static const std::vector<EffectCase> effects = {
        {11, {10, 120, 200, 150, 255}, {255, 255, 60, 255, 0}},
        {15, {100, 120}, {254, 40}},
        {17, {100, 5, 10, 60, 6}, {90, 255, 255, 255, 255}},
        {18, {0, 60, 80, 110, 8, 10, 5, 40, 4, 1}, {2, 255, 255, 255, 255, 255, 0, 0, 255, 0}},
        {18, {1, 90, 30, 100, 20, 0, 1, 255, 0, 1}, {4, 255, 255, 255, 255, 255, 0, 0, 255, 255}},
    };
    return effects;
}

std::vector<uint8_t> dynamicsEffectSongWithTone(const EffectCase& effect) {
    SongWriter w(120, 8);
    const int tone = w.addMachine(toneType);
    if (effect.type == 0) {
        w.connectMaster(tone, 1.0f, 1.0f);
    } else {
        const int fx = w.addMachine(effect.type, 0, effect.initial);
        w.connect(tone, fx, 0.8f);
        w.connectMaster(fx, 1.0f, 1.0f);
        w.addPattern(fx, {{effect.change, {}}, {{}, {}}});
        w.play(w.addTrack(fx), 3, 0);
    }
    w.setEnd(8);
    return w.build();
}

std::vector<uint8_t> dynamicsEffectSong(const EffectCase& effect) {
    SongWriter w(120, 8);
    const int fx = w.addMachine(effect.type, 0, effect.initial);
    w.connectMaster(fx, 1.0f, 1.0f);
    w.addPattern(fx, {{effect.change, {}}});
    w.play(w.addTrack(fx), 2, 0);
    w.setEnd(6);
    return w.build();
}

namespace {

// A poly synth patch: saw and square with unison, an LFO on the cutoff.
std::vector<uint8_t> chordPatch() {
    return {1, 20, 0,  2, 0,  0,  76, 66, 0, 0,  8,  10, 60, 60, 40, 80, 40, 0, 0, 60, 0, 0, 0, 0, 64, 0,
            0, 70, 40, 5, 60, 50, 40, 80, 5, 10, 50, 90, 40, 0,  40, 0,  60, 7, 0, 0,  0, 0, 0, 3, 30};
}

}  // namespace

std::vector<uint8_t> chordSong() {
    SongWriter w(125, 4);
    const int synth = w.addMachine(2, 2, chordPatch(), {0, 255, 0, 255});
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

namespace {

std::vector<uint8_t> percussionSong(int type, int tracks, std::vector<uint8_t> globals, std::vector<uint8_t> note,
                                    std::vector<uint8_t> rest) {
    SongWriter writer(120, 8);
    const int machine = writer.addMachine(type, tracks, std::move(globals), rest);
    writer.connectMaster(machine, 0.7f, 0.7f);
    std::vector<SongWriter::Row> rows;
    for (int row = 0; row < 16; ++row) rows.push_back({{}, row % 4 == 0 ? note : rest});
    const int pattern = writer.addPattern(machine, rows);
    const int track = writer.addTrack(machine);
    writer.play(track, 0, pattern);
    writer.play(track, 16, pattern);
    writer.addTrack(0);
    writer.setEnd(32);
    return writer.build();
}

}  // namespace

std::vector<PercussionSong> percussionSongs() {
    return {
        {"square bank", 4, percussionSong(4, 2, {7, 90, 60, 40, 200, 120}, {69, 200, 57, 150}, {0, 255, 0, 255}), true},
        {"sine drop", 5, percussionSong(5, 1, {60, 80, 200, 180, 100, 120, 200, 40, 200}, {69, 220}, {0, 255}), true},
        {"pitch-sweep drum", 6,
         percussionSong(6, 2, {120, 30, 60, 254, 0, 100, 220, 0, 1, 0, 10, 40, 30, 130, 20, 100}, {48, 0, 55, 0},
                        {0, 0, 0, 0}),
         false},
        {"noise burst", 7, percussionSong(7, 1, {40, 3}, {200}, {255}), true},
    };
}

std::vector<uint8_t> smallSong() {
    SongWriter w(139, 4, 0.8147769f);
    const int synth = w.addMachine(2, 3);
    const int reverb = w.addMachine(14);
    w.connect(synth, reverb, 0.5f);
    w.connectMaster(reverb, 1.0f, 0.25f);
    std::vector<uint8_t> row(51, 255);
    row[7] = 3;
    w.addPattern(synth, {{row, {60, 100, 0, 0, 255, 255}}, {{}, {}}});
    const int t = w.addTrack(synth);
    w.play(t, 0, 0);
    w.addTrack(0);
    w.setEnd(16, 2816, 0);
    return w.build();
}

std::vector<uint8_t> tempoSong() {
    SongWriter w(120, 8);
    // LFO 1 in 2 ticks (while the machines are created: still), LFO 2 a
    // square in 1 tick on the amplitude.
    std::vector<uint8_t> patch = chordPatch();
    patch[40] = 123;
    patch[44] = 2;
    patch[45] = 122;
    patch[47] = 40;
    patch[48] = 10;
    const int synth = w.addMachine(2, 2, patch, {0, 255, 0, 255});
    const int gate = w.addMachine(15, 0, {100, 120});
    const int echo = w.addMachine(9, 0, {100, 140, 200, 160, 1, 3});
    const int burst = w.addMachine(7, 1, {40, 3}, {255});
    w.connect(synth, gate, 0.9f);
    w.connect(gate, echo, 1.0f);
    w.connect(burst, echo, 0.5f);
    w.connectMaster(echo, 0.8f, 0.7f);
    w.connectMaster(synth, 0.3f, 0.4f);

    std::vector<SongWriter::Row> notes(32, SongWriter::Row{{}, {0, 255, 0, 255}});
    notes[0].track = {0x41, 100, 0x45, 90};
    std::vector<uint8_t> lfoRates(51, 255);
    lfoRates[40] = 121;
    lfoRates[45] = 126;
    notes[6].global = lfoRates;
    notes[12].track = {0x48, 255, 0x3C, 80};
    notes[24].track = {255, 255, 255, 255};
    const int synthTrack = w.addTrack(synth);
    w.play(synthTrack, 0, w.addPattern(synth, notes));
    w.play(synthTrack, 32, 0);

    w.play(w.addTrack(echo), 5, w.addPattern(echo, {{{60, 255, 255, 255, 255, 2}, {}}}));
    std::vector<SongWriter::Row> hits;
    for (int row = 0; row < 8; ++row) hits.push_back({{}, {uint8_t(row % 2 == 0 ? 200 : 255)}});
    const int burstTrack = w.addTrack(burst);
    const int burstPattern = w.addPattern(burst, hits);
    w.play(burstTrack, 0, burstPattern);
    w.addEvent(burstTrack, 20, 0);
    w.play(burstTrack, 28, burstPattern);

    std::vector<SongWriter::Row> tempoRows(12);
    tempoRows[0].global = {0, 0, 90, 0, 6};
    tempoRows[11].global = {0, 0, 255, 255, 4};
    w.play(w.addTrack(0), 10, w.addPattern(0, tempoRows));
    w.setEnd(56);
    return w.build();
}
