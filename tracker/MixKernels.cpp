#include "MixKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MIX_KERNELS_X86 1
#endif

namespace {

constexpr double FractionScale = 1.0 / 2147483648.0;  // top 31 fraction bits -> [0, 1)
// 1/255 = 2^-8 * (1 + 2^-8 + 2^-16 + ...): the nearest double keeps the terms
// down to 2^-56, and what it leaves is exactly 2^-56 / 255, whose nearest
// double is the first part times 2^-56.
constexpr double InverseHigh = 1.0 / 255.0;
constexpr double InverseLow = InverseHigh / 72057594037927936.0;  // 2^56

// Linear interpolation at a 32.32 position.
inline double interpolate(const int16_t* data, uint64_t position) {
    const uint64_t i = position >> 32;
    const double t = double(uint32_t(position) >> 1) * FractionScale;
    const double a = data[i];
    const double b = data[i + 1];
    return a + t * (b - a);
}

// A stereo frame in double precision: both sides take the same operations, so
// they are computed side by side.
typedef double StereoDouble __attribute__((vector_size(16)));
typedef float StereoFloat __attribute__((vector_size(8)));

// out += s * gain / 255 for one frame, each side rounded to float.
inline void add_frame(float* out, double s, StereoDouble gains) {
    StereoFloat mixed;
    std::memcpy(&mixed, out, sizeof mixed);
    const StereoDouble sum = __builtin_convertvector(mixed, StereoDouble) + s * gains / 255.0;
    mixed = __builtin_convertvector(sum, StereoFloat);
    std::memcpy(out, &mixed, sizeof mixed);
}

// Mixes frames at fixed gains, two frames per iteration. Every lane computes
// exactly what interpolate and add_frame compute.
void steady_baseline(float* out, int frames, const int16_t* data, uint64_t& position, int64_t step, double leftGain,
                     double rightGain) {
    uint64_t pos = position;
    const StereoDouble gains = {leftGain, rightGain};
#if defined(__SSE2__)
    const __m128d gain = _mm_set_pd(rightGain, leftGain);
    const __m128d gainUnits = _mm_set1_pd(255.0);
    const __m128d fractionScale = _mm_set1_pd(FractionScale);
    for (int pairs = frames >> 1; pairs > 0; --pairs) {
        const uint64_t pos1 = pos + uint64_t(step);
        const uint64_t i0 = pos >> 32;
        const uint64_t i1 = pos1 >> 32;
        const __m128d a = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, data[i1], data[i0]));
        const __m128d b = _mm_cvtepi32_pd(_mm_set_epi32(0, 0, data[i1 + 1], data[i0 + 1]));
        const __m128d t = _mm_mul_pd(
            _mm_cvtepi32_pd(_mm_set_epi32(0, 0, int(uint32_t(pos1) >> 1), int(uint32_t(pos) >> 1))), fractionScale);
        const __m128d s = _mm_add_pd(a, _mm_mul_pd(t, _mm_sub_pd(b, a)));
        pos = pos1 + uint64_t(step);

        const __m128d add0 = _mm_div_pd(_mm_mul_pd(_mm_unpacklo_pd(s, s), gain), gainUnits);
        const __m128d add1 = _mm_div_pd(_mm_mul_pd(_mm_unpackhi_pd(s, s), gain), gainUnits);
        const __m128 mixed = _mm_loadu_ps(out);
        const __m128d first = _mm_add_pd(_mm_cvtps_pd(mixed), add0);
        const __m128d second = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(mixed, mixed)), add1);
        _mm_storeu_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(first), _mm_cvtpd_ps(second)));
        out += 4;
    }
#else
    for (int pairs = frames >> 1; pairs > 0; --pairs) {
        const double s0 = interpolate(data, pos);
        pos += uint64_t(step);
        const double s1 = interpolate(data, pos);
        pos += uint64_t(step);
        add_frame(out, s0, gains);
        add_frame(out + 2, s1, gains);
        out += 4;
    }
#endif
    if (frames & 1) {
        add_frame(out, interpolate(data, pos), gains);
        pos += uint64_t(step);
    }
    position = pos;
}

// One frame along a ramp: out += s * gain, then the gains move on.
inline void add_ramped_frame(float* out, double s, double& leftGain, double& rightGain, double leftIncrement,
                             double rightIncrement) {
    out[0] = float(out[0] + s * leftGain);
    out[1] = float(out[1] + s * rightGain);
    leftGain += leftIncrement;
    rightGain += rightIncrement;
}

