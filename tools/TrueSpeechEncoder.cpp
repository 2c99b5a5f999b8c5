#include "TrueSpeechEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// The format. A block is eight 32-bit little-endian words whose bits are read
// from the most significant down: the reflection coefficient indices and the
// interpolation flag, then per sub-frame a long-term code (7 bits; lag and
// two-tap filter, 127 for none) against a lag base shared by sub-frames 0-1
// and 2-3, seven pulse levels (2 bits each), three pulse positions in the
// first 30 samples and four in the last 30 (one 27-bit combination number)
// and the pulses' scale (4 bits).

constexpr int Order = 8;
constexpr int SubframeCount = 4;
constexpr int SubframeFrames = 60;
constexpr int BlockFrames = SubframeCount * SubframeFrames;
constexpr int HalfFrames = 30;
constexpr int PulseCount = 7;
constexpr int FirstHalfPulses = 3;  // the other four lie in the second half
constexpr int HistoryLength = 146;  // excitation the long-term predictor reads
constexpr int NoLongTerm = 127;
constexpr int LongTermCodes = 127;  // codes 0 ... 126: lag step code / 25, filter code % 25
constexpr int TapChoices = 25;
constexpr int ShortestLag = 18;  // added to the lag base
constexpr int LongestLag = 145;
constexpr int LagBaseLimit = 255;  // 8 bits
constexpr int ScaleCount = 16;
constexpr int LevelCount = 4;  // pulse levels: +1, +3, -1, -3 times the scale
constexpr int32_t SampleLimit = 0x7FFE;

// Reflection coefficient codebooks (Q15, ascending), 5, 5, 4, 4, 4, 3, 3 and 3 bits.
constexpr int16_t Reflection0[32] = {-32192, -31900, -31538, -31139, -30715, -30242, -29737, -29196,
                                     -28591, -27934, -27170, -26353, -25471, -24455, -23220, -21806,
                                     -20086, -18166, -16092, -13876, -11463, -8749,  -5674,  -1901,
                                     2415,   6858,   10732,  14367,  17913,  21610,  25539,  29621};
constexpr int16_t Reflection1[32] = {-24731, -19093, -14973, -11407, -8168, -5196, -2532, -167,  2139,  4358,  6482,
                                     8522,   10441,  12280,  14054,  15762, 17375, 18875, 20294, 21607, 22832, 23971,
                                     25068,  26105,  27092,  27994,  28830, 29613, 30315, 30960, 31578, 32165};
constexpr int16_t Reflection2[16] = {-26888, -23628, -20667, -17837, -15183, -12596, -10129, -7650,
                                     -5133,  -2496,  247,    3104,   6273,   9882,   14187,  19808};
constexpr int16_t Reflection3[16] = {-14764, -8462, -4182, -620,  2410,  5183,  7803,  10284,
                                     12662,  14985, 17311, 19618, 21887, 24144, 26392, 28557};
constexpr int16_t Reflection4[16] = {-21529, -17496, -14308, -11482, -8946, -6700, -4574, -2536,
                                     -472,   1615,   3767,   6072,   8618,  11659, 15266, 19961};
constexpr int16_t Reflection5[8] = {-10981, -3794, 1070, 5063, 8800, 12571, 16606, 21381};
constexpr int16_t Reflection6[8] = {-19120, -14299, -9856, -5737, -1917, 1874, 6161, 11800};
constexpr int16_t Reflection7[8] = {-12560, -6919, -2373, 1606, 5365, 9215, 13679, 19085};

struct Codebook {
    const int16_t* values;
    int size;
    int bits;
};
constexpr Codebook ReflectionCodebooks[Order] = {{Reflection0, 32, 5}, {Reflection1, 32, 5}, {Reflection2, 16, 4},
                                                 {Reflection3, 16, 4}, {Reflection4, 16, 4}, {Reflection5, 8, 3},
                                                 {Reflection6, 8, 3},  {Reflection7, 8, 3}};

// Two-tap long-term filters (Q14): the weights of the excitation lag + 1 and
// lag samples back.
constexpr int16_t LongTermTaps[TapChoices][2] = {
    {-4817, 21049}, {21745, -6999}, {9760, -4546},  {2518, 11328}, {-4171, 11232}, {16353, 13113}, {17455, -6402},
    {17496, -1569}, {-3535, 17371}, {15792, -2299}, {20347, -261}, {9901, 3292},   {13250, 1849},  {4798, 17314},
    {7135, 7998},   {529, 1942},    {10987, 5695},  {1293, 14904}, {3358, 3448},   {5391, 13126},  {14500, 2941},
    {11613, 8159},  {6583, 10274},  {3481, 7954},   {6476, 3302}};

// Pulse scales: every pulse of a sub-frame is +1, +3, -1 or -3 times one of these.
constexpr int16_t PulseScales[ScaleCount] = {2, 4, 6, 10, 16, 25, 40, 64, 101, 161, 256, 406, 645, 1024, 1625, 2580};
constexpr int LevelFactors[LevelCount] = {1, 3, -1, -3};

// Q15 weights per predictor coefficient: the decoder's bandwidth expansion
// (0.994^m), and its post-filter's zeros (0.55^m) and poles (0.75^m).
constexpr int32_t Expansion[Order] = {32571, 32376, 32182, 31989, 31797, 31606, 31416, 31228};
constexpr int32_t PostZeros[Order] = {18022, 9912, 5452, 2998, 1649, 907, 499, 274};
constexpr int32_t PostPoles[Order] = {24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281};
// Sub-frames 0 and 1 of an interpolating block: 2/3 and 1/3 of the block's
// own predictor, the rest from the previous block's (Q15).
constexpr int32_t TwoThirds = 21846;
constexpr int32_t OneThird = 10923;

