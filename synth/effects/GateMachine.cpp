#include "GateMachine.h"

#include <cmath>

namespace {
// Byte scales (single precision, as applied).
constexpr float rampPerStep = 32.248032f;        // ramp rate 1 ... 8192
constexpr float framesPerStep = 8.059055f;       // open length 1 ... 2048 frames
constexpr double gainPerRamp = 0.0001220703125;  // 1 / 8192
}  // namespace

void GateMachine::init(const uint8_t*, SongClock& clock) {
    clock_ = &clock;
    counter = 0;
    gain = 0;
    target = 0;
}

void GateMachine::tick() {
    const uint8_t* p = globalParams;
    if (p[Global::open] != 255) openLength = float(p[Global::open] * double(framesPerStep) + 1);
    if (p[Global::ramp] != 255) rampRate = float(p[Global::ramp] * double(rampPerStep) + 1);
}

bool GateMachine::work(float* buffer, int frames, bool) {
    const double step = rampRate * gainPerRamp;
    const long openFrames = std::lrint(openLength);
    const int32_t cycleEnd = clock_->samplesPerTick;
    for (int i = 0; i < frames; ++i) {
        target = counter < openFrames ? 1.0f : 0.0f;
        if (++counter > cycleEnd) counter = 0;
        if (gain < target) gain = float(std::fmin(gain + step, double(target)));
        if (gain > target) gain = float(std::fmax(gain - step, double(target)));
        buffer[2 * i] = buffer[2 * i] * gain;
        buffer[2 * i + 1] = buffer[2 * i + 1] * gain;
    }
    return true;
}

static_assert(matchesTypeTable(GateMachine::layout));
const MachineKind gateMachineKind{GateMachine::layout.type, "GateMachine", createMachineOf<GateMachine>, 0,
                                  &GateMachine::layout};