void ramped_baseline(float* out, int frames, const int16_t* data, uint64_t& position, int64_t step, double& leftGain,
                     double& rightGain, double leftIncrement, double rightIncrement) {
    uint64_t pos = position;
    for (int i = 0; i < frames; ++i) {
        add_ramped_frame(out, interpolate(data, pos), leftGain, rightGain, leftIncrement, rightIncrement);
        pos += uint64_t(step);
        out += 2;
    }
    position = pos;
}

const MixKernels Baseline{"baseline", steady_baseline, ramped_baseline};

#if MIX_KERNELS_X86

#define AVX2_TARGET __attribute__((target("avx2,fma")))

// The two neighbours S[i], S[i + 1] of a position in one 32-bit word.
inline int32_t neighbours_at(const int16_t* data, uint64_t position) {
    int32_t pair;
    std::memcpy(&pair, data + (position >> 32), sizeof pair);
    return pair;
}

// 64-bit integers below 2^51 in magnitude as doubles: added to the bits of
// 1.5 * 2^52 each lands in the significand, and 1.5 * 2^52 is taken off.
constexpr uint64_t ExactDoubleMagic = 0x4338000000000000;  // 1.5 * 2^52
AVX2_TARGET inline __m256d exact_double(__m256i x) {
    const __m256i magic = _mm256_set1_epi64x(int64_t(ExactDoubleMagic));
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(x, magic)), _mm256_castsi256_pd(magic));
}

// Four frames at a time, in the lane order 0, 2, 1, 3: the sample times 2^32
// at each of the `positions`, from their neighbour `pairs` (S[i] and S[i + 1]
// in the low two 16-bit words of each 64-bit lane), exact in double: S[i] * 2^32 + K * (S[i + 1] -
// S[i]), with K the fraction's top 31 bits shifted back into place. Worked
// out in 64-bit integers (below 2^50), which are then made doubles exactly.
AVX2_TARGET inline __m256d scaled_samples(__m256i pairs, __m256i positions) {
    // S[i] and 2 * (S[i + 1] - S[i]) in the lanes' low 32 bits.
    const __m256i a = _mm256_madd_epi16(pairs, _mm256_set1_epi64x(1));
    const __m256i twiceDifference = _mm256_madd_epi16(pairs, _mm256_set1_epi64x(0x0002FFFE));
    // K / 2, the top 31 fraction bits, in the low 32 bits (the fraction's own
    // half of the lane shifted alone; the multiply ignores the high half).
    const __m256i k = _mm256_srli_epi32(positions, 1);
    return exact_double(_mm256_add_epi64(_mm256_slli_epi64(a, 32), _mm256_mul_epi32(k, twiceDifference)));
}

// The neighbour pairs of four frames that lie within eight sample frames of
// each other, from one 16-byte load at frame `base` (the lowest of the four
// integer parts): each 64-bit lane of `positions` picks its pair S[i], S[i + 1]
// into its low 32 bits with a byte shuffle, the rest zero, as scaled_samples
// takes them.
AVX2_TARGET inline __m256i pairs_in(__m256i frames, uint64_t base, __m256i positions) {
    // Offset d of each lane's frame from the base; the shuffle takes bytes
    // 2d..2d + 3 to the low 32 bits (d * 0x02020202 + 0x03020100) and clears
    // the high 32 bits (bytes with the top bit set).
    const __m256i offset = _mm256_sub_epi64(_mm256_srli_epi64(positions, 32), _mm256_set1_epi64x(int64_t(base)));
    const __m256i control = _mm256_add_epi64(_mm256_mul_epu32(offset, _mm256_set1_epi64x(0x02020202)),
                                             _mm256_set1_epi64x(int64_t(0x8080808003020100)));
    return _mm256_shuffle_epi8(frames, control);
}

AVX2_TARGET inline __m256i near_pairs(const int16_t* data, uint64_t base, __m256i positions) {
    const __m256i frames = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)));
    return pairs_in(frames, base, positions);
}

// The neighbour pairs of four frames at any distance, one load each.
AVX2_TARGET inline __m256i far_pairs(const int16_t* data, uint64_t first, uint64_t step) {
    return _mm256_set_m128i(_mm_unpacklo_epi64(_mm_cvtsi32_si128(neighbours_at(data, first + step)),
                                               _mm_cvtsi32_si128(neighbours_at(data, first + 3 * step))),
                            _mm_unpacklo_epi64(_mm_cvtsi32_si128(neighbours_at(data, first)),
                                               _mm_cvtsi32_si128(neighbours_at(data, first + 2 * step))));
}