// ---------------------------------------------------------------------------
// Tuning of the search.

// Perceptual weighting of the error, A(z / 0.9) / A(z / 0.6) of the input's
// own LPC: the error may grow under the formants, where the signal masks it.
constexpr double WeightZeros = 0.9;
constexpr double WeightPoles = 0.6;
// LPC analysis: a Hamming window over the block and the 60 samples before it,
// a Gaussian lag window of 60 Hz and a noise floor of -40 dB.
constexpr int AnalysisLength = BlockFrames + SubframeFrames;
constexpr double LagWindowHz = 60.0;
constexpr double NoiseFloor = 1.0001;
// Samples of input the encoder keeps before the block: the open-loop lag
// search reads the LPC residual up to two samples past the longest lag back.
constexpr int OpenLoopLongest = LongestLag + 2;
constexpr int InputHistory = OpenLoopLongest + Order;
// Candidate indices either side of the current one when fitting the
// reflection coefficients, the passes over all eight, and the length of the
// inverse chain's impulse response they are judged by.
constexpr int ReflectionReach = 3;
constexpr int ReflectionPasses = 3;
constexpr int InverseLength = 32;
// The windows those fits look through, centred on each sub-frame pair as far
// as the block allows.
constexpr int FitLength = 180;
static_assert(AnalysisLength - BlockFrames <= InputHistory && FitLength / 2 - SubframeFrames <= InputHistory);
// Open-loop lags tried as lag bases per sub-frame pair, and long-term
// choices carried into the pulse search per sub-frame.
constexpr int LagCandidates = 2;
constexpr int LongTermCandidates = 3;
// Passes of level refinement and pulse moves after the greedy placement.
constexpr int LevelPasses = 2;
constexpr int MovePasses = 2;

// ---------------------------------------------------------------------------
// The decoder's model, in its own integer arithmetic (sums wrap at 32 bits,
// stores at 16 as the decoder's do).

