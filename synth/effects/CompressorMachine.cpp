#include "CompressorMachine.h"

#include <cmath>

namespace {
// Byte scales (single precision, as applied).
constexpr float halfDecibelPerStep = 0.5f;
constexpr float decadesPerDecibel = 0.05f;
constexpr float ratioPerStep = 0.5f;
constexpr float millisecondsPerStep = 62.98819f;
constexpr float framesPerMillisecond = 44.1f;
// The follower's level scale: 1 / 65536, both channels at full scale = 1.0.
constexpr double levelScale = 1.52587890625e-05;
// Below this envelope only the output gain applies.
constexpr float envelopeFloor = 0.0001f;

// 3 / (frames of a time of v * 62.98819 + 1 ms): the per-frame coefficient.
float timeCoefficient(int v) {
    return float(3 / ((v * double(millisecondsPerStep) + 1) * double(framesPerMillisecond)));
}
}  // namespace

void CompressorMachine::init(const uint8_t*, SongClock&) { envelope = 1.0f; }

void CompressorMachine::tick() {
    const uint8_t* p = globalParams;
    if (p[Global::threshold] != 255)
        threshold = float(
            std::pow(10.0, (p[Global::threshold] - 128) * double(halfDecibelPerStep) * double(decadesPerDecibel)));
    if (p[Global::ratio] != 255) ratioFactor = float(1 / ((p[Global::ratio] - 1) * double(ratioPerStep) + 1));
    if (p[Global::attack] != 255) attack = timeCoefficient(p[Global::attack]);
    if (p[Global::release] != 255) release = timeCoefficient(p[Global::release]);
    if (p[Global::gain] != 255) outputGain = float(std::pow(10.0, p[Global::gain] * double(decadesPerDecibel)));
}

bool CompressorMachine::work(float* buffer, int frames, bool hasInput) {
    if (!hasInput) {
        envelope = float(envelope * std::pow(double(release), frames));
        return false;
    }
    for (int i = 0; i < frames; ++i) {
        float& left = buffer[2 * i];
        float& right = buffer[2 * i + 1];
        const double level = (std::fabs(double(left)) + std::fabs(double(right))) * levelScale;
        const double coefficient = level > envelope ? attack : release;
        envelope = float(envelope + (level - envelope) * coefficient);
        double gain;
        if (envelope < envelopeFloor) {
            envelope = envelopeFloor;
            gain = outputGain;
        } else {
            const double g =
                envelope > threshold ? (double(envelope) - threshold) * ratioFactor + threshold : double(envelope);
            gain = double(outputGain) / envelope * g;
        }
        left = float(left * gain);
        right = float(right * gain);
    }
    return true;
}

static_assert(matchesTypeTable(CompressorMachine::layout));
const MachineKind compressorMachineKind{CompressorMachine::layout.type, "CompressorMachine",
                                        createMachineOf<CompressorMachine>, 0, &CompressorMachine::layout};