// Steps of at most this size keep four frames' pairs within eight sample
// frames: the integer parts of four positions span at most 3 * step + 1 < 6
// frames, and the pair of the last reaches one further.
constexpr uint64_t NearStepLimit = uint64_t(3) << 31;  // 1.5 frames

// Walks a voice's positions four frames at a time. Near: |step| is at most
// NearStepLimit, and the data may be read 8 frames past any position played
// (samples carry spare zero frames after their data).
template <bool Near>
struct FourFrames {
    const int16_t* data;
    uint64_t position;  // of the next frame
    uint64_t step;
    uint64_t lowest;    // from the position to the lowest of the next four
    __m256i positions;  // of the next four frames, in the lane order of scaled_samples
    __m256i advance;

    AVX2_TARGET FourFrames(const int16_t* samples, uint64_t first, int64_t signedStep)
        : data(samples), position(first), step(uint64_t(signedStep)), lowest(signedStep < 0 ? 3 * step : 0) {
        positions = _mm256_setr_epi64x(int64_t(first), int64_t(first + 2 * step), int64_t(first + step),
                                       int64_t(first + 3 * step));
        advance = _mm256_set1_epi64x(int64_t(4 * step));
    }

    // The next four frames' samples times 2^32, lanes in the order 0, 2, 1, 3.
    AVX2_TARGET __m256d next() {
        const __m256i pairs =
            Near ? near_pairs(data, (position + lowest) >> 32, positions) : far_pairs(data, position, step);
        const __m256d s = scaled_samples(pairs, positions);
        positions = _mm256_add_epi64(positions, advance);
        position += 4 * step;
        return s;
    }
};

// Eight frames per load: at |step| up to 6/7 frame the integer parts of eight
// positions span at most 6 frames, so that all their pairs lie in one 16-byte
// load, shared by two fours.
constexpr uint64_t NearEightStepLimit = (uint64_t(6) << 32) / 7;

struct EightFrames {
    const int16_t* data;
    uint64_t position;  // of the next frame
    uint64_t step;
    uint64_t lowest;  // from the position to the lowest of the next eight
    __m256i first;    // positions of the next frames 0, 2, 1, 3
    __m256i second;   // and 4, 6, 5, 7
    __m256i advance;

    AVX2_TARGET EightFrames(const int16_t* samples, uint64_t start, int64_t signedStep)
        : data(samples), position(start), step(uint64_t(signedStep)), lowest(signedStep < 0 ? 7 * step : 0) {
        first = _mm256_setr_epi64x(int64_t(start), int64_t(start + 2 * step), int64_t(start + step),
                                   int64_t(start + 3 * step));
        second = _mm256_add_epi64(first, _mm256_set1_epi64x(int64_t(4 * step)));
        advance = _mm256_set1_epi64x(int64_t(8 * step));
    }

    // The next eight frames' samples times 2^32, as two fours, as
    // scaled_samples computes them; the neighbour pairs of all eight are
    // picked by one shuffle into 32-bit lanes (the first four's in the even
    // lanes, the second four's in the odd), and split by one multiply-add
    // each.
    AVX2_TARGET void next(__m256d& firstFour, __m256d& secondFour) {
        const uint64_t base = (position + lowest) >> 32;
        const __m256i frames =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + base)));
        const __m256i parts = _mm256_blend_epi32(_mm256_srli_epi64(first, 32), second, 0xAA);
        const __m256i offsets = _mm256_sub_epi32(parts, _mm256_set1_epi32(int32_t(base)));
        // Byte offsets 2 * offset (below 16) copied into all four bytes, plus 0, 1, 2, 3.
        const __m256i spread = _mm256_shuffle_epi8(
            _mm256_add_epi32(offsets, offsets), _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0,
                                                                 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
        const __m256i control = _mm256_add_epi32(spread, _mm256_set1_epi32(0x03020100));
        const __m256i pairs = _mm256_shuffle_epi8(frames, control);
        const __m256i twiceDifference = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x0002FFFE));
        // S[i] plus the high half of exact_double's constant, for both fours
        // at once (between 0x43378000 and 0x43387FFF: no carry).
        const __m256i a = _mm256_add_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi32(1)),
                                           _mm256_set1_epi32(int32_t(ExactDoubleMagic >> 32)));
        const __m256i firstBiased =
            _mm256_add_epi64(_mm256_slli_epi64(a, 32), _mm256_mul_epi32(_mm256_srli_epi32(first, 1), twiceDifference));
        const __m256i secondBiased =
            _mm256_add_epi64(_mm256_and_si256(a, _mm256_set1_epi64x(int64_t(0xFFFFFFFF00000000))),
                             _mm256_mul_epi32(_mm256_srli_epi32(second, 1), _mm256_srli_epi64(twiceDifference, 32)));
        const __m256d magic = _mm256_castsi256_pd(_mm256_set1_epi64x(int64_t(ExactDoubleMagic)));
        firstFour = _mm256_sub_pd(_mm256_castsi256_pd(firstBiased), magic);
        secondFour = _mm256_sub_pd(_mm256_castsi256_pd(secondBiased), magic);
        first = _mm256_add_epi64(first, advance);
        second = _mm256_add_epi64(second, advance);
        position += 8 * step;
    }
};

