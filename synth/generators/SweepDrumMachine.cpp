#include "SweepDrumMachine.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double twoPiSingle = 6.2831854820251465;  // 2 pi in single precision
constexpr int sampleRate = 44100;
constexpr double percentOfFullLevel = 327.67;  // 32767 / 100
constexpr double inverse32767 = 3.051850947599719e-05;

// Byte scales (single-precision values of 520/254, 380/254, 290/254,
// 32767/254, 490/254 and 5780/254) applied in double.
constexpr double startFrequencyScale = 2.047244071960449;
constexpr double endFrequencyScale = 1.496062994003296;
constexpr double sweepTimeScale = 1.1417323350906372;
constexpr double levelScale = 129.00393676757812;
constexpr double noteLengthScale = 1.9291338920593262;
constexpr double clickFrequencyScale = 22.755905151367188;

int32_t scaled(int v, double scale, double offset) { return int32_t(std::lrint(v * scale + offset)); }

// A level change spread over `frames` frames. The envelope never uses a slope
// whose span is empty (its breakpoints coincide), so 0 stands in for it.
float perFrame(double amount, int frames) { return frames != 0 ? float(amount / frames) : 0.0f; }

}  // namespace

void SweepDrumMachine::init(const uint8_t* data, SongClock&) {
    (void)data;
    std::fill(raw, raw + globalByteCount, 0);
}

void SweepDrumMachine::tick() {
    bool stored = false;
    for (int b = 0; b < globalByteCount; ++b) {
        const int v = globalParams[b];
        if (v == 255) continue;
        stored = true;
        switch (b) {
        case Global::startFrequency: raw[b] = scaled(v, startFrequencyScale, 80); break;
        case Global::endFrequency: raw[b] = scaled(v, endFrequencyScale, 20); break;
        case Global::sweepTime: raw[b] = scaled(v, sweepTimeScale, 10); break;
        case Global::startLevel:
        case Global::endLevel:
        case Global::volume: raw[b] = scaled(v, levelScale, 0); break;
        case Global::length: raw[b] = scaled(v, noteLengthScale, 10); break;
        case Global::click: raw[b] = v - 100; break;
        case Global::clickFrequency: raw[b] = scaled(v, clickFrequencyScale, 220); break;
        default: raw[b] = v; break;
        }
    }
    if (stored) deriveSettings();

    const int tracks = std::min<int>(trackCount, voiceCount);
    const bool fixedPitch = raw[Global::mode] == 0;
    for (int i = 0; i < tracks; ++i) {
        const int note = trackParams[2 * i + Track::note];
        if (note == 0) continue;
        if (note == 255) {
            voices[i].beginFade();
        } else {
            settings.sampleRate = sampleRate;
            voices[i].startNote(fixedPitch ? 0 : note - 48, settings);
        }
    }
}

void SweepDrumMachine::deriveSettings() {
    const int startHz = raw[Global::startFrequency];
    const int endHz = raw[Global::endFrequency];
    const int sweepMs = raw[Global::sweepTime];
    const int rampStart = raw[Global::startLevel];
    const int rampEnd = raw[Global::endLevel];
    const int noteLength = raw[Global::length] * sampleRate / 1000;
    const int attack = raw[Global::attack];
    const int decay = raw[Global::decayEnd];
    const int sustain = raw[Global::sustain];
    const int balance = raw[Global::click];

    SweepDrumSettings& s = settings;
    s.noteLength = noteLength;
    s.volume = float(raw[Global::volume] * inverse32767);
    s.sweepCurve = raw[Global::curve];
    s.clickFrequency = raw[Global::clickFrequency];

    s.startRate = float(startHz * twoPiSingle / sampleRate);
    s.sweepLength = float((sweepMs * sampleRate) * 0.001);
    s.sweepDelta = float((endHz - startHz) * twoPiSingle / (sampleRate * double(s.sweepLength)));

    // Click balance: above 0 the tone gives way to the click, below 0 the click fades out.
    if (balance > 0) {
        s.clickLevel = 32767.0f;
        s.toneScale = 100 - balance;
    } else {
        s.toneScale = 100;
        s.clickLevel = float((balance + 100) * percentOfFullLevel);
    }
    const double full = s.toneScale * percentOfFullLevel;

    if (raw[Global::mode] == 0) {
        // A straight line from the start to the end level over the note.
        s.attackEnd = 0;
        s.attackSlope = 0.0f;
        s.startLevel = float(rampStart * s.toneScale * 0.01);
        s.decayEnd = noteLength;
        s.decaySlope = float((rampStart - rampEnd) * s.toneScale / (noteLength * 100.0));
    } else {
        // Attack to full, decay to the sustain level, release to 0 at the note's end.
        if (attack != 0) {
            s.attackEnd = noteLength * attack / 100;
            s.startLevel = 0.0f;
            s.attackSlope = perFrame(full, s.attackEnd);
        } else {
            s.attackEnd = 0;
            s.attackSlope = 0.0f;
            s.startLevel = float(full);
        }
        s.decayEnd = attack > decay ? s.attackEnd + 1 : noteLength * decay / 100;
        s.decaySlope = perFrame((percentOfFullLevel - 3.2767 * sustain) * s.toneScale, s.decayEnd - s.attackEnd);
        s.releaseSlope = perFrame(sustain * s.toneScale * 3.2767, noteLength - s.decayEnd);
    }

    s.clickLength = raw[Global::clickLength] * sampleRate / 10000;
    s.clickSlope = perFrame(s.clickLevel, s.clickLength);
}

bool SweepDrumMachine::work(float* buffer, int frames, bool hasInput) {
    (void)hasInput;
    std::fill(buffer, buffer + 2 * frames, 0.0f);
    const int tracks = std::min<int>(trackCount, voiceCount);
    for (int i = 0; i < tracks; ++i)
        if (voices[i].state != SweepDrumVoice::idle) voices[i].render(buffer, frames);
    return true;
}

static_assert(matchesTypeTable(SweepDrumMachine::layout));
const MachineKind sweepDrumMachineKind{SweepDrumMachine::layout.type, "SweepDrumMachine",
                                       createMachineOf<SweepDrumMachine>, 24, &SweepDrumMachine::layout};
