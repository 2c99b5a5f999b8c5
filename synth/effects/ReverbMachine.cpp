#include "ReverbMachine.h"

#include <algorithm>
#include <cmath>

#include "LineBlock.h"
#include "SampleVectors.h"

#if defined(__x86_64__) || defined(__i386__)
#define REVERB_WIDE_BUILD 1
#endif

namespace {

// Line lengths in samples; each right line is the left one plus stereoSpread.
constexpr int32_t combLengths[ReverbMachine::combCount] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t allpassLengths[ReverbMachine::allpassCount] = {556, 441, 341, 225};
constexpr int32_t stereoSpread = 23;

constexpr float allpassFeedback = 0.5f;
constexpr float inputGain = 0.015f;  // of the mono sum fed to the combs

// Parameter scalings, applied in this order of products.
constexpr float byteToUnit = 0.003921569f;  // 1/255
constexpr float roomScale = 0.28f;
constexpr float roomOffset = 0.7f;
constexpr float dampingStep = 0.003937008f;  // 1/254
constexpr float dampingScale = 0.4f;
constexpr float levelStep = 0.0078125f;  // 1/128
constexpr double wetScale = 3.0;
constexpr double dryScale = 2.0;

// Tail length in frames: -tailConstant / ln(room size), the time in which the
// loop gain of the shortest comb (1116 frames) falls by about 80 dB.
constexpr double tailConstant = 10503.0;

constexpr bool linesFillStorage() {
    int32_t total = 0;
    for (int32_t length : combLengths) total += 2 * length + stereoSpread;
    for (int32_t length : allpassLengths) total += 2 * length + stereoSpread;
    return total == ReverbMachine::storageSize;
}
static_assert(linesFillStorage());

}  // namespace

void ReverbMachine::init(const uint8_t*, SongClock&) {
    tailCountdown = 0;
    float* line = storage;
    auto attach = [&line](auto& filter, int32_t length) {
        filter.line = line;
        filter.length = length;
        line += length;
    };
    for (int c = 0; c < combCount; ++c) {
        attach(combLeft[c], combLengths[c]);
        attach(combRight[c], combLengths[c] + stereoSpread);
    }
    for (int a = 0; a < allpassCount; ++a) {
        attach(allpassLeft[a], allpassLengths[a]);
        attach(allpassRight[a], allpassLengths[a] + stereoSpread);
        allpassLeft[a].feedback = allpassFeedback;
        allpassRight[a].feedback = allpassFeedback;
    }
    for (float& sample : storage) sample = 0.0f;
}

void ReverbMachine::tick() {
    const uint8_t* bytes = globalParams;
    bool changed = false;
    if (bytes[Global::room] != 255) {
        roomSize = float(bytes[Global::room] * double(byteToUnit) * double(roomScale) + double(roomOffset));
        changed = true;
    }
    if (bytes[Global::damping] != 255) {
        damping = float((int(bytes[Global::damping]) - 1) * double(dampingStep) * double(dampingScale));
        changed = true;
    }
    if (bytes[Global::wet] != 255) {
        wetLevel = float(bytes[Global::wet] * double(levelStep) * wetScale);
        changed = true;
    }
    if (bytes[Global::width] != 255) {
        stereoWidth = float(bytes[Global::width] * double(levelStep));
        changed = true;
    }
    wet1 = float((double(stereoWidth) + 1.0) * 0.5 * wetLevel);
    wet2 = float((1.0 - double(stereoWidth)) * 0.5 * wetLevel);
    // The dry level comes last and leaves wet1 and wet2 as they are.
    if (bytes[Global::dry] != 255) {
        dryLevel = float(bytes[Global::dry] * double(levelStep) * dryScale);
        changed = true;
    }
    if (!changed) return;
    const float damp2 = float(1.0 - double(damping));
    auto setLoop = [&](CombFilter& comb) {
        comb.feedback = roomSize;
        comb.damp1 = damping;
        comb.damp2 = damp2;
    };
    for (int c = 0; c < combCount; ++c) {
        setLoop(combLeft[c]);
        setLoop(combRight[c]);
    }
    tailLength = int32_t(std::nearbyint(-tailConstant / std::log(double(roomSize))));
}