// Runs `add` on `eights` times eight frames, fetching two eights ahead. The
// walk, the adder and the output pointer are held in locals: the stores into
// the buffer may alias anything, and would make the compiler reload them.
template <typename Add>
AVX2_TARGET inline void mix_eights(EightFrames& walker, float*& output, int eights, Add& adder) {
    if (eights == 0) return;
    EightFrames walk = walker;
    Add add = adder;
    float* out = output;
    __m256d first, second;
    walk.next(first, second);
    __m256d nextFirst = first, nextSecond = second;
    if (eights > 1) walk.next(nextFirst, nextSecond);
    for (int e = 2; e < eights; ++e) {
        __m256d aheadFirst, aheadSecond;
        walk.next(aheadFirst, aheadSecond);
        add(out, first);
        add(out + 8, second);
        first = nextFirst;
        second = nextSecond;
        nextFirst = aheadFirst;
        nextSecond = aheadSecond;
        out += 16;
    }
    add(out, first);
    add(out + 8, second);
    out += 16;
    if (eights > 1) {
        add(out, nextFirst);
        add(out + 8, nextSecond);
        out += 16;
    }
    walker = walk;
    adder = add;
    output = out;
}

// out[0..7] = float(out + add), four interleaved frames in two halves.
AVX2_TARGET inline void add_four_frames(float* out, __m256d first, __m256d second) {
    const __m256d low = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out)), first);
    const __m256d high = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(out + 4)), second);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(low));
    _mm_storeu_ps(out + 4, _mm256_cvtpd_ps(high));
}

// The same for the first `frames` (1 to 3) of the four; the floats past them
// are neither read nor written.
AVX2_TARGET inline void add_some_frames(float* out, __m256d first, __m256d second, int frames) {
    const __m128i count = _mm_set1_epi32(frames);
    const __m128i early = _mm_cmpgt_epi32(count, _mm_setr_epi32(0, 0, 1, 1));
    const __m128i late = _mm_cmpgt_epi32(count, _mm_setr_epi32(2, 2, 3, 3));
    const __m256d low = _mm256_add_pd(_mm256_cvtps_pd(_mm_maskload_ps(out, early)), first);
    const __m256d high = _mm256_add_pd(_mm256_cvtps_pd(_mm_maskload_ps(out + 4, late)), second);
    _mm_maskstore_ps(out, early, _mm256_cvtpd_ps(low));
    _mm_maskstore_ps(out + 4, late, _mm256_cvtpd_ps(high));
}

// The samples times 2^32 of the last `frames` (1 to 3) frames of a call, in
// the lanes of a four; the lanes past them repeat the last frame, so that
// nothing beyond the frames played is read.
AVX2_TARGET inline __m256d last_samples(const int16_t* data, uint64_t position, uint64_t step, int frames) {
    const uint64_t second = frames > 1 ? position + step : position;
    const uint64_t third = frames > 2 ? second + step : second;
    const __m256i pairs = _mm256_set_m128i(_mm_unpacklo_epi64(_mm_cvtsi32_si128(neighbours_at(data, second)),
                                                              _mm_cvtsi32_si128(neighbours_at(data, third))),
                                           _mm_unpacklo_epi64(_mm_cvtsi32_si128(neighbours_at(data, position)),
                                                              _mm_cvtsi32_si128(neighbours_at(data, third))));
    return scaled_samples(pairs,
                          _mm256_setr_epi64x(int64_t(position), int64_t(third), int64_t(second), int64_t(third)));
}