int32_t wrap32(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

int16_t clipSample(int32_t value) { return int16_t(std::clamp(value, -SampleLimit, SampleLimit)); }

// The direct-form predictor (Q12) the decoder builds from reflection
// coefficients (Q15): the step-up recursion, then the bandwidth expansion.
void predictorFrom(const int16_t reflection[Order], int16_t predictor[Order]) {
    int16_t c[Order] = {};
    for (int i = 0; i < Order; ++i) {
        int16_t lower[Order];
        std::copy(c, c + i, lower);
        for (int j = 0; j < i; ++j) c[j] = int16_t(c[j] + ((lower[i - j - 1] * reflection[i] + 0x4000) >> 15));
        c[i] = int16_t((8 - reflection[i]) >> 3);
    }
    for (int i = 0; i < Order; ++i) predictor[i] = int16_t((c[i] * Expansion[i]) >> 15);
}

// One sub-frame's filters: the synthesis predictor and the post-filter's
// zeros, poles and tilt, as integers for the decoder model and as real
// numbers for the search.
struct SubframeFilter {
    int16_t predictor[Order];
    int32_t zeros[Order];
    int32_t poles[Order];
    int32_t tilt;  // first reflection coefficient times 3/4, Q15
    double predictorReal[Order];
    double zerosReal[Order];
    double polesReal[Order];
    double tiltReal;
};

SubframeFilter subframeFilter(const int16_t predictor[Order], int16_t firstReflection) {
    SubframeFilter f;
    for (int m = 0; m < Order; ++m) {
        f.predictor[m] = predictor[m];
        f.zeros[m] = (PostZeros[m] * predictor[m]) >> 15;
        f.poles[m] = (PostPoles[m] * predictor[m]) >> 15;
        f.predictorReal[m] = f.predictor[m] / 4096.0;
        f.zerosReal[m] = f.zeros[m] / 4096.0;
        f.polesReal[m] = f.poles[m] / 4096.0;
    }
    f.tilt = firstReflection - (firstReflection >> 2);
    f.tiltReal = f.tilt / 65536.0;
    return f;
}

// The four sub-frames' filters of a block: its own predictor in sub-frames 2
// and 3; in 0 and 1 the previous block's, or with `interpolate` a blend.
void blockFilters(const int16_t predictor[Order], const int32_t previous[Order], bool interpolate,
                  int16_t firstReflection, SubframeFilter filters[SubframeCount]) {
    int16_t first[Order], second[Order];
    for (int m = 0; m < Order; ++m) {
        first[m] =
            int16_t(interpolate ? (predictor[m] * TwoThirds + previous[m] * OneThird + 16384) >> 15 : previous[m]);
        second[m] =
            int16_t(interpolate ? (predictor[m] * OneThird + previous[m] * TwoThirds + 16384) >> 15 : previous[m]);
    }
    filters[0] = subframeFilter(first, firstReflection);
    filters[1] = subframeFilter(second, firstReflection);
    filters[2] = filters[3] = subframeFilter(predictor, firstReflection);
}

// What the decoder carries from one sub-frame to the next.
struct DecoderState {
    int32_t history[HistoryLength] = {};  // excitation for the long-term predictor, oldest first
    int32_t previousPredictor[Order] = {};
    int16_t synthesis[Order] = {};  // filter memories, newest first
    int16_t zeros[Order] = {};
    int16_t poles[Order] = {};
};

// The long-term predictor's contribution to a sub-frame. Lags shorter than
// the sub-frame repeat what it has just produced.
void longTermVector(const int32_t history[HistoryLength], int lagBase, int code, int16_t out[SubframeFrames]) {
    if (code == NoLongTerm) {
        std::fill(out, out + SubframeFrames, int16_t(0));
        return;
    }
    int16_t buffer[HistoryLength + SubframeFrames];
    for (int i = 0; i < HistoryLength; ++i) buffer[i] = int16_t(history[i]);
    const int lag = std::clamp(code / TapChoices + lagBase + ShortestLag, 0, LongestLag);
    const int16_t* taps = LongTermTaps[code % TapChoices];
    const int16_t* source = buffer + HistoryLength - 1 - lag;
    for (int i = 0; i < SubframeFrames; ++i) {
        const int32_t value = (source[i] * taps[0] + source[i + 1] * taps[1] + 0x2000) >> 14;
        out[i] = buffer[HistoryLength + i] = int16_t(value);
    }
}

// Shifts the sub-frame's excitation into the history (the long-term part at
// 7/8) and returns the excitation the synthesis filter gets.
void advanceHistory(DecoderState& state, const int16_t pulses[SubframeFrames], const int16_t longTerm[SubframeFrames],
                    int16_t excitation[SubframeFrames]) {
    std::memmove(state.history, state.history + SubframeFrames, (HistoryLength - SubframeFrames) * sizeof(int32_t));
    for (int i = 0; i < SubframeFrames; ++i) {
        state.history[HistoryLength - SubframeFrames + i] = pulses[i] + longTerm[i] - (longTerm[i] >> 3);
        excitation[i] = int16_t(pulses[i] + longTerm[i]);
    }
}

template <typename T>
void push(T (&memory)[Order], T value) {
    std::memmove(memory + 1, memory, (Order - 1) * sizeof(T));
    memory[0] = value;
}

// Synthesis filter, then the post-filter (zeros, poles, tilt and a gain of 7/8).
void synthesize(DecoderState& state, const SubframeFilter& f, const int16_t excitation[SubframeFrames],
                int16_t out[SubframeFrames]) {
    for (int i = 0; i < SubframeFrames; ++i) {
        int64_t sum = 0;
        for (int k = 0; k < Order; ++k) sum += int64_t(state.synthesis[k]) * f.predictor[k];
        const int16_t y = clipSample(excitation[i] + (wrap32(sum + 0x800) >> 12));
        push(state.synthesis, y);

        sum = 0;
        for (int k = 0; k < Order; ++k) sum += int64_t(state.zeros[k]) * f.zeros[k];
        push(state.zeros, y);
        const int16_t z = int16_t(y + (wrap32(-int64_t(wrap32(sum))) >> 12));

        sum = int64_t(z) * 4096;
        for (int k = 0; k < Order; ++k) sum += int64_t(state.poles[k]) * f.poles[k];
        int32_t u = wrap32(sum);
        push(state.poles, clipSample(wrap32(int64_t(u) + 0x800) >> 12));
        u = wrap32(int64_t((state.poles[1] * f.tilt) >> 4) + u);
        u -= u >> 3;
        out[i] = clipSample(wrap32(int64_t(u) + 0x800) >> 12);
    }
}

// The excitation pulses of a sub-frame: positions (ascending) and level codes.
struct Pulses {
    int position[PulseCount];
    int level[PulseCount];
    int scale;
};

void pulseVector(const Pulses& p, int16_t out[SubframeFrames]) {
    std::fill(out, out + SubframeFrames, int16_t(0));
    for (int k = 0; k < PulseCount; ++k) out[p.position[k]] = int16_t(LevelFactors[p.level[k]] * PulseScales[p.scale]);
}

// ---------------------------------------------------------------------------
// The bit stream.

struct SubframeCode {
    int longTerm = NoLongTerm;
    Pulses pulses{};
};

struct BlockCode {
    int reflection[Order] = {};
    bool interpolate = false;
    int lagBase[2] = {};
    SubframeCode subframe[SubframeCount];
};

uint32_t binomial(int n, int k) {
    if (k < 0 || k > n) return 0;
    uint32_t result = 1;
    for (int i = 1; i <= k; ++i) result = result * uint32_t(n - k + i) / uint32_t(i);
    return result;
}

// The combination number of `count` ascending positions within a half: the
// count of placements a decoder passes over before reaching this one.
uint32_t combinationNumber(const int* positions, int count, int halfStart) {
    uint32_t number = 0;
    int next = 0;
    for (int i = 0; i < HalfFrames && next < count; ++i) {
        if (positions[next] - halfStart == i) ++next;
        else number += binomial(HalfFrames - 1 - i, count - next - 1);
    }
    return number;
}

class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int b = bits - 1; b >= 0; --b, ++at_)
            if ((value >> b) & 1) words_[at_ / 32] |= 1u << (31 - at_ % 32);
    }
    void write(uint8_t* out) const {
        for (int w = 0; w < 8; ++w)
            for (int b = 0; b < 4; ++b) out[4 * w + b] = uint8_t(words_[w] >> (8 * b));
    }

private:
    uint32_t words_[8] = {};
    int at_ = 0;
};

void packBlock(const BlockCode& code, uint8_t* out) {
    BitWriter bits;
    for (int i = Order - 1; i >= 0; --i) bits.put(uint32_t(code.reflection[i]), ReflectionCodebooks[i].bits);
    bits.put(code.interpolate, 1);
    bits.put(uint32_t(code.lagBase[0]) >> 4, 4);
    for (int q = SubframeCount - 1; q >= 0; --q) bits.put(uint32_t(code.subframe[q].longTerm), 7);
    uint32_t levels[SubframeCount];
    for (int q = 0; q < SubframeCount; ++q) {
        levels[q] = 0;
        for (int k = 0; k < PulseCount; ++k) levels[q] = levels[q] << 2 | uint32_t(code.subframe[q].pulses.level[k]);
    }
    bits.put(uint32_t(code.lagBase[1]) & 15, 4);
    bits.put(levels[1], 14);
    bits.put(levels[0], 14);
    bits.put(uint32_t(code.lagBase[1]) >> 4, 4);
    bits.put(levels[3], 14);
    bits.put(levels[2], 14);
    for (int q = 0; q < SubframeCount; ++q) {
        const Pulses& p = code.subframe[q].pulses;
        bits.put((uint32_t(code.lagBase[0]) >> q) & 1, 1);
        bits.put(combinationNumber(p.position, FirstHalfPulses, 0), 12);
        bits.put(combinationNumber(p.position + FirstHalfPulses, PulseCount - FirstHalfPulses, HalfFrames), 15);
        bits.put(uint32_t(p.scale), 4);
    }
    bits.write(out);
}

