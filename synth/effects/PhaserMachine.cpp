#include "PhaserMachine.h"

#include <cmath>

namespace {
// The oscillator's period: slightly longer than 2 pi.
constexpr double oscillatorPeriod = 6.2864;
// Byte scales (single precision, as applied).
constexpr float sweepEndPerStep = 0.00073115644f;
constexpr float ratePerStep = 0.003935547f;                        // also the mix per step of the rate byte
constexpr double radiansPerFramePerRate = 0.00014254875283446712;  // 6.2864 / 44100
constexpr float feedbackPerStep = 0.003936996f;
// Defaults.
constexpr double defaultSweepLow = 0.01995464786887169;     // 880 / 44100
constexpr double defaultSweepHigh = 0.07256235927343369;    // 3200 / 44100
constexpr double defaultIncrement = 7.127437856979668e-05;  // half a sweep per second
constexpr double defaultFeedback = 0.7;
}  // namespace

void PhaserMachine::init(const uint8_t*, SongClock&) {
    phase = 0;
    mix = 1.0f;
    sweepLow = float(defaultSweepLow);
    sweepHigh = float(defaultSweepHigh);
    increment = float(defaultIncrement);
    feedback = float(defaultFeedback);
    for (float& state : stageStates) state = 0;
}

void PhaserMachine::tick() {
    const uint8_t* p = globalParams;
    if (p[Global::low] != 255) sweepLow = float(p[Global::low] * double(sweepEndPerStep));
    if (p[Global::high] != 255) sweepHigh = float(p[Global::high] * double(sweepEndPerStep));
    if (p[Global::rate] != 255) increment = float(p[Global::rate] * double(ratePerStep) * radiansPerFramePerRate);
    if (p[Global::feedback] != 255) feedback = float(p[Global::feedback] * double(feedbackPerStep));
    // The mix byte only says whether to set the mix; the value comes from the
    // rate byte as it stands in this row, 255 included.
    if (p[Global::mix] != 255) mix = float(p[Global::rate] * double(ratePerStep));
}

bool PhaserMachine::work(float* buffer, int frames, bool hasInput) {
    if (!hasInput) return false;
    while (phase >= oscillatorPeriod) phase = float(phase - oscillatorPeriod);
    const double range = double(sweepHigh) - sweepLow;
    for (int i = 0; i < frames; ++i) {
        const double c = ((std::sin(double(phase)) + 1) * 0.5) * range + sweepLow;
        phase = float(double(phase) + increment);
        stageCoefficient = float((1 - c) / (1 + c));
        const double a = stageCoefficient;
        double x = double(feedback) * lastOutput + buffer[2 * i];
        for (float& state : stageStates) {
            const double y = state - a * x;
            state = float(x + a * y);
            x = y;
        }
        lastOutput = float(x);
        buffer[2 * i] = float(buffer[2 * i] + double(mix) * x);
        buffer[2 * i + 1] = float(buffer[2 * i + 1] + double(mix) * x);
    }
    return true;
}

static_assert(matchesTypeTable(PhaserMachine::layout));
const MachineKind phaserMachineKind{PhaserMachine::layout.type, "PhaserMachine", createMachineOf<PhaserMachine>, 0,
                                    &PhaserMachine::layout};