// x / 255 as the division rounds it (see divide_by_255_fused).
AVX2_TARGET inline __m256d divide_by_255(__m256d x) {
    return _mm256_fmadd_pd(x, _mm256_set1_pd(InverseHigh), _mm256_mul_pd(x, _mm256_set1_pd(InverseLow)));
}

// Runs `add` on the samples of every four of `quads` times four frames,
// fetching the samples two fours ahead of the ones being added, so that the
// work of three iterations overlaps.
template <typename Walk, typename Add>
AVX2_TARGET inline void mix_fours(Walk& walk, float*& out, int quads, Add& add) {
    if (quads == 0) return;
    __m256d s = walk.next();
    __m256d next = quads > 1 ? walk.next() : s;
    for (int q = 2; q < quads; ++q) {
        const __m256d ahead = walk.next();
        add(out, s);
        s = next;
        next = ahead;
        out += 8;
    }
    add(out, s);
    out += 8;
    if (quads > 1) {
        add(out, next);
        out += 8;
    }
}

// The adders below take four frames' samples times 2^32 (in the lane order
// 0, 2, 1, 3) and work out what to add to the buffer (adds); this base adds
// all four frames (operator()) or the first few (some).
template <typename Adder>
struct FourAdder {
    AVX2_TARGET void operator()(float* out, __m256d s) {
        __m256d first, second;
        static_cast<Adder*>(this)->adds(s, first, second, 4);
        add_four_frames(out, first, second);
    }
    AVX2_TARGET void some(float* out, __m256d s, int frames) {
        __m256d first, second;
        static_cast<Adder*>(this)->adds(s, first, second, frames);
        add_some_frames(out, first, second, frames);
    }
};

// Four frames at fixed gains, s * gain exact: out += s * gain / 255 with the
// gain and 1/255 folded into one constant of two parts.
struct SteadyFour : FourAdder<SteadyFour> {
    __m256d leftHigh, leftLow;  // gain / 255 * 2^-32 in two parts
    __m256d rightHigh, rightLow;
    AVX2_TARGET void adds(__m256d s, __m256d& first, __m256d& second, int) const {
        const __m256d leftAdd = _mm256_fmadd_pd(s, leftHigh, _mm256_mul_pd(s, leftLow));
        const __m256d rightAdd = _mm256_fmadd_pd(s, rightHigh, _mm256_mul_pd(s, rightLow));
        first = _mm256_unpacklo_pd(leftAdd, rightAdd);
        second = _mm256_unpackhi_pd(leftAdd, rightAdd);
    }
};

// gain / 255 * 2^-32 as high + low, to within 2^-100 of it: high is within
// a unit in the last place of the quotient, so g - 255 * high is a small
// multiple of that unit, exact in the fused multiply-add, and low is its
// quotient to 53 bits.
inline void split_gain(double gain, double& high, double& low) {
    const double g = gain * 0x1p-32;
    high = g * InverseHigh;
    low = std::fma(-high, 255.0, g) * InverseHigh;
}

// Four frames at fixed gains: out += s * gain / 255, the product rounded first.
struct SteadyFourRounded : FourAdder<SteadyFourRounded> {
    __m256d left;  // gain * 2^-32
    __m256d right;
    AVX2_TARGET void adds(__m256d s, __m256d& first, __m256d& second, int) const {
        const __m256d leftAdd = divide_by_255(_mm256_mul_pd(s, left));
        const __m256d rightAdd = divide_by_255(_mm256_mul_pd(s, right));
        first = _mm256_unpacklo_pd(leftAdd, rightAdd);
        second = _mm256_unpackhi_pd(leftAdd, rightAdd);
    }
};

// Four frames along a ramp: out += s * gain, the gains (left, right) moving
// by their increments after each frame in one chain of additions, as in the
// baseline; after `frames` of the four the gains stop.
struct RampedFour : FourAdder<RampedFour> {
    __m128d gain;
    __m128d increment;
    AVX2_TARGET void adds(__m256d scaled, __m256d& first, __m256d& second, int frames) {
        const __m256d s = _mm256_mul_pd(scaled, _mm256_set1_pd(0x1p-32));  // s0 s2 s1 s3
        const __m128d g1 = _mm_add_pd(gain, increment);
        const __m128d g2 = _mm_add_pd(g1, increment);
        const __m128d g3 = _mm_add_pd(g2, increment);
        first = _mm256_mul_pd(_mm256_unpacklo_pd(s, s), _mm256_set_m128d(g1, gain));
        second = _mm256_mul_pd(_mm256_unpackhi_pd(s, s), _mm256_set_m128d(g3, g2));
        gain = frames == 4 ? _mm_add_pd(g3, increment) : frames == 3 ? g3 : frames == 2 ? g2 : g1;
    }
};

