#include "EchoMachine.h"

#include <cmath>

namespace {

constexpr float framesPerTimeStep = 173.62f;  // time byte -> delay time, up to 44099.5 frames
constexpr double levelScale = 1.007874;       // dry and wet bytes: 254 -> 256
constexpr double gainDivisor = 256.0;
constexpr double inputOffset = 1.0;  // added to every input sample
constexpr int32_t freeMode = 0;
constexpr int32_t synchronisedMode = 1;

constexpr float initialDelay = 11025.0f;
constexpr float initialFeedbackByte = 128.0f;
constexpr float initialDryByte = 256.0f;
constexpr float initialWetByte = 128.0f;
constexpr int32_t initialSyncLength = 3;

}  // namespace

void EchoMachine::init(const uint8_t*, SongClock& clock) {
    clock_ = &clock;
    for (int32_t i = 0; i < lineLength; ++i) {
        leftLine[i] = 0.0f;
        rightLine[i] = 0.0f;
    }
    delayTime = initialDelay;
    feedbackByte = initialFeedbackByte;
    dryByte = initialDryByte;
    wetByte = initialWetByte;
    syncLength = initialSyncLength;
    timingMode = freeMode;
    setPositions(int64_t(initialDelay));
}

void EchoMachine::setPositions(int64_t delay) {
    const int64_t right = writeStart - delay / 2;
    const int64_t read = right - delay;
    leftWritePosition = writeStart;
    rightWritePosition = right < 0 ? 0 : int32_t(right);
    readPosition = read < 0 ? 0 : int32_t(read);
}

void EchoMachine::tick() {
    const uint8_t* bytes = globalParams;
    const bool timeChanged = bytes[Global::time] != 255;
    if (timeChanged) delayTime = float(bytes[Global::time] * double(framesPerTimeStep));
    if (bytes[Global::dry] != 255) dryByte = float(bytes[Global::dry] * levelScale);
    if (bytes[Global::feedback] != 255) feedbackByte = bytes[Global::feedback];
    if (bytes[Global::syncLength] != 255) syncLength = bytes[Global::syncLength];
    if (bytes[Global::mode] != 255) timingMode = bytes[Global::mode];
    if (bytes[Global::wet] != 255) wetByte = float(bytes[Global::wet] * levelScale);
    if (!timeChanged) return;
    if (timingMode == freeMode) {
        setPositions(int64_t(std::nearbyint(delayTime)));
    } else if (timingMode == synchronisedMode) {
        // samplesPerTick is 0 while the machines are created, so a delay set then stays 0.
        const int64_t delay = 2 * int64_t(syncLength) * clock_->samplesPerTick;
        delayTime = float(delay);
        setPositions(delay);
    }
}

template <bool HasInput>
void EchoMachine::render(float* buffer, int frames) {
    const double feedback = feedbackByte / gainDivisor;
    const double dry = dryByte / gainDivisor;
    const double wet = wetByte / gainDivisor;
    int32_t read = readPosition;
    int32_t leftWrite = leftWritePosition;
    int32_t rightWrite = rightWritePosition;
    for (int f = 0; f < frames; ++f) {
        const double inLeft = HasInput ? buffer[2 * f] + inputOffset : 0.0;
        const double inRight = HasInput ? buffer[2 * f + 1] + inputOffset : 0.0;
        leftLine[leftWrite] = float(inLeft + feedback * leftLine[read]);
        rightLine[rightWrite] = float(inRight + feedback * rightLine[read]);
        // Read after the writes: a zero delay returns the value just written.
        buffer[2 * f] = float(wet * leftLine[read] + dry * inLeft);
        buffer[2 * f + 1] = float(wet * rightLine[read] + dry * inRight);
        if (++read == lineLength) read = 0;
        if (++leftWrite == lineLength) leftWrite = 0;
        if (++rightWrite == lineLength) rightWrite = 0;
    }
    readPosition = read;
    leftWritePosition = leftWrite;
    rightWritePosition = rightWrite;
}

bool EchoMachine::work(float* buffer, int frames, bool hasInput) {
    if (hasInput) render<true>(buffer, frames);
    else render<false>(buffer, frames);
    return true;
}

static_assert(matchesTypeTable(EchoMachine::layout));
const MachineKind echoMachineKind{EchoMachine::layout.type, "EchoMachine", createMachineOf<EchoMachine>, 0,
                                  &EchoMachine::layout};
