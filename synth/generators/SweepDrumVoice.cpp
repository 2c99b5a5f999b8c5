#include "SweepDrumVoice.h"

#include <cmath>

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double clickRateScale = double(float(6.2831854820251465 / 44100));
constexpr double silentVolume = 0.00003;  // the fade ends at or below this volume

// Returns the phase before the step; wraps once past 2 pi.
inline double advance(double& phase, double rate) {
    const double old = phase;
    phase += rate;
    if (phase > twoPi) phase -= twoPi;
    return old;
}

}  // namespace

void SweepDrumVoice::startNote(int semitones, const SweepDrumSettings& settings) {
    const double m = std::pow(2.0, semitones / 12.0);
    toneRate = settings.startRate * m;
    clickRate = settings.clickFrequency * m * clickRateScale;
    sweepDelta = settings.sweepDelta * m;
    count = 0;
    noteLength = settings.noteLength;
    clickLength = settings.clickLength;
    sweepLength = int32_t(std::lrint(settings.sweepLength));
    sweepCurve = settings.sweepCurve;
    // Settings never derived leave a sweep length of 0: no sweep, no constant.
    if (sweepCurve == 1) curveConstant = sweepLength != 0 ? float(1.5 / sweepLength) : 0.0f;
    else if (sweepCurve == 2) curveConstant = float(sweepLength * 1.5);
    if (settings.attackEnd == 0) {
        level = settings.startLevel;
        nextBreakpoint = settings.decayEnd;
        slope = -settings.decaySlope;
    } else {
        level = 0.0f;
        nextBreakpoint = settings.attackEnd;
        slope = settings.attackSlope;
    }
    decayEnd = settings.decayEnd;
    decaySlope = -settings.decaySlope;
    releaseSlope = -settings.releaseSlope;
    clickLevel = settings.clickLevel;
    clickSlope = settings.clickSlope;
    tonePhase = 0.0;
    clickPhase = 0.0;
    volume = settings.volume;
    state = sounding;
}

void SweepDrumVoice::beginFade() {
    if (state == fading) return;
    state = fading;
    fadeStep = volume * fadeFraction;
}

template <int curve>
float SweepDrumVoice::nextSample() {
    double x;
    const double tone = std::sin(advance(tonePhase, toneRate));
    if (count < clickLength) {
        const double click = std::sin(advance(clickPhase, clickRate)) * clickLevel;
        x = (tone * level + click) * volume;
        clickLevel -= clickSlope;
    } else {
        x = tone * level * volume;
    }

    if (count < sweepLength) {
        if constexpr (curve == 0) toneRate += sweepDelta;
        if constexpr (curve == 1) toneRate += sweepDelta * (2.25 - (count + 1) * double(curveConstant));
        if constexpr (curve == 2) toneRate += sweepDelta * (double(curveConstant) - count) / sweepLength;
    }

    if (count == noteLength) beginFade();

    if (state == sounding) {
        if (count == nextBreakpoint) {
            if (count < decayEnd) {
                nextBreakpoint = decayEnd;
                slope = decaySlope;
            } else {
                slope = releaseSlope;
                nextBreakpoint = noteLength;
            }
        }
        level += slope;
    } else if (state == fading) {
        if (volume > silentVolume) volume = float(volume - fadeStep);
        else state = idle;
    }
    ++count;
    return float(x);
}

template <int curve>
void SweepDrumVoice::renderFrames(float* buffer, int frames) {
    for (int frame = 0; frame < frames; ++frame) {
        const float x = nextSample<curve>();
        buffer[2 * frame] += x;
        buffer[2 * frame + 1] += x;
    }
}

// Curves other than 0, 1 and 2 leave the tone rate unchanged.
float SweepDrumVoice::nextSample() {
    switch (sweepCurve) {
    case 0: return nextSample<0>();
    case 1: return nextSample<1>();
    case 2: return nextSample<2>();
    default: return nextSample<3>();
    }
}

void SweepDrumVoice::render(float* buffer, int frames) {
    switch (sweepCurve) {
    case 0: renderFrames<0>(buffer, frames); break;
    case 1: renderFrames<1>(buffer, frames); break;
    case 2: renderFrames<2>(buffer, frames); break;
    default: renderFrames<3>(buffer, frames); break;
    }
}