// The exponent of the lowest set bit of x (finite, not zero).
inline int lowest_bit_exponent(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int field = int(bits >> 52) & 0x7FF;
    uint64_t significand = bits & ((uint64_t(1) << 52) - 1);
    if (field != 0) significand |= uint64_t(1) << 52;
    return (field != 0 ? field - 1075 : -1074) + __builtin_ctzll(significand);
}

// Whether every addition of `frames` steps along a ramp is exact, so that the
// gain after n frames is gain + n * increment however it is summed. With 2^e
// at or below the larger of the first and the last gain's magnitudes and
// above both, every gain reached lies below 2^(e + 1); so when gain and
// increment are whole multiples of 2^(e - 52), so is every gain, and each has
// at most 53 bits. (The last gain rounded comes out at 2^(e + 1) or above
// whenever it lies there.) The multiples are kept at 2^-1042 or above, so
// that the gains scaled by 2^-32 are exact too.
inline bool ramp_adds_exact(double gain, double increment, int frames) {
    const double top = std::max(std::fabs(gain), std::fabs(std::fma(double(frames), increment, gain)));
    if (top == 0.0) return true;
    if (!(top >= 0x1p-1000 && top < 0x1p1000)) return false;  // NaN and infinities too
    uint64_t bits;
    std::memcpy(&bits, &top, sizeof bits);
    const int low = int(bits >> 52) - 1023 - 52;
    if (low < -1042) return false;
    return (gain == 0.0 || lowest_bit_exponent(gain) >= low) &&
           (increment == 0.0 || lowest_bit_exponent(increment) >= low);
}

// Four frames along a ramp whose additions are exact (ramp_adds_exact): the
// gains of the four frames side by side, (left, right) of frames 0 and 1 in
// `early`, of 2 and 3 in `late`, all scaled by 2^-32 as the samples come.
struct RampedFourExact : FourAdder<RampedFourExact> {
    __m256d early;
    __m256d late;
    __m256d advance;  // four increments
    AVX2_TARGET void adds(__m256d scaled, __m256d& first, __m256d& second, int) {
        first = _mm256_mul_pd(_mm256_unpacklo_pd(scaled, scaled), early);
        second = _mm256_mul_pd(_mm256_unpackhi_pd(scaled, scaled), late);
        early = _mm256_add_pd(early, advance);
        late = _mm256_add_pd(late, advance);
    }
};

// Mixes `frames` frames from `position` on with `add`, four at a time and
// eight per load where the step allows and `Eights` asks for it, the last
// one to three frames as part of a four; returns the position after them.
// (Along a chain of gain additions the longer iteration measured slower.)
template <bool Near, bool Eights, typename Add>
AVX2_TARGET uint64_t mix_frames(float* out, int frames, const int16_t* data, uint64_t position, int64_t step,
                                Add& add) {
    int quads = frames >> 2;
    if (Near && Eights && uint64_t(step < 0 ? -step : step) <= NearEightStepLimit) {
        EightFrames walk(data, position, step);
        mix_eights(walk, out, quads >> 1, add);
        position = walk.position;
        quads &= 1;
    }
    if (quads > 0) {
        FourFrames<Near> walk(data, position, step);
        mix_fours(walk, out, quads, add);
        position = walk.position;
    }
    const int rest = frames & 3;
    if (rest == 0) return position;
    add.some(out, last_samples(data, position, uint64_t(step), rest), rest);
    return position + uint64_t(step) * uint64_t(rest);
}

// Whether s * gain is exact in double for every frame: s * 2^31 is an integer
// of magnitude at most 2^46, so with an integer gain of at most 128 the
// product has at most 53 bits.
inline bool gain_product_exact(double leftGain, double rightGain) {
    const double gain = std::max(std::fabs(leftGain), std::fabs(rightGain));
    return gain <= 128.0 && leftGain == std::floor(leftGain) && rightGain == std::floor(rightGain);
}

