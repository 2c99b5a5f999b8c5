#include "ChorusMachine.h"

#include <bit>
#include <cmath>

#include "Rounding.h"

namespace {

constexpr int32_t baseDelayRange = 1024;  // base delay byte 254 -> 1024 frames
constexpr int32_t rateRange = 32768;      // rate byte 254 -> rate value 32768
constexpr int32_t byteRange = 254;
constexpr float byteToUnit = 0.003937008f;  // 1/254
constexpr float radiansPerRateStep = 3.0e-9f;
constexpr float radiansPerPhaseStep = 0.012271846f;  // pi/256
constexpr int feedbackZero = 100;                    // feedback byte of gain 0
constexpr float percent = 0.01f;
constexpr int levelSpan = 512;  // level bytes: -256 ... 256 in 256ths
constexpr int levelOffset = 256;
constexpr double levelDivisor = 256.0;
constexpr float twoPi = 6.2831855f;

int32_t level(uint8_t v) { return int32_t(std::nearbyint(v * levelSpan * double(byteToUnit) - levelOffset)); }

// A stored value whose exponent bits are all zero (zero or denormal) reads as 0.
float withoutDenormal(float value) { return (std::bit_cast<uint32_t>(value) & 0x7f800000u) != 0 ? value : 0.0f; }

}  // namespace

int32_t ChorusMachine::readIndex(float depth, double sine, int32_t baseDelay, int32_t writePosition) {
    const int32_t index = int32_t(roundToInt64(depth * sine)) - baseDelay + writePosition - (sine < 0.0 ? 1 : 0);
    // For every index the settings can give (-2048 ... 2047) the mask is the same
    // as adding 2048 to a negative index; it also keeps any other inside the line.
    return index & (lineLength - 1);
}

void ChorusMachine::init(const uint8_t*, SongClock&) {
    writePosition = 0;
    phase = 0.0;
    for (int32_t i = 0; i < lineLength; ++i) leftLine[i] = rightLine[i] = 0.0f;
}

void ChorusMachine::tick() {
    const uint8_t* bytes = globalParams;
    if (bytes[Global::delay] != 255) {
        baseDelay = bytes[Global::delay] * baseDelayRange / byteRange;
        depth = float((baseDelay - 1) * depthByte * double(byteToUnit));
    }
    if (bytes[Global::depth] != 255) {
        depthByte = bytes[Global::depth];
        depth = float((baseDelay - 1) * depthByte * double(byteToUnit));
    }
    if (bytes[Global::rate] != 255) {
        rateValue = bytes[Global::rate] * rateRange / byteRange;
        increment = rateValue * double(radiansPerRateStep);
    }
    if (bytes[Global::feedbackLeft] != 255) leftFeedback = bytes[Global::feedbackLeft] - feedbackZero;
    if (bytes[Global::phase] != 255) {
        phaseByte = bytes[Global::phase];
        rightPhaseOffset = float(phaseByte * double(radiansPerPhaseStep));
    }
    if (bytes[Global::feedbackRight] != 255) rightFeedback = bytes[Global::feedbackRight] - feedbackZero;
    if (bytes[Global::wet] != 255) wetLevel = level(bytes[Global::wet]);
    if (bytes[Global::dry] != 255) dryLevel = level(bytes[Global::dry]);
}

bool ChorusMachine::work(float* buffer, int frames, bool hasInput) {
    if (!hasInput) return false;
    const double feedbackLeft = leftFeedback * double(percent);
    const double feedbackRight = rightFeedback * double(percent);
    const double dry = dryLevel / levelDivisor;
    const double wet = wetLevel / levelDivisor;
    const double twiceCosine = 2.0 * std::cos(increment);
    // The oscillator runs as the recurrence y = 2 cos(w) y1 - y2, seeded from the
    // phase at the start of every block.
    const double rightPhase = phase + rightPhaseOffset;
    double left1 = std::sin(phase - increment);
    double left2 = std::sin(phase - 2.0 * increment);
    double right1 = std::sin(rightPhase - increment);
    double right2 = std::sin(rightPhase - 2.0 * increment);
    int32_t write = writePosition;
    double oscillatorPhase = phase;
    for (int f = 0; f < frames; ++f) {
        const double sineLeft = twiceCosine * left1 - left2;
        left2 = left1;
        left1 = sineLeft;
        const double sineRight = twiceCosine * right1 - right2;
        right2 = right1;
        right1 = sineRight;

        const float delayedLeft = withoutDenormal(leftLine[readIndex(depth, sineLeft, baseDelay, write)]);
        const float inLeft = buffer[2 * f];
        leftLine[write] = float(inLeft + feedbackLeft * delayedLeft);
        buffer[2 * f] = float(inLeft * dry + delayedLeft * wet);

        const float delayedRight = withoutDenormal(rightLine[readIndex(depth, sineRight, baseDelay, write)]);
        const float inRight = buffer[2 * f + 1];
        rightLine[write] = float(inRight + feedbackRight * delayedRight);
        buffer[2 * f + 1] = float(inRight * dry + delayedRight * wet);

        oscillatorPhase += increment;
        if (oscillatorPhase >= double(twoPi)) oscillatorPhase -= double(twoPi);
        write = (write + 1) & (lineLength - 1);
    }
    writePosition = write;
    phase = oscillatorPhase;
    return true;
}

static_assert(matchesTypeTable(ChorusMachine::layout));
const MachineKind chorusMachineKind{ChorusMachine::layout.type, "ChorusMachine", createMachineOf<ChorusMachine>, 0,
                                    &ChorusMachine::layout};