namespace {

constexpr int blockFrames = maxPieceFrames;

// The sixteen combs side by side, four per vector: `delayed[c]` holds comb
// c's line output for the block (its own output), `x` the input. Runs each
// comb's damping low-pass over the block as CombFilter::step does, the four
// vectors' chains interleaved frame by frame, and writes the lines.
static_assert(2 * ReverbMachine::combCount == 16, "runCombs runs four vectors of four combs");

[[gnu::always_inline]] inline void runCombs(CombFilter* const* combs, const float (*delayed)[blockFrames],
                                            const double* x, int frames) {
    constexpr int groups = 4;
    Floats4 store[groups];
    Doubles4 damp1[groups], damp2[groups], feedback[groups];
    for (int g = 0; g < groups; ++g) {
        for (int k = 0; k < 4; ++k) {
            const CombFilter& comb = *combs[4 * g + k];
            store[g][k] = comb.filterStore;
            damp1[g][k] = comb.damp1;
            damp2[g][k] = comb.damp2;
            feedback[g][k] = comb.feedback;
        }
    }
    // The block transposed (frame by frame across each vector's combs), the
    // chains run frame by frame with the four vectors side by side, and the
    // lines' new values transposed back.
    const int whole = frames & ~3;
    Floats4 across[groups][blockFrames];
    for (int g = 0; g < groups; ++g) {
        for (int f = 0; f < whole; f += 4) {
            Floats4* y = &across[g][f];
            for (int k = 0; k < 4; ++k) y[k] = loadFloats4(delayed[4 * g + k] + f);
            transpose(y[0], y[1], y[2], y[3]);
        }
    }
    // Each store is widened once a frame, for its line value and the next step.
    Doubles4 wide[groups];
    for (int g = 0; g < groups; ++g) wide[g] = toDoubles(store[g]);
    for (int f = 0; f < whole; ++f) {
#pragma GCC unroll 4
        for (int g = 0; g < groups; ++g) {
            store[g] = toFloats(toDoubles(across[g][f]) * damp2[g] + wide[g] * damp1[g]);
            wide[g] = toDoubles(store[g]);
            across[g][f] = toFloats(x[f] + wide[g] * feedback[g]);
        }
    }
    float written[4 * groups][blockFrames];
    for (int g = 0; g < groups; ++g) {
        for (int f = 0; f < whole; f += 4) {
            Floats4* w = &across[g][f];
            transpose(w[0], w[1], w[2], w[3]);
            for (int k = 0; k < 4; ++k) storeFloats4(written[4 * g + k] + f, w[k]);
        }
    }
    const int f = whole;
    for (int c = 0; c < 4 * groups; ++c) {
        const int g = c / 4, k = c % 4;
        float s = store[g][k];
        for (int h = f; h < frames; ++h) {
            s = float(double(delayed[c][h]) * damp2[g][k] + double(s) * damp1[g][k]);
            written[c][h] = float(x[h] + double(s) * feedback[g][k]);
        }
        CombFilter& comb = *combs[c];
        comb.filterStore = s;
        writeLineBlock(comb.line, comb.length, comb.index, written[c], frames);
        comb.index = lineIndexAfter(comb.index, comb.length, frames);
    }
}

// The sum of eight combs' outputs, in comb order, from 0.0; `frames` a
// multiple of 4.
[[gnu::always_inline]] inline void sumCombs(const float (*delayed)[blockFrames], double* out, int frames) {
    for (int f = 0; f < frames; f += 4) {
        Doubles4 sum = {};
#pragma GCC unroll 8
        for (int c = 0; c < ReverbMachine::combCount; ++c) sum += toDoubles(loadFloats4(delayed[c] + f));
        storeDoubles4(out + f, sum);
    }
}

}  // namespace