template <bool Near>
AVX2_TARGET void steady_avx2(float* out, int frames, const int16_t* data, uint64_t& position, int64_t step,
                             double leftGain, double rightGain) {
    // s * gain = (s * 2^32) * (gain * 2^-32), both exact scalings.
    if (gain_product_exact(leftGain, rightGain)) {
        double lh, ll, rh, rl;
        split_gain(leftGain, lh, ll);
        split_gain(rightGain, rh, rl);
        SteadyFour add{{}, _mm256_set1_pd(lh), _mm256_set1_pd(ll), _mm256_set1_pd(rh), _mm256_set1_pd(rl)};
        position = mix_frames<Near, true>(out, frames, data, position, step, add);
    } else {
        SteadyFourRounded add{{}, _mm256_set1_pd(leftGain * 0x1p-32), _mm256_set1_pd(rightGain * 0x1p-32)};
        position = mix_frames<Near, true>(out, frames, data, position, step, add);
    }
}

template <bool Near>
AVX2_TARGET void ramped_avx2(float* out, int frames, const int16_t* data, uint64_t& position, int64_t step,
                             double& leftGain, double& rightGain, double leftIncrement, double rightIncrement) {
    if (ramp_adds_exact(leftGain, leftIncrement, frames) && ramp_adds_exact(rightGain, rightIncrement, frames)) {
        // gain + n * increment, rounded once, is the exact sum.
        const __m128d gains = _mm_setr_pd(leftGain, rightGain);
        const __m128d increments = _mm_setr_pd(leftIncrement, rightIncrement);
        const __m128d scale = _mm_set1_pd(0x1p-32);
        __m128d at[4];
        for (int n = 0; n < 4; ++n) at[n] = _mm_mul_pd(_mm_fmadd_pd(_mm_set1_pd(n), increments, gains), scale);
        RampedFourExact add{{},
                            _mm256_set_m128d(at[1], at[0]),
                            _mm256_set_m128d(at[3], at[2]),
                            _mm256_setr_pd(leftIncrement * 0x1p-30, rightIncrement * 0x1p-30, leftIncrement * 0x1p-30,
                                           rightIncrement * 0x1p-30)};
        position = mix_frames<Near, true>(out, frames, data, position, step, add);
        leftGain = std::fma(double(frames), leftIncrement, leftGain);
        rightGain = std::fma(double(frames), rightIncrement, rightGain);
    } else {
        RampedFour add{{}, _mm_setr_pd(leftGain, rightGain), _mm_setr_pd(leftIncrement, rightIncrement)};
        position = mix_frames<Near, false>(out, frames, data, position, step, add);
        leftGain = _mm_cvtsd_f64(add.gain);
        rightGain = _mm_cvtsd_f64(_mm_unpackhi_pd(add.gain, add.gain));
    }
}

bool near_step(int64_t step) { return uint64_t(step < 0 ? -step : step) <= NearStepLimit; }

AVX2_TARGET void steady_avx2_any(float* out, int frames, const int16_t* data, uint64_t& position, int64_t step,
                                 double leftGain, double rightGain) {
    if (near_step(step)) steady_avx2<true>(out, frames, data, position, step, leftGain, rightGain);
    else steady_avx2<false>(out, frames, data, position, step, leftGain, rightGain);
}

AVX2_TARGET void ramped_avx2_any(float* out, int frames, const int16_t* data, uint64_t& position, int64_t step,
                                 double& leftGain, double& rightGain, double leftIncrement, double rightIncrement) {
    if (near_step(step))
        ramped_avx2<true>(out, frames, data, position, step, leftGain, rightGain, leftIncrement, rightIncrement);
    else ramped_avx2<false>(out, frames, data, position, step, leftGain, rightGain, leftIncrement, rightIncrement);
}

const MixKernels Avx2{"avx2", steady_avx2_any, ramped_avx2_any};

#endif

}  // namespace

const MixKernels& baseline_mix_kernels() { return Baseline; }

const MixKernels* avx2_mix_kernels() {
#if MIX_KERNELS_X86
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported ? &Avx2 : nullptr;
#else
    return nullptr;
#endif
}

const MixKernels& best_mix_kernels() {
    const MixKernels* avx2 = avx2_mix_kernels();
    return avx2 ? *avx2 : Baseline;
}

double divide_by_255_fused(double x) { return std::fma(x, InverseHigh, x * InverseLow); }