// ---------------------------------------------------------------------------
// Analysis.

// Levinson-Durbin: the reflection coefficients of an autocorrelation, in the
// convention A(z) = 1 + sum a[m] z^-m (a[0] = 1). All zero for silence.
void levinson(const double r[Order + 1], double a[Order + 1], double reflection[Order]) {
    std::fill(a, a + Order + 1, 0.0);
    std::fill(reflection, reflection + Order, 0.0);
    a[0] = 1;
    double error = r[0];
    for (int i = 1; i <= Order && error > 0; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = std::clamp(-acc / error, -0.999, 0.999);
        double next[Order + 1];
        std::copy(a, a + Order + 1, next);
        for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
        next[i] = k;
        std::copy(next, next + Order + 1, a);
        reflection[i - 1] = k;
        error *= 1 - k * k;
    }
}

// The nearest entry of an ascending codebook.
int nearestIndex(const Codebook& book, double value) {
    int best = 0;
    for (int i = 1; i < book.size; ++i)
        if (std::abs(book.values[i] - value) < std::abs(book.values[best] - value)) best = i;
    return best;
}

// A filter of the form sum b[m] x[n-m] - sum c[m] y[n-m], m = 1..Order, with
// its memories (newest first): the perceptual weighting.
struct PoleZeroFilter {
    double numerator[Order] = {};
    double denominator[Order] = {};
    double input[Order] = {};
    double output[Order] = {};

    double step(double x) {
        double y = x;
        for (int m = 0; m < Order; ++m) y += numerator[m] * input[m] - denominator[m] * output[m];
        push(input, x);
        push(output, y);
        return y;
    }
};

// The impulse response of the decoder's filter chain, in real numbers.
void impulseResponse(const SubframeFilter& f, double out[SubframeFrames]) {
    double y[Order] = {}, u[Order] = {};
    for (int n = 0; n < SubframeFrames; ++n) {
        double yn = n == 0 ? 1.0 : 0.0;
        for (int m = 0; m < Order; ++m) yn += f.predictorReal[m] * y[m];
        double z = yn;
        for (int m = 0; m < Order; ++m) z -= f.zerosReal[m] * y[m];
        double un = z;
        for (int m = 0; m < Order; ++m) un += f.polesReal[m] * u[m];
        out[n] = 0.875 * (un + f.tiltReal * u[0]);
        push(y, yn);
        push(u, un);
    }
}

// The energy of the excitation the decoder's filters would need to reproduce
// a signal of autocorrelation r: the impulse response g of the chain run
// backwards, then g' R g. The lower, the better the filter fits the
// spectrum; r carries the analysis's lag window and noise floor, so a pure
// tone does not drive the fit to an unstable resonance.
double excitationEnergy(const double r[InverseLength], const SubframeFilter& f) {
    double g[InverseLength];
    double u[Order] = {}, y[Order] = {};
    for (int n = 0; n < InverseLength; ++n) {
        const double un = (n == 0 ? 1 / 0.875 : 0.0) - f.tiltReal * u[0];
        double z = un;
        for (int m = 0; m < Order; ++m) z -= f.polesReal[m] * u[m];
        double yn = z;
        for (int m = 0; m < Order; ++m) yn += f.zerosReal[m] * y[m];
        double e = yn;
        for (int m = 0; m < Order; ++m) e -= f.predictorReal[m] * y[m];
        push(u, un);
        push(y, yn);
        g[n] = e;
    }
    double energy = 0;
    for (int lag = 0; lag < InverseLength; ++lag) {
        double sum = 0;
        for (int n = lag; n < InverseLength; ++n) sum += g[n] * g[n - lag];
        energy += (lag == 0 ? 1 : 2) * sum * r[lag];
    }
    return energy;
}

// ---------------------------------------------------------------------------
// The pulse search: seven pulses minimising |target - h * pulses|^2, where
// d = h' target and phi = h' h.

struct PulseSearch {
    double d[SubframeFrames];
    double phi[SubframeFrames][SubframeFrames];

    PulseSearch(const double target[SubframeFrames], const double h[SubframeFrames]) {
        for (int i = 0; i < SubframeFrames; ++i) {
            double sum = 0;
            for (int n = i; n < SubframeFrames; ++n) sum += target[n] * h[n - i];
            d[i] = sum;
        }
        // phi[i][j] = sum over n >= max(i, j) of h[n - i] h[n - j], built from the last row up.
        for (int i = SubframeFrames - 1; i >= 0; --i)
            for (int j = i; j < SubframeFrames; ++j) {
                const double below = j + 1 < SubframeFrames ? phi[i + 1][j + 1] : 0.0;
                phi[i][j] = phi[j][i] = below + h[SubframeFrames - 1 - i] * h[SubframeFrames - 1 - j];
            }
    }

    // The error change |t - h c|^2 - |t|^2 of amplitudes a at positions p.
    double error(const int* p, const double* a) const {
        double e = 0;
        for (int i = 0; i < PulseCount; ++i) {
            e += a[i] * (a[i] * phi[p[i]][p[i]] - 2 * d[p[i]]);
            for (int j = i + 1; j < PulseCount; ++j) e += 2 * a[i] * a[j] * phi[p[i]][p[j]];
        }
        return e;
    }