// Per frame: the mono input into every comb, each side's comb outputs summed
// and passed through its four allpasses, the two sides mixed with the dry
// input. Run a stage at a time over the block, each with the per-frame steps.
[[gnu::always_inline]] inline void ReverbMachine::render(float* buffer, int frames, bool hasInput) {
    double inLeft[blockFrames], inRight[blockFrames], x[blockFrames];
    double outLeft[blockFrames], outRight[blockFrames];
    float delayed[2 * combCount][blockFrames];
    for (int f = 0; f < frames; ++f) {
        inLeft[f] = hasInput ? double(buffer[2 * f]) : 0.0;
        inRight[f] = hasInput ? double(buffer[2 * f + 1]) : 0.0;
        x[f] = (inLeft[f] + inRight[f]) * double(inputGain);
    }
    // The comb outputs are summed four frames at a time; the lanes past
    // `frames` are computed from zeros and dropped.
    const int padded = (frames + 3) & ~3;
    for (int c = 0; c < combCount; ++c) {
        readLineBlock(combLeft[c].line, combLeft[c].length, combLeft[c].index, delayed[c], frames);
        readLineBlock(combRight[c].line, combRight[c].length, combRight[c].index, delayed[combCount + c], frames);
        for (int f = frames; f < padded; ++f) delayed[c][f] = delayed[combCount + c][f] = 0.0f;
    }
    CombFilter* combs[2 * combCount];
    for (int c = 0; c < combCount; ++c) {
        combs[c] = &combLeft[c];
        combs[combCount + c] = &combRight[c];
    }
    runCombs(combs, delayed, x, frames);
    sumCombs(delayed, outLeft, padded);
    sumCombs(delayed + combCount, outRight, padded);
    for (int a = 0; a < allpassCount; ++a) {
        allpassLeft[a].process(outLeft, frames);
        allpassRight[a].process(outRight, frames);
    }
    const double direct = wet1;
    const double cross = wet2;
    const double dry = dryLevel;
    for (int f = 0; f < frames; ++f) {
        buffer[2 * f] = float(outLeft[f] * direct + inLeft[f] * dry + outRight[f] * cross);
        buffer[2 * f + 1] = float(outRight[f] * direct + inRight[f] * dry + outLeft[f] * cross);
    }
}

void ReverbMachine::renderNarrow(float* buffer, int frames, bool hasInput) { render(buffer, frames, hasInput); }

#if REVERB_WIDE_BUILD
[[gnu::target("avx")]] void ReverbMachine::renderWide(float* buffer, int frames, bool hasInput) {
    render(buffer, frames, hasInput);
}

bool ReverbMachine::wideSupported() {
    static const bool supported = __builtin_cpu_supports("avx");
    return supported;
}
#else
void ReverbMachine::renderWide(float* buffer, int frames, bool hasInput) { render(buffer, frames, hasInput); }

bool ReverbMachine::wideSupported() { return false; }
#endif

bool ReverbMachine::work(float* buffer, int frames, bool hasInput) {
    if (hasInput) {
        tailCountdown = tailLength;
    } else {
        if (tailCountdown < 0) return false;
        tailCountdown -= frames;
    }
    for (int done = 0; done < frames; done += blockFrames) {
        const int length = std::min(blockFrames, frames - done);
        if (wide) renderWide(buffer + 2 * done, length, hasInput);
        else renderNarrow(buffer + 2 * done, length, hasInput);
    }
    return true;
}

static_assert(matchesTypeTable(ReverbMachine::layout));
const MachineKind reverbMachineKind{ReverbMachine::layout.type, "ReverbMachine", createMachineOf<ReverbMachine>, 0,
                                    &ReverbMachine::layout};
