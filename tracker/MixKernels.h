#pragma once
// The mixer's inner loops: one voice's frames resampled with linear
// interpolation and added into an interleaved stereo float buffer, at steady
// gains or along a gain ramp. Two sets give the same bits: the baseline set
// runs on any x86-64 processor; the AVX2 set mixes four or eight frames at a
// time and divides by 255 through a two-part reciprocal and a fused
// multiply-add, which rounds exactly as the division does (with the gain
// folded in when s * gain is exact), and computes the gains of a ramp side by
// side when its additions are exact.
//
// Per frame, with the position in 32.32 fixed point: i = integer part,
// t = top 31 fraction bits * 2^-31, s = S[i] + t * (S[i + 1] - S[i]) in
// double. Then, each side rounded to float after the addition:
//   steady: out += s * gain / 255
//   ramped: out += s * gain, then gain += increment
// and position += step (a negative step moves backward).
#include <cstdint>

struct MixKernels {
    const char* name;
    void (*steady)(float* out, int frames, const int16_t* data, uint64_t& position, int64_t step, double leftGain,
                   double rightGain);
    void (*ramped)(float* out, int frames, const int16_t* data, uint64_t& position, int64_t step, double& leftGain,
                   double& rightGain, double leftIncrement, double rightIncrement);
};

// The set for any x86-64 processor (and any other, in plain C++).
const MixKernels& baseline_mix_kernels();
// The AVX2 set, or null when the processor lacks AVX2 or FMA.
const MixKernels* avx2_mix_kernels();
// The fastest set this processor runs.
const MixKernels& best_mix_kernels();

// x / 255 rounded to nearest as one division would round it, without the
// division: x * (1/255) in two parts summed by one fused multiply-add. Exact
// for every finite x: x / 255 lies at least 1/510 of a unit in the last place
// from any rounding boundary (x has a 53-bit integer significand and 255 is
// odd), and the two parts miss 1/255 by under 2^-100 of it. Used by the AVX2
// kernels; here so that it can be checked against the division.
double divide_by_255_fused(double x);
