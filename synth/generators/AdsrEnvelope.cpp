#include "AdsrEnvelope.h"

#include <cmath>

namespace {
constexpr double frameRate = 44100.0;
int32_t framesOf(double seconds) { return int32_t(std::lrint(seconds * frameRate)); }
}  // namespace

void AdsrEnvelope::start(float attackSeconds, float decaySeconds, float sustain, float releaseSeconds) {
    attackTime = attackSeconds;
    decayTime = decaySeconds;
    sustainLevel = sustain;
    releaseTime = releaseSeconds;
    stage = attack;
    remaining = framesOf(attackTime);
    step = float((1.0 - level) / frameRate / attackTime);
}

void AdsrEnvelope::releaseAtNextAdvance() {
    if (stage == attack || stage == decay || stage == sustain) {
        stage = sustain;
        remaining = 1;
    }
}

float AdsrEnvelope::advance(int32_t frames) {
    level = float(level + double(frames) * step);
    remaining -= frames;
    if (remaining > 0) return level;
    ++stage;
    switch (stage) {
    case decay:
        level = 1.0f;
        step = float(-(1.0 - sustainLevel) / frameRate / decayTime);
        remaining = framesOf(decayTime);
        break;
    case sustain:
        if (sustainLevel == 0.0f) stage = idle;
        level = sustainLevel;
        step = 0.0f;
        remaining = forever;
        break;
    case release:
        step = float(-double(level) / frameRate / releaseTime);
        remaining = framesOf(releaseTime);
        break;
    default:
        stage = idle;
        level = 0.0f;
        step = 0.0f;
        remaining = forever;
        break;
    }
    return level;
}
