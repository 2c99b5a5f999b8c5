#include "VoiceFilter.h"

#include <algorithm>
#include <cmath>

#include "LadderTable.h"
#include "Rounding.h"
#include "SampleVectors.h"

namespace {

// State-variable damping = damping at q 0 - dampingPerQ * q.
constexpr float dampingAtZeroQ = 1.7999999523162842f;
constexpr float dampingPerQ = 1.600000023841858f;
constexpr double stateVariableLowLimit = 32768.0;
// Ladder: input to +-1, feedback at full resonance (127/154), cubic saturation.
constexpr double inputScale = 3.0517578125e-05;
constexpr float ladderFeedback = 0.8246753215789795f;
constexpr float saturation = 0.1666666716337204f;
constexpr double outputScale = 32768.0;
// Two-pole: f = cutoff * twoPoleCutoffScale. The feedback term q / (1 - f)
// grows without bound as f nears 1; f stops at twoPoleMaxF to stay finite.
constexpr float twoPoleCutoffScale = 0.49000000953674316f;
constexpr double twoPoleMaxF = 0.99;

// A table step: cutoff or resonance * 127 rounded to nearest (ties to even),
// then clamped to 0 ... 127 (NaN to 0).
int tableStep(double value) {
    const double scaled = value * 127.0;
    if (!(scaled > 0.5)) return 0;
    if (scaled >= 127.5) return 127;
    return int(roundToInt64(scaled));
}

double clampUnit(double value) {
    if (!(value > 0.0)) return 0.0;
    return value > 1.0 ? 1.0 : value;
}

// Chamberlin state-variable filter; only the low output is clamped. Output 0
// low, 1 high, 2 band.
template <int output>
void runStateVariable(float* buffer, int frames, double f, double damping, float* state) {
    float low = state[0], band = state[1], high = state[2];
    for (int i = 0; i < frames; ++i) {
        const double x = buffer[i];
        double newLow = low + f * band;
        high = float(x - low - damping * band);
        band = float(band + f * high);
        if (newLow < -stateVariableLowLimit) newLow = -stateVariableLowLimit;
        if (newLow > stateVariableLowLimit) newLow = stateVariableLowLimit;
        low = float(newLow);
        buffer[i] = output == 0 ? low : output == 1 ? high : band;
    }
    state[0] = low;
    state[1] = band;
    state[2] = high;
}

// Two one-pole stages with resonant feedback of their difference; the high-pass
// output is the input minus the low-pass.
template <bool highPass>
void runTwoPole(float* buffer, int frames, double f, double feedback, float* state) {
    float b0 = state[0], b1 = state[1];
    for (int i = 0; i < frames; ++i) {
        const float x = buffer[i];
        b0 = float(b0 + f * ((double(x) - b0) + feedback * (double(b0) - b1)));
        b1 = float(b1 + f * (double(b0) - b1));
        buffer[i] = highPass ? float(double(x) - b1) : b1;
    }
    state[0] = b0;
    state[1] = b1;
}

}  // namespace

VoiceFilter::VoiceFilter() : mode(0), state{} { table = VoiceFilterTable::mode(0); }

void VoiceFilter::setMode(int newMode) {
    newMode &= 0xff;
    if (newMode == mode) return;
    if (newMode < VoiceFilterTable::modeCount) table = VoiceFilterTable::mode(newMode);
    mode = newMode;
    for (float& word : state) word = 0.0f;
}

void VoiceFilter::process(float* buffer, int frames, double cutoff, double resonance) {
    if (mode < 4) processBiquad(buffer, frames, cutoff, resonance);
    else if (mode < 7) processStateVariable(buffer, frames, cutoff, resonance);
    else if (mode == 7) processLadder(buffer, frames, cutoff, resonance);
    else processTwoPole(buffer, frames, cutoff, resonance);
}

// y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2, summed as b1 x1 + b2 x2 + a1 y1 + b0 x + a2 y2.
void VoiceFilter::processBiquad(float* buffer, int frames, double cutoff, double resonance) {
    const BiquadCoefficients& c = table[tableStep(cutoff) * VoiceFilterTable::steps + tableStep(resonance)];
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    float x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    for (int i = 0; i < frames; ++i) {
        const float x = buffer[i];
        const float y = float(b1 * x1 + b2 * x2 + a1 * y1 + b0 * x + a2 * y2);
        buffer[i] = y;
        y2 = y1;
        x2 = x1;
        y1 = y;
        x1 = x;
    }
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
}

void VoiceFilter::processSeveral(VoiceFilter* const* filters, float* const* buffers, const double* cutoffs,
                                 double resonance, int count, int frames) {
    int v = 0;
    if (count > 1 && filters[0]->mode < 4) {
        for (; v + 4 <= count; v += 4) processBiquadLanes(filters + v, buffers + v, cutoffs + v, resonance, frames);
        if (count - v > 1) {
            // Two or three voices left: the other lanes run a spare filter on
            // silence, 128 frames at a time.
            constexpr int pieceFrames = 128;
            VoiceFilter spare[3];
            float silence[3][pieceFrames];
            VoiceFilter* laneFilters[4];
            double laneCutoffs[4] = {};
            for (int k = 0; k < 4; ++k) {
                const bool voice = v + k < count;
                laneFilters[k] = voice ? filters[v + k] : &spare[k - 1];
                laneCutoffs[k] = voice ? cutoffs[v + k] : 0.0;
                if (!voice) spare[k - 1].setMode(filters[0]->mode);
            }
            for (int done = 0; done < frames; done += pieceFrames) {
                const int n = frames - done < pieceFrames ? frames - done : pieceFrames;
                float* laneBuffers[4];
                for (int k = 0; k < 4; ++k) {
                    if (v + k < count) {
                        laneBuffers[k] = buffers[v + k] + done;
                    } else {
                        laneBuffers[k] = silence[k - 1];
                        std::fill_n(silence[k - 1], n, 0.0f);
                    }
                }
                processBiquadLanes(laneFilters, laneBuffers, laneCutoffs, resonance, n);
            }
            v = count;
        }
    }
    for (; v < count; ++v) filters[v]->process(buffers[v], frames, cutoffs[v], resonance);
}