    Pulses search(double& bestError) const;
};

// Solves the small positive definite system m x = b in place (Gaussian
// elimination with partial pivoting); false when it is singular.
bool solve(double m[PulseCount][PulseCount], double b[PulseCount], double x[PulseCount]) {
    for (int c = 0; c < PulseCount; ++c) {
        int pivot = c;
        for (int r = c + 1; r < PulseCount; ++r)
            if (std::abs(m[r][c]) > std::abs(m[pivot][c])) pivot = r;
        if (std::abs(m[pivot][c]) < 1e-12) return false;
        std::swap(m[c], m[pivot]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < PulseCount; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < PulseCount; ++k) m[r][k] -= f * m[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = PulseCount - 1; c >= 0; --c) {
        double sum = b[c];
        for (int k = c + 1; k < PulseCount; ++k) sum -= m[c][k] * x[k];
        x[c] = sum / m[c][c];
    }
    return true;
}

Pulses PulseSearch::search(double& bestError) const {
    // Greedy placement: each pulse where it removes the most error given the
    // ones before, three in the first half and four in the second.
    int position[PulseCount];
    bool used[SubframeFrames] = {};
    double residual[SubframeFrames];
    std::copy(d, d + SubframeFrames, residual);
    int inHalf[2] = {0, 0};
    for (int k = 0; k < PulseCount; ++k) {
        int best = -1;
        double bestGain = -1;
        for (int p = 0; p < SubframeFrames; ++p) {
            const int half = p / HalfFrames;
            if (used[p] || inHalf[half] == (half == 0 ? FirstHalfPulses : PulseCount - FirstHalfPulses)) continue;
            const double gain = phi[p][p] > 0 ? residual[p] * residual[p] / phi[p][p] : 0;
            if (gain > bestGain) {
                bestGain = gain;
                best = p;
            }
        }
        used[best] = true;
        ++inHalf[best / HalfFrames];
        position[k] = best;
        const double amplitude = phi[best][best] > 0 ? residual[best] / phi[best][best] : 0;
        for (int j = 0; j < SubframeFrames; ++j) residual[j] -= amplitude * phi[j][best];
    }
    std::sort(position, position + PulseCount);

    // Their best amplitudes together, then quantised with every scale.
    double m[PulseCount][PulseCount], b[PulseCount], amplitude[PulseCount];
    for (int i = 0; i < PulseCount; ++i) {
        for (int j = 0; j < PulseCount; ++j) m[i][j] = phi[position[i]][position[j]];
        m[i][i] *= 1 + 1e-9;
        b[i] = d[position[i]];
    }
    if (!solve(m, b, amplitude))
        for (int i = 0; i < PulseCount; ++i)
            amplitude[i] = phi[position[i]][position[i]] > 0 ? d[position[i]] / phi[position[i]][position[i]] : 0;

    Pulses best{};
    bestError = INFINITY;
    for (int scale = 0; scale < ScaleCount; ++scale) {
        Pulses trial{};
        trial.scale = scale;
        double value[PulseCount];
        for (int i = 0; i < PulseCount; ++i) {
            trial.position[i] = position[i];
            const double a = amplitude[i] / PulseScales[scale];
            trial.level[i] = a >= 0 ? (a < 2 ? 0 : 1) : (a > -2 ? 2 : 3);
            value[i] = LevelFactors[trial.level[i]] * PulseScales[scale];
        }
        double e = error(trial.position, value);
        // One pulse's level at a time; changing value v to w changes the
        // error by (w - v) (2 cross + (w + v) phi - 2 d).
        for (int pass = 0; pass < LevelPasses; ++pass)
            for (int i = 0; i < PulseCount; ++i) {
                const int p = trial.position[i];
                double cross = 0;
                for (int j = 0; j < PulseCount; ++j)
                    if (j != i) cross += value[j] * phi[p][trial.position[j]];
                for (int level = 0; level < LevelCount; ++level) {
                    const double w = LevelFactors[level] * PulseScales[scale];
                    const double change = (w - value[i]) * (2 * cross + (w + value[i]) * phi[p][p] - 2 * d[p]);
                    if (change < 0) {
                        e += change;
                        value[i] = w;
                        trial.level[i] = level;
                    }
                }
            }
        if (e < bestError) {
            bestError = e;
            best = trial;
        }
    }

    // Moves: each pulse to the free place in its half (with the level) that
    // lowers the error most.
    double value[PulseCount];
    for (int i = 0; i < PulseCount; ++i) value[i] = LevelFactors[best.level[i]] * PulseScales[best.scale];
    for (int pass = 0; pass < MovePasses; ++pass) {
        bool moved = false;
        for (int k = 0; k < PulseCount; ++k) {
            const int half = k < FirstHalfPulses ? 0 : 1;
            bool taken[SubframeFrames] = {};
            for (int i = 0; i < PulseCount; ++i) taken[best.position[i]] = true;
            // The error without pulse k: e - (its own terms).
            double cross = 0;
            for (int i = 0; i < PulseCount; ++i)
                if (i != k) cross += value[i] * phi[best.position[k]][best.position[i]];
            const int at = best.position[k];
            const double without = bestError - value[k] * (value[k] * phi[at][at] - 2 * d[at] + 2 * cross);
            int bestPlace = at, bestLevel = best.level[k];
            double bestWith = bestError;
            for (int p = half * HalfFrames; p < (half + 1) * HalfFrames; ++p) {
                if (taken[p] && p != at) continue;
                double crossHere = 0;
                for (int i = 0; i < PulseCount; ++i)
                    if (i != k) crossHere += value[i] * phi[p][best.position[i]];
                for (int level = 0; level < LevelCount; ++level) {
                    const double v = LevelFactors[level] * PulseScales[best.scale];
                    const double e = without + v * (v * phi[p][p] - 2 * d[p] + 2 * crossHere);
                    if (e < bestWith - 1e-9) {
                        bestWith = e;
                        bestPlace = p;
                        bestLevel = level;
                    }
                }
            }
            if (bestPlace != at || bestLevel != best.level[k]) {
                moved = true;
                bestError = bestWith;
                best.position[k] = bestPlace;
                best.level[k] = bestLevel;
                value[k] = LevelFactors[bestLevel] * PulseScales[best.scale];
                // Keep each half in ascending order.
                const int begin = half == 0 ? 0 : FirstHalfPulses;
                const int end = half == 0 ? FirstHalfPulses : PulseCount;
                for (int i = begin + 1; i < end; ++i)
                    for (int j = i; j > begin && best.position[j - 1] > best.position[j]; --j) {
                        std::swap(best.position[j - 1], best.position[j]);
                        std::swap(best.level[j - 1], best.level[j]);
                        std::swap(value[j - 1], value[j]);
                    }
            }
        }
        if (!moved) break;
    }
    return best;
}

// ---------------------------------------------------------------------------
// The encoder.

class Encoder {
public:
    // Encodes the 240 samples at `in` into `out` (32 bytes) and what the
    // decoder makes of them into `decoded`.
    void encodeBlock(const int16_t* in, uint8_t* out, int16_t* decoded);

private:
    struct Track {  // the state a sub-frame pair is searched from
        DecoderState decoder;
        PoleZeroFilter weighting;
        double error = 0;
    };

    void analyse(double lpc[Order + 1], BlockCode& code, SubframeFilter filters[SubframeCount]);
    void openLoopLags(const double lpc[Order + 1], int pair, int lags[LagCandidates]);
    void encodeSubframe(Track& track, const SubframeFilter& filter, int lagBase, int q, SubframeCode& code,
                        int16_t* decoded) const;

    DecoderState decoder_;
    PoleZeroFilter weighting_;
    double input_[InputHistory + BlockFrames] = {};  // past input, then the block
};

// The autocorrelation of `length` samples under a Hamming window, with the
// lag window and noise floor of the analysis.
void autocorrelation(const double* samples, int length, double r[InverseLength]) {
    double windowed[AnalysisLength];
    for (int n = 0; n < length; ++n) windowed[n] = samples[n] * (0.54 - 0.46 * std::cos(2 * M_PI * n / (length - 1)));
    for (int lag = 0; lag < InverseLength; ++lag) {
        double sum = 0;
        for (int n = lag; n < length; ++n) sum += windowed[n] * windowed[n - lag];
        const double spread = 2 * M_PI * LagWindowHz * lag / 8000.0;
        r[lag] = sum * std::exp(-0.5 * spread * spread);
    }
    r[0] *= NoiseFloor;
}

void Encoder::analyse(double lpc[Order + 1], BlockCode& code, SubframeFilter filters[SubframeCount]) {
    const double* block = input_ + InputHistory;
    double r[InverseLength];
    autocorrelation(block + BlockFrames - AnalysisLength, AnalysisLength, r);
    double reflection[Order];
    levinson(r, lpc, reflection);
    // The spectra the first and the second sub-frame pair's filters must fit.
    double first[InverseLength], second[InverseLength];
    autocorrelation(block - FitLength / 2 + SubframeFrames, FitLength, first);
    autocorrelation(block + BlockFrames - FitLength, FitLength, second);

    // Nearest codebook entries, then one coefficient at a time towards the
    // entries whose filter chain needs the least excitation.
    for (int i = 0; i < Order; ++i) code.reflection[i] = nearestIndex(ReflectionCodebooks[i], reflection[i] * 32768);
    auto evaluate = [&](const int* indices, bool& interpolate) {
        int16_t values[Order], predictor[Order];
        for (int i = 0; i < Order; ++i) values[i] = ReflectionCodebooks[i].values[indices[i]];
        predictorFrom(values, predictor);
        // Sub-frames 0 and 1 fit the first pair's spectrum, 2 and 3 the second's.
        SubframeFilter held[SubframeCount], blended[SubframeCount];
        blockFilters(predictor, decoder_.previousPredictor, false, values[0], held);
        blockFilters(predictor, decoder_.previousPredictor, true, values[0], blended);
        const double own = 2 * excitationEnergy(second, held[2]);
        const double heldEnergy = 2 * excitationEnergy(first, held[0]) + own;
        const double blendedEnergy = excitationEnergy(first, blended[0]) + excitationEnergy(first, blended[1]) + own;
        interpolate = blendedEnergy < heldEnergy;
        return std::min(heldEnergy, blendedEnergy);
    };
    bool interpolate = false;
    double best = evaluate(code.reflection, interpolate);
    for (int pass = 0; pass < ReflectionPasses; ++pass) {
        bool changed = false;
        for (int i = 0; i < Order; ++i) {
            const int current = code.reflection[i];
            const int low = std::max(0, current - ReflectionReach);
            const int high = std::min(ReflectionCodebooks[i].size - 1, current + ReflectionReach);
            int trial[Order];
            std::copy(code.reflection, code.reflection + Order, trial);
            for (int index = low; index <= high; ++index) {
                if (index == current) continue;
                trial[i] = index;
                bool blend = false;
                const double energy = evaluate(trial, blend);
                if (energy < best) {
                    best = energy;
                    code.reflection[i] = index;
                    changed = true;
                }
            }
        }
        if (!changed) break;
    }
    evaluate(code.reflection, interpolate);
    code.interpolate = interpolate;

    int16_t values[Order], predictor[Order];
    for (int i = 0; i < Order; ++i) values[i] = ReflectionCodebooks[i].values[code.reflection[i]];
    predictorFrom(values, predictor);
    blockFilters(predictor, decoder_.previousPredictor, interpolate, values[0], filters);
    std::copy(predictor, predictor + Order, decoder_.previousPredictor);
}

// The delays at which the input's LPC residual over a sub-frame pair best
// matches itself, best first, at least a few samples apart.
void Encoder::openLoopLags(const double lpc[Order + 1], int pair, int lags[LagCandidates]) {
    constexpr int Longest = OpenLoopLongest;
    constexpr int Span = 2 * SubframeFrames;
    double residual[Longest + Span];
    const double* s = input_ + InputHistory + pair * Span - Longest;
    for (int n = 0; n < Longest + Span; ++n) {
        double e = s[n];
        for (int m = 1; m <= Order; ++m) e += lpc[m] * s[n - m];
        residual[n] = e;
    }
    const double* now = residual + Longest;
    double score[Longest + 1] = {};
    for (int lag = ShortestLag; lag <= Longest; ++lag) {
        double correlation = 0, energy = 0;
        for (int n = 0; n < Span; ++n) {
            correlation += now[n] * now[n - lag];
            energy += now[n - lag] * now[n - lag];
        }
        score[lag] = correlation > 0 && energy > 0 ? correlation * correlation / energy : 0;
    }
    for (int c = 0; c < LagCandidates; ++c) {
        int best = ShortestLag;
        for (int lag = ShortestLag; lag <= Longest; ++lag)
            if (score[lag] > score[best]) best = lag;
        lags[c] = best;
        for (int lag = std::max(ShortestLag, best - 4); lag <= std::min(Longest, best + 4); ++lag) score[lag] = -1;
    }
}

void Encoder::encodeSubframe(Track& track, const SubframeFilter& filter, int lagBase, int q, SubframeCode& code,
                             int16_t* decoded) const {
    const double* s = input_ + InputHistory + q * SubframeFrames;

    // The target: the weighted input less what the filters ring on with.
    int16_t zeroInput[SubframeFrames] = {}, ringing[SubframeFrames];
    DecoderState ring = track.decoder;
    synthesize(ring, filter, zeroInput, ringing);
    double target[SubframeFrames];
    PoleZeroFilter weighting = track.weighting;
    for (int n = 0; n < SubframeFrames; ++n) target[n] = weighting.step(s[n] - ringing[n]);

    // The impulse response of the chain and the weighting.
    double h[SubframeFrames];
    impulseResponse(filter, h);
    PoleZeroFilter fresh = track.weighting;
    std::fill(fresh.input, fresh.input + Order, 0.0);
    std::fill(fresh.output, fresh.output + Order, 0.0);
    for (int n = 0; n < SubframeFrames; ++n) h[n] = fresh.step(h[n]);

    // Long-term choices by their error alone; the best few go on to the pulses.
    struct Choice {
        int code;
        double error;
    };
    Choice choices[LongTermCandidates + 1];
    int chosen = 0;
    auto consider = [&](int longTerm, double e) {
        if (chosen < LongTermCandidates) {
            choices[chosen++] = {longTerm, e};
        } else if (e < choices[chosen - 1].error) {
            choices[chosen - 1] = {longTerm, e};
        } else {
            return;
        }
        for (int i = chosen - 1; i > 0 && choices[i].error < choices[i - 1].error; --i)
            std::swap(choices[i], choices[i - 1]);
    };
    double targetEnergy = 0;
    for (double t : target) targetEnergy += t * t;
    consider(NoLongTerm, targetEnergy);
    // A lag of a sub-frame or more reads history alone: every two-tap filter
    // then gives a blend of the responses to two stretches of history
    // (rounding aside). Shorter lags repeat what they produce; those codes
    // are run one by one.
    auto respond = [&](const int16_t* v, double* y) {
        for (int n = 0; n < SubframeFrames; ++n) {
            double sum = 0;
            for (int i = 0; i <= n; ++i) sum += h[n - i] * v[i];
            y[n] = sum;
        }
    };
    auto dot = [](const double* a, const double* b) {
        double sum = 0;
        for (int n = 0; n < SubframeFrames; ++n) sum += a[n] * b[n];
        return sum;
    };
    for (int step = 0; step * TapChoices < LongTermCodes; ++step) {
        const int lag = std::clamp(step + lagBase + ShortestLag, 0, LongestLag);
        const int codes = std::min(TapChoices, LongTermCodes - step * TapChoices);
        if (lag < SubframeFrames) {
            for (int f = 0; f < codes; ++f) {
                int16_t v[SubframeFrames];
                double y[SubframeFrames];
                longTermVector(track.decoder.history, lagBase, step * TapChoices + f, v);
                respond(v, y);
                double e = 0;
                for (int n = 0; n < SubframeFrames; ++n) e += (target[n] - y[n]) * (target[n] - y[n]);
                consider(step * TapChoices + f, e);
            }
            continue;
        }
        int16_t older[SubframeFrames], newer[SubframeFrames];
        for (int n = 0; n < SubframeFrames; ++n) {
            older[n] = int16_t(track.decoder.history[HistoryLength - 1 - lag + n]);
            newer[n] = int16_t(track.decoder.history[HistoryLength - lag + n]);
        }
        double a[SubframeFrames], b[SubframeFrames];
        respond(older, a);
        respond(newer, b);
        const double ta = dot(target, a), tb = dot(target, b), aa = dot(a, a), ab = dot(a, b), bb = dot(b, b);
        for (int f = 0; f < codes; ++f) {
            const double f0 = LongTermTaps[f][0] / 16384.0, f1 = LongTermTaps[f][1] / 16384.0;
            consider(step * TapChoices + f,
                     targetEnergy - 2 * (f0 * ta + f1 * tb) + f0 * f0 * aa + 2 * f0 * f1 * ab + f1 * f1 * bb);
        }
    }

    // No prediction is always among them: the fallback when the others
    // overdrive the decoder.
    bool withoutLongTerm = false;
    for (int c = 0; c < chosen; ++c) withoutLongTerm = withoutLongTerm || choices[c].code == NoLongTerm;
    if (!withoutLongTerm) choices[chosen++] = {NoLongTerm, targetEnergy};

    // Pulses for each, then the decoder run forward with each: the real
    // weighted error decides, since the decoder's arithmetic saturates and
    // wraps where the search above is linear. A choice that leaves excitation
    // beyond 16 bits in the history (which the decoder reads back wrapped)
    // is taken only when every choice does.
    Track best;
    bool bestSafe = false;
    best.error = INFINITY;
    for (int c = 0; c < chosen; ++c) {
        SubframeCode trial;
        trial.longTerm = choices[c].code;
        int16_t longTerm[SubframeFrames];
        longTermVector(track.decoder.history, lagBase, trial.longTerm, longTerm);
        double rest[SubframeFrames];
        for (int n = 0; n < SubframeFrames; ++n) {
            double y = 0;
            for (int i = 0; i <= n; ++i) y += h[n - i] * longTerm[i];
            rest[n] = target[n] - y;
        }
        double pulseError = 0;
        trial.pulses = PulseSearch(rest, h).search(pulseError);

        Track run = track;
        int16_t pulses[SubframeFrames], excitation[SubframeFrames], out[SubframeFrames];
        pulseVector(trial.pulses, pulses);
        advanceHistory(run.decoder, pulses, longTerm, excitation);
        synthesize(run.decoder, filter, excitation, out);
        for (int n = 0; n < SubframeFrames; ++n) {
            const double e = run.weighting.step(s[n] - out[n]);
            run.error += e * e;
        }
        bool safe = true;
        for (int i = HistoryLength - SubframeFrames; i < HistoryLength; ++i)
            safe = safe && run.decoder.history[i] == int16_t(run.decoder.history[i]);
        if ((safe && !bestSafe) || (safe == bestSafe && run.error < best.error)) {
            best = run;
            bestSafe = safe;
            code = trial;
            std::copy(out, out + SubframeFrames, decoded);
        }
    }
    track = best;
}

void Encoder::encodeBlock(const int16_t* in, uint8_t* out, int16_t* decoded) {
    std::memmove(input_, input_ + BlockFrames, InputHistory * sizeof(double));
    for (int n = 0; n < BlockFrames; ++n) input_[InputHistory + n] = in[n];

    BlockCode code;
    double lpc[Order + 1];
    SubframeFilter filters[SubframeCount];
    analyse(lpc, code, filters);
    for (int m = 0; m < Order; ++m) {
        weighting_.numerator[m] = lpc[m + 1] * std::pow(WeightZeros, m + 1);
        weighting_.denominator[m] = lpc[m + 1] * std::pow(WeightPoles, m + 1);
    }

    // Per sub-frame pair, the lag base around each open-loop lag (which the
    // two-tap filters reach from lag to lag + 1): the one whose decoded pair
    // has the smaller weighted error stays.
    for (int pair = 0; pair < 2; ++pair) {
        int lags[LagCandidates];
        openLoopLags(lpc, pair, lags);
        Track best;
        int16_t bestDecoded[2 * SubframeFrames];
        SubframeCode bestCodes[2];
        best.error = INFINITY;
        for (int c = 0; c < LagCandidates; ++c) {
            const int lagBase = std::clamp(lags[c] - ShortestLag - 2, 0, LagBaseLimit);
            Track track{decoder_, weighting_, 0.0};
            SubframeCode codes[2];
            int16_t pairDecoded[2 * SubframeFrames];
            for (int half = 0; half < 2; ++half) {
                const int q = 2 * pair + half;
                encodeSubframe(track, filters[q], lagBase, q, codes[half], pairDecoded + half * SubframeFrames);
            }
            if (track.error < best.error) {
                best = track;
                code.lagBase[pair] = lagBase;
                std::copy(codes, codes + 2, bestCodes);
                std::copy(pairDecoded, pairDecoded + 2 * SubframeFrames, bestDecoded);
            }
        }
        decoder_ = best.decoder;
        weighting_ = best.weighting;
        code.subframe[2 * pair] = bestCodes[0];
        code.subframe[2 * pair + 1] = bestCodes[1];
        std::copy(bestDecoded, bestDecoded + 2 * SubframeFrames, decoded + pair * 2 * SubframeFrames);
    }
    packBlock(code, out);
}

}  // namespace

std::vector<uint8_t> encodeTrueSpeech(const int16_t* pcm, size_t frames, std::vector<int16_t>* decoded) {
    const size_t blocks = (frames + TrueSpeechBlockFrames - 1) / TrueSpeechBlockFrames;
    std::vector<uint8_t> out(blocks * TrueSpeechBlockBytes);
    if (decoded) decoded->assign(blocks * TrueSpeechBlockFrames, 0);
    Encoder encoder;
    int16_t block[BlockFrames];
    int16_t blockDecoded[BlockFrames];
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = b * TrueSpeechBlockFrames;
        const size_t count = std::min(TrueSpeechBlockFrames, frames - first);
        std::copy(pcm + first, pcm + first + count, block);
        std::fill(block + count, block + BlockFrames, int16_t(0));
        encoder.encodeBlock(block, out.data() + b * TrueSpeechBlockBytes, blockDecoded);
        if (decoded) std::copy(blockDecoded, blockDecoded + BlockFrames, decoded->data() + first);
    }
    return out;
}
