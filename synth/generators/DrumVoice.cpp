#include "DrumVoice.h"

#include <algorithm>
#include <cmath>

#include "Rounding.h"

namespace {
constexpr double volumeScale = 0.003921568;             // about 1 / 255
constexpr double stepAtNoteZero = 0.03716272860765457;  // 2^(-57 / 12): note 57 plays at step 1
}  // namespace

void DrumVoice::updateGains() {
    const double right = std::clamp(pan, 0, 128) / 64.0;
    const double left = 2.0 - right;
    rightGain = float(volume * std::min(right, 1.0));
    leftGain = float(volume * std::min(left, 1.0));
}

void DrumVoice::trigger(int note, int newVolume) {
    if (newVolume != 255) {
        volume = float(newVolume * volumeScale);
        updateGains();
    }
    if (note == noteOff) {
        playing = 0;
    } else if (note > 0) {
        position = 0.0f;
        step = float(std::pow(2.0, note / 12.0) * stepAtNoteZero);
        playing = 1;
    }
}

bool DrumVoice::render(float* buffer, int frames) {
    if (!playing) return true;
    const double left = leftGain;
    const double right = rightGain;
    for (int frame = 0; frame < frames; ++frame) {
        // Nearest sample to position - 0.5, ties to even; position stays below
        // length + step, so only the top needs a cap.
        const long index = std::min(long(roundToInt64(position - 0.5)), long(soundLength - 1));
        const double sample = data[index];
        position += step;
        if (position > float(length)) {
            playing = 0;
            break;
        }
        buffer[2 * frame] = float(buffer[2 * frame] + sample * left);
        buffer[2 * frame + 1] = float(buffer[2 * frame + 1] + sample * right);
    }
    return true;
}