// Four voices' biquads, one per lane: the frames are transposed in four at a
// time, stepped as processBiquad steps them, and transposed back.
void VoiceFilter::processBiquadLanes(VoiceFilter* const* filters, float* const* buffers, const double* cutoffs,
                                     double resonance, int frames) {
    Doubles4 b0, b1, b2, a1, a2;
    Floats4 x1, x2, y1, y2;
    const int resonanceStep = tableStep(resonance);
    for (int k = 0; k < 4; ++k) {
        const VoiceFilter& f = *filters[k];
        const BiquadCoefficients& c = f.table[tableStep(cutoffs[k]) * VoiceFilterTable::steps + resonanceStep];
        b0[k] = c.b0, b1[k] = c.b1, b2[k] = c.b2, a1[k] = c.a1, a2[k] = c.a2;
        x1[k] = f.state[0], x2[k] = f.state[1], y1[k] = f.state[2], y2[k] = f.state[3];
    }
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        Floats4 x[4] = {loadFloats4(buffers[0] + i), loadFloats4(buffers[1] + i), loadFloats4(buffers[2] + i),
                        loadFloats4(buffers[3] + i)};
        transpose(x[0], x[1], x[2], x[3]);
        for (Floats4& frame : x) {
            const Floats4 y = toFloats(b1 * toDoubles(x1) + b2 * toDoubles(x2) + a1 * toDoubles(y1) +
                                       b0 * toDoubles(frame) + a2 * toDoubles(y2));
            y2 = y1;
            x2 = x1;
            y1 = y;
            x1 = frame;
            frame = y;
        }
        transpose(x[0], x[1], x[2], x[3]);
        for (int k = 0; k < 4; ++k) storeFloats4(buffers[k] + i, x[k]);
    }
    for (int k = 0; k < 4; ++k) {
        VoiceFilter& f = *filters[k];
        f.state[0] = x1[k], f.state[1] = x2[k], f.state[2] = y1[k], f.state[3] = y2[k];
        // The last frames, one voice at a time.
        if (i < frames) f.processBiquad(buffers[k] + i, frames - i, cutoffs[k], resonance);
    }
}

void VoiceFilter::processStateVariable(float* buffer, int frames, double cutoff, double resonance) {
    const double f = clampUnit(cutoff);
    const double damping = dampingAtZeroQ - dampingPerQ * clampUnit(resonance);
    if (mode == 4) runStateVariable<0>(buffer, frames, f, damping, state);
    else if (mode == 5) runStateVariable<1>(buffer, frames, f, damping, state);
    else runStateVariable<2>(buffer, frames, f, damping, state);
}

// Four one-pole stages, y = (in + previous in) * p - k * y, with feedback of the
// last stage; the cubic saturation shapes the output only.
void VoiceFilter::processLadder(float* buffer, int frames, double cutoff, double resonance) {
    const LadderCoefficients& c = LadderTable::at(tableStep(cutoff));
    const double p = c.p, k = c.k;
    const double feedback = clampUnit(resonance) * c.scale * ladderFeedback;
    float input = state[0], y1 = state[1], y2 = state[2], y3 = state[3], y4 = state[4];
    float oldInput = state[5], oldY1 = state[6], oldY2 = state[7], oldY3 = state[8];
    for (int i = 0; i < frames; ++i) {
        input = float(buffer[i] * inputScale - feedback * y4);
        y1 = float((double(input) + oldInput) * p - k * y1);
        y2 = float((double(y1) + oldY1) * p - k * y2);
        y3 = float((double(y2) + oldY2) * p - k * y3);
        y4 = float((double(y3) + oldY3) * p - k * y4);
        const double cube = double(y4) * y4 * y4;
        buffer[i] = float((y4 - cube * saturation) * outputScale);
        oldInput = input;
        oldY1 = y1;
        oldY2 = y2;
        oldY3 = y3;
    }
    state[0] = input;
    state[1] = y1;
    state[2] = y2;
    state[3] = y3;
    state[4] = y4;
    state[5] = oldInput;
    state[6] = oldY1;
    state[7] = oldY2;
    state[8] = oldY3;
}

void VoiceFilter::processTwoPole(float* buffer, int frames, double cutoff, double resonance) {
    double f = clampUnit(cutoff * twoPoleCutoffScale);
    if (f > twoPoleMaxF) f = twoPoleMaxF;
    const double q = clampUnit(resonance);
    const double feedback = q + q / (1.0 - f);
    if (mode > 8) runTwoPole<true>(buffer, frames, f, feedback, state);
    else runTwoPole<false>(buffer, frames, f, feedback, state);
}
