#include "FilterCompressorMachine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Byte scales.
constexpr float stepPerByte = 0.007874016f;  // cutoff and resonance: 1 / 127
constexpr double halfDecibelPerStep = 0.5;
constexpr double decadesPerDecibel = 0.05;
constexpr double ratioPerStep = 0.1;
constexpr double kneePerStep = 0.1;
constexpr double framesPerStep = 4.41;  // attack and release: 0.1 ms per step
// The detector's level scale: 1 / 32768, one channel at full scale = 1.0.
constexpr double levelScale = 3.0517578125e-05;
// The lowest envelope the compressor divides by.
constexpr double envelopeFloor = 1e-6;

// 1 - e^(-3 / frames of v * 0.1 ms).
double timeCoefficient(int v) { return 1 - std::exp(-3 / (v * framesPerStep)); }

// Nearest table step of a 0 ... 2 setting, held within the table.
int tableStep(float setting) { return std::clamp(int(std::lrint(setting * 127.0)), 0, 127); }

// One channel of the transposed direct form II biquad.
inline float filterSample(const FilterCoefficientTable::Entry& e, float* state, float in) {
    const double x = in;
    const double y = e.b0 * x + state[0];
    state[0] = float(e.b1 * x + e.a1 * y + state[1]);
    state[1] = float(e.b2 * x + e.a2 * y);
    return float(y);
}
}  // namespace

FilterCompressorMachine::FilterCompressorMachine() {
    table = &FilterCoefficientTable::shared();
    currentModeTable = table->mode(0);
    leftState[0] = leftState[1] = 0;
    rightState[0] = rightState[1] = 0;
}

void FilterCompressorMachine::init(const uint8_t*, SongClock&) { envelope = 1.0; }

void FilterCompressorMachine::selectFilterMode(int m) {
    if (m == filterMode) return;
    if (m < FilterCoefficientTable::modes) currentModeTable = table->mode(m);
    filterMode = m;
    leftState[0] = leftState[1] = 0;
    rightState[0] = rightState[1] = 0;
}

void FilterCompressorMachine::tick() {
    const uint8_t* p = globalParams;
    if (p[Global::filterMode] != 255) selectFilterMode(p[Global::filterMode]);
    if (p[Global::cutoff] != 255) cutoff = float(p[Global::cutoff] * double(stepPerByte));
    if (p[Global::resonance] != 255) resonance = float(p[Global::resonance] * double(stepPerByte));
    if (p[Global::threshold] != 255) {
        threshold = std::pow(10.0, (p[Global::threshold] - 128) * halfDecibelPerStep * decadesPerDecibel);
        inverseThreshold = 1 / threshold;
    }
    if (p[Global::ratio] != 255) ratio = 1 / (p[Global::ratio] * ratioPerStep + 1);
    if (p[Global::knee] != 255) {
        knee = p[Global::knee] * kneePerStep;
        kneeFloor = std::exp(-knee);
    }
    // Attack and release: 0 keeps the coefficient, every other byte sets it.
    if (p[Global::attack] != 0) attack = timeCoefficient(p[Global::attack]);
    if (p[Global::release] != 0) release = timeCoefficient(p[Global::release]);
    if (p[Global::gain] != 255) outputGain = float(std::pow(10.0, p[Global::gain] * decadesPerDecibel));
    kneeA = (ratio - 1) / (knee * 4);
    kneeB = (ratio + 1) * 0.5;
    kneeC = (knee * ratio - knee) * 0.25;
    if (p[Global::dynamics] != 255) dynamicsMode = p[Global::dynamics];
}

void FilterCompressorMachine::filterScratch(int frames) {
    const FilterCoefficientTable::Entry& e =
        currentModeTable[tableStep(cutoff) * FilterCoefficientTable::steps + tableStep(resonance)];
    for (int i = 0; i < frames; ++i) {
        scratch[2 * i] = filterSample(e, leftState, scratch[2 * i]);
        scratch[2 * i + 1] = filterSample(e, rightState, scratch[2 * i + 1]);
    }
}

template <int Mode, bool SoftKnee>
void FilterCompressorMachine::applyDynamics(float* buffer, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float filteredLeft = scratch[2 * i];
        const float filteredRight = scratch[2 * i + 1];
        const double level = std::max(std::fabs(double(filteredLeft)), std::fabs(double(filteredRight))) * levelScale;
        envelope += (level - envelope) * (level > envelope ? attack : release);
        if constexpr (Mode == 0) {
            buffer[2 * i] = filteredLeft;
            buffer[2 * i + 1] = filteredRight;
        } else if constexpr (Mode == 1) {
            double gain;
            if (envelope < envelopeFloor) {
                envelope = envelopeFloor;
                gain = outputGain;
            } else if (envelope < threshold * kneeFloor) {
                gain = outputGain;
            } else {
                const double lambda = std::log(envelope * inverseThreshold);
                double y;
                if constexpr (SoftKnee) y = lambda >= knee ? lambda * ratio : (kneeA * lambda + kneeB) * lambda + kneeC;
                else
                    // Without a knee a level a rounding step below the threshold
                    // keeps the gain G rather than reaching the (infinite) knee curve.
                    y = lambda >= 0 ? lambda * ratio : lambda;
                gain = std::exp(y) * threshold * outputGain / envelope;
            }
            buffer[2 * i] = float(buffer[2 * i] * gain);
            buffer[2 * i + 1] = float(buffer[2 * i + 1] * gain);
        }
    }
}

void FilterCompressorMachine::processBlock(float* buffer, int frames) {
    std::memcpy(scratch, buffer, sizeof(float) * 2 * size_t(frames));
    if (filterMode < FilterCoefficientTable::modes) filterScratch(frames);
    switch (dynamicsMode) {
    case 0: applyDynamics<0, false>(buffer, frames); break;
    case 1:
        if (knee > 0) applyDynamics<1, true>(buffer, frames);
        else applyDynamics<1, false>(buffer, frames);
        break;
    default: applyDynamics<2, false>(buffer, frames); break;
    }
}

bool FilterCompressorMachine::work(float* buffer, int frames, bool hasInput) {
    if (!hasInput) {
        envelope *= std::pow(release, frames);
        return false;
    }
    // The engine passes at most one block; longer calls are taken a block at a
    // time, which gives the same result since the settings hold for the call.
    for (int done = 0; done < frames; done += blockFrames)
        processBlock(buffer + 2 * done, std::min(blockFrames, frames - done));
    return true;
}

static_assert(matchesTypeTable(FilterCompressorMachine::layout));
const MachineKind filterCompressorMachineKind{FilterCompressorMachine::layout.type, "FilterCompressorMachine",
                                              createMachineOf<FilterCompressorMachine>, 0,
                                              &FilterCompressorMachine::layout};
