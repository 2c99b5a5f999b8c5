/*
 * Renders a triggered percussive noise sound. tick() takes the filter coefficient and tail length
 * from the global bytes, where 255 keeps the old value, and restarts the sound on the first
 * track's trigger byte. work() advances `position` once per frame and steps the shift register,
 * which feeds a held excitation value. It shapes that value by a burst-then-tail envelope and runs
 * it through a state-variable filter. The scaled high-pass output goes to both channels.
 */
#include "NoiseBurstMachine.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double filterFScale = 0.0078125;
constexpr int32_t tailFramesPerStep = 2048;
constexpr double tailFloor = 3.051757735406113e-9;  // the tail's amplitude factor over its length
constexpr float velocityScale = 0.003937008f;       // 1 / 254
constexpr double burstAmplitude = 2.0;
constexpr double burstDecay = 0.995;
constexpr double tailAmplitude = 0.5;
constexpr double damping = 0.75;
constexpr double excitationScale = 0.0078125;
constexpr double outputScale = 32768.0;

}  // namespace

void NoiseBurstMachine::init(const uint8_t* data, SongClock&) {
    (void)data;
    generatorState = 0x12345678;
    position = startPosition;
    amplitude = 0.0;
    excitation = 0.0;
    low = 0.0;
    high = 0.0;
    band = 0.0;
}

void NoiseBurstMachine::tick() {
    const int frequencyByte = globalParams[Global::frequency];
    // Byte 64 gives f = 0.5; bytes 95 and above all give largestStableF.
    if (frequencyByte != 255) f = std::min(frequencyByte * filterFScale, largestStableF);
    const int tailByte = globalParams[Global::tail];
    if (tailByte != 255) {
        // Byte 1 gives 2048 frames, so decay = tailFloor^(1/2048) and the tail's amplitude falls
        // by tailFloor over those frames.
        const int32_t tailFrames = tailByte * tailFramesPerStep;
        // A tail of 0 frames: 1 / 0 is infinite and the factor 0, only the bursts sound.
        decay = tailFrames != 0 ? std::pow(tailFloor, 1.0 / tailFrames) : 0.0;
        // Byte 1 gives endPosition = 2048 + 1638 = 3686.
        endPosition = tailFrames + burstsEnd;
    }
    if (trackCount != 0 && trackParams[Track::trigger] != 255) {
        position = 0;
        // Byte 254 gives a level of about 1.0, and byte 127 gives about 0.5.
        level = float(trackParams[Track::trigger] * double(velocityScale));
        amplitude = burstAmplitude;
    }
}

void NoiseBurstMachine::stepNoise() {
    // The new top bit is bit 0 XOR bit 3 of the old state.
    const uint32_t feedback = (generatorState ^ (generatorState >> 3)) & 1u;
    generatorState = (generatorState >> 1) | (feedback << 31);
    // The result is always in 0 ... 65535.
    noiseWord = int32_t(generatorState & 0xFFFF);
}

bool NoiseBurstMachine::work(float* buffer, int frames, bool hasInput) {
    (void)hasInput;
    // Returns before touching the buffer, so the caller gets no samples from this call.
    if (trackCount == 0 || position > endPosition) return false;
    for (int frame = 0; frame < frames; ++frame) {
        const int32_t old = position;
        position = old + 1;
        // Frames past the end are written as silence, and this block still reports sound.
        if (old > endPosition) {
            buffer[2 * frame] = 0.0f;
            buffer[2 * frame + 1] = 0.0f;
            continue;
        }
        stepNoise();
        // The low 7 bits less 64 give -64 ... 63, scaled by amplitude / 128. The value is held for
        // four frames.
        if (position % 4 == 0) excitation = ((noiseWord & 0x7F) - 64) * amplitude * excitationScale;
        if (position < burstsEnd) {
            amplitude *= burstDecay;
            // A trigger sets position to 0, and it becomes 1 before this test. The bursts restart
            // at positions 546 and 1092.
            if (position % burstSpacing == 0) amplitude = burstAmplitude;
        } else {
            // At position 1638 the envelope drops to 0.5, and decay applies from that same frame.
            if (position == burstsEnd) amplitude = tailAmplitude;
            amplitude *= decay;
        }
        // The band value before this frame's update feeds the low-pass.
        high = excitation - low - damping * band;
        low += f * band;
        band += f * high;
        high *= level;
        const float sample = float(high * outputScale);
        buffer[2 * frame] = sample;
        buffer[2 * frame + 1] = sample;
    }
    return true;
}

static_assert(matchesTypeTable(NoiseBurstMachine::layout));
const MachineKind noiseBurstMachineKind{NoiseBurstMachine::layout.type, "NoiseBurstMachine",
                                        createMachineOf<NoiseBurstMachine>, 65535, &NoiseBurstMachine::layout};
