#include "Mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "MixKernels.h"

namespace {

// Loop distances of 2^24 frames or more are not looked at in a segment: the
// frame count to the boundary is computed with 24 fractional bits.
constexpr int64_t BoundaryRange = int64_t(1) << 56;

// Where a voice stands against its sample, read once per mix call. Sample
// frames stay far below 2^31 (the loader caps decoded sizes), so 32.32
// positions and their mirrors fit signed 64-bit arithmetic.
struct VoiceLoop {
    const int16_t* data;
    int64_t start;  // loop start, 32.32
    int64_t end;    // loop start + loop length, 32.32
    uint32_t startFrame;
    uint32_t length;  // loop length in frames; 0 = not looped
    uint8_t type;     // LoopForward, LoopPingPong, anything else plays once
};

// Output frames until the voice reaches or crosses its loop boundary, when
// that is at most `limit` frames away; -1 when it is further (or too far to
// look at). 0 means the voice already stands on or beyond the boundary.
int64_t frames_to_boundary(const Voice& voice, const VoiceLoop& loop, int64_t position, int limit) {
    const int64_t distance = voice.direction == VoiceBackward ? position - loop.start : loop.end - position;
    if (distance <= 0) return 0;
    if (distance >= BoundaryRange) return -1;
    // ceil(distance / step) with 24 fractional bits on both sides.
    const uint32_t divisor = uint32_t(voice.step >> 8);
    if (divisor == 0) return -1;
    const uint64_t scaled = uint64_t(distance) >> 8;
    // The count exceeds the limit exactly when scaled > limit * divisor:
    // most segments end before the boundary, and need no division.
    if (scaled > uint64_t(limit) * divisor) return -1;
    uint64_t count = scaled / divisor + (scaled % divisor != 0 ? 1 : 0);
    // Less than 2^-24 frame before the boundary the scaled distance is 0;
    // one frame still remains to be played.
    if (count == 0) count = 1;
    // The truncated divisor can count one frame too many, which would read
    // past the boundary (before the data at a loop start of 0).
    while (count > 1 && (count - 1) * voice.step > uint64_t(distance)) --count;
    return int64_t(count);
}

// Moves a voice that reached its loop boundary back into the loop. False when
// the sample is not looped and the voice stops.
bool wrap_at_boundary(Voice& voice, const VoiceLoop& loop, int64_t& position) {
    if (loop.length == 0 || (loop.type != LoopForward && loop.type != LoopPingPong)) return false;
    if (loop.type == LoopForward) {
        int64_t frame = position >> 32;
        const int64_t endFrame = int64_t(loop.startFrame) + loop.length;
        if (frame >= endFrame + loop.length) frame -= ((frame - endFrame) / loop.length + 1) * int64_t(loop.length);
        else if (frame >= endFrame) frame -= loop.length;
        position = (frame << 32) | (position & 0xFFFFFFFF);
        return true;
    }
    // Ping-pong: mirror at the side reached (the mirror of x is 2 * side - x - 2^-32),
    // then again while the position lies outside [start, end).
    auto mirror_start = [&] {
        position = 2 * loop.start - 1 - position;
        voice.direction = VoiceForward;
    };
    auto mirror_end = [&] {
        position = 2 * loop.end - 1 - position;
        voice.direction = VoiceBackward;
    };
    if (voice.direction == VoiceBackward) mirror_start();
    else mirror_end();
    while (position < loop.start || position >= loop.end) {
        if (position < loop.start) mirror_start();
        else mirror_end();
    }
    return true;
}

// Starts a new ramp whenever the gains differ from the targets of the running
// one (or none runs); it departs from the gain reached so far.
void update_ramp(Voice& voice, int ramp, double unit) {
    if (voice.rampFramesLeft != 0 && voice.leftGain == voice.lastLeftTarget && voice.rightGain == voice.lastRightTarget)
        return;
    voice.lastLeftTarget = voice.leftGain;
    voice.lastRightTarget = voice.rightGain;
    const int32_t leftDiff = voice.leftGain - voice.currentLeftGain / 256;
    const int32_t rightDiff = voice.rightGain - voice.currentRightGain / 256;
    voice.leftIncrement = leftDiff != 0 ? float(double(leftDiff) / unit / ramp) : 0.0f;
    voice.rightIncrement = rightDiff != 0 ? float(double(rightDiff) / unit / ramp) : 0.0f;
    voice.rampFramesLeft = leftDiff != 0 || rightDiff != 0 ? ramp : 0;
}

// A silent voice on a forward loop: moves it over whole passes through the
// loop at once, to where the frame-by-frame segments would have it: the frame
// just after the next-to-last boundary crossing it meets in `rest` frames.
// The segments that remain are left to the caller, so that it ends with the
// same state (loop-end quirks of the boundary count included).
//
// Why the segments pass through that frame: a segment of frames_to_boundary
// never runs past the frame that crosses the loop end (its count is at most
// floor(distance / step) + 1), so unless a crossing is met exactly on the loop
// end, or inside the last segment (which, with the 24-bit count at steps of
// 2^20 and more, reaches at most one crossing, on its last frame), a segment
// starts there, where the wrap has taken off whole loop lengths.
void skip_loop_passes(const Voice& voice, const VoiceLoop& loop, int64_t& position, int& rest) {
    constexpr int64_t MinStep = int64_t(1) << 20;
    constexpr int64_t MaxStep = int64_t(1) << 40;
    constexpr int MaxRest = 1 << 22;
    if (loop.type != LoopForward || loop.length == 0) return;
    const int64_t length = int64_t(loop.length) << 32;
    const int64_t step = int64_t(voice.step);
    const int64_t distance = loop.end - position;
    if (step < MinStep || step > MaxStep || step >= length || length >= BoundaryRange || rest > MaxRest ||
        distance <= 0 || distance >= BoundaryRange)
        return;
    const int64_t travel = step * rest;
    if (travel < distance + 2 * length) return;  // fewer than three crossings
    const int64_t crossings = (travel - distance) / length + 1;
    // Crossing k is met after ceil(reach(k) / step) frames; on the loop end
    // exactly when step divides reach(k), which two crossings in a row are
    // only when step divides the loop length.
    const auto reach = [&](int64_t k) { return distance + (k - 1) * length; };
    int64_t k = crossings - 1;
    if (reach(k) % step == 0) --k;
    if (reach(k) % step == 0) return;
    const int64_t frames = reach(k) / step + 1;
    position += frames * step - k * length;
    rest -= int(frames);
}

// The smallest j >= 0 with (a + j * d) % m <= w, or -1 when there is none
// (m in (0, 2^41]; a, d in [0, m); w < m). Answers of 2^60 and more come out
// as 2^60: no voice meets that many turns in a call.
int64_t first_within(uint64_t a, uint64_t d, uint64_t m, uint64_t w) {
    constexpr uint64_t Far = uint64_t(1) << 60;
    if (a <= w) return 0;
    // Then (j * d) % m must fall in [low, high] = [m - a, m - a + w], which
    // holds no 0. With d at most m / 2 (else d and the range mirrored), the
    // smallest j that lands there without wrapping, if any; else y wraps come
    // first, y the smallest with (y * (d - m % d)) % d in [low % d, high % d]:
    // the same question on (d - m % d, d), so the moduli shrink as in Euclid.
    const auto solve = [Far](auto& self, uint64_t d, uint64_t m, uint64_t low, uint64_t high) -> int64_t {
        d %= m;
        if (d == 0) return -1;
        if (2 * d > m) return self(self, m - d, m, m - high, m - low);
        const uint64_t k = (low + d - 1) / d;
        if (k * d <= high) return int64_t(k);
        const int64_t y = self(self, d - m % d, d, low % d, high % d);
        if (y < 0) return -1;
        if (uint64_t(y) >= Far / m) return int64_t(Far);
        return int64_t(std::min(Far, (low + uint64_t(y) * m + d - 1) / d));
    };
    return solve(solve, d, m, m - a, m - a + w);
}

// A silent voice on a ping-pong loop: moves it over whole turns at once, to
// where the turn-by-turn segments would have it, just after the next-to-last
// turn it meets in `rest` frames; the rest is left to the caller.
//
// Unfolded, the voice moves forward by the step each frame, and turn m
// (counted from the loop end the voice last left forward) comes when it
// reaches E + m * L, less 2^-32 for turns at the loop start (E the loop end,
// L the loop length, 32.32). The segments follow that picture exactly unless
// a turn is met exactly on its boundary (at the loop start this shifts the
// position by 2^-32, and the count may overshoot it), or the 24-bit frame
// count of a segment comes out short (the voice then turns a frame early).
// With d the distance of a segment, its count q = ceil((d >> 8) / (step >> 8))
// comes out short (q * step < d) only when d >> 8 = q * (step >> 8) and d is
// at most 255 - q * (step & 0xFF) past q steps: d % step lies in
// [1, 255 - (step & 0xFF)] (q >= 1). The distance of the segment before turn
// m differs from the turn's distance from the start by whole steps, and over
// the turns of one parity of m those distances grow by 2 L: the first turn
// whose distance modulo the step falls in [0, 255 - (step & 0xFF)] is found
// per parity, and the skip stops before it.
void skip_pingpong_turns(Voice& voice, const VoiceLoop& loop, int64_t& position, int& rest) {
    constexpr int64_t MinStep = int64_t(1) << 20;
    constexpr int64_t MaxStep = int64_t(1) << 40;
    constexpr int MaxRest = 1 << 22;
    // Fewer turns are cheaper one by one than the searches below.
    constexpr int64_t MinTurns = 8;
    if (loop.type != LoopPingPong || loop.length == 0) return;
    const int64_t length = int64_t(loop.length) << 32;
    const int64_t step = int64_t(voice.step);
    if (step < MinStep || step > MaxStep || step >= length || length + step >= BoundaryRange || rest > MaxRest) return;
    if (position < loop.start || position >= loop.end) return;
    // Unfolded position u; a backward voice left the loop end already.
    const bool backward = voice.direction == VoiceBackward;
    const int64_t u = backward ? 2 * loop.end - 1 - position : position;
    const int64_t first = backward ? 1 : 0;  // the next turn
    // Distance from u to turn m.
    const auto reach = [&](int64_t m) { return loop.end - u + m * length - (m & 1); };
    const int64_t travel = step * rest;
    if (travel < reach(first) + MinTurns * length) return;
    // The last turn within reach: reach(m) <= travel.
    int64_t last = first + (travel - reach(first)) / length;
    while (reach(last + 1) <= travel) ++last;
    while (reach(last) > travel) --last;
    int64_t through = last - 1;  // the next-to-last turn
    // Turns m = m0 + 2j lie reach(m0) + j * 2L away.
    const uint64_t modulo = uint64_t(step);
    const uint64_t window = 255 - (modulo & 0xFF);
    const uint64_t twice = uint64_t(2 * length) % modulo;
    for (int64_t m0 = first; m0 < first + 2; ++m0) {
        const int64_t j = first_within(uint64_t(reach(m0)) % modulo, twice, modulo, window);
        if (j >= 0) through = std::min(through, m0 + 2 * j - 1);
    }
    if (through < first) return;
    // Frames to the turn and the state after its wrap.
    const int64_t frames = (reach(through) + step - 1) / step;
    const int64_t reached = u + frames * step;
    if (through % 2 == 0) {
        position = 2 * loop.end - 1 - (reached - through * length);
        voice.direction = VoiceBackward;
    } else {
        position = reached - (through + 1) * length;
        voice.direction = VoiceForward;
    }
    rest -= int(frames);
}

// A silent voice inside a loop no longer than its step: every frame crosses
// the loop, so the segments are one frame each and every wrap reduces the
// position exactly (the 24-bit count is 1 whenever the distance is at most the
// step). Moves the voice over all `rest` frames at once.
//
// A forward loop takes the position modulo the loop length. A ping-pong loop
// mirrors at each side it passes, which, unfolded, adds the step modulo twice
// the loop length: v = position - start forward, 2 L - 1 - (position - start)
// backward. One state departs from that: backward exactly on the loop start
// (v = 2 L - 1) the next frame first turns it forward there (v = 0), without
// moving it; from v = 0 the voice comes back to 2 L - 1 every `period` frames,
// if ever.
void skip_short_loop(Voice& voice, const VoiceLoop& loop, int64_t& position, int& rest) {
    constexpr int64_t MaxStep = int64_t(1) << 40;
    const int64_t length = int64_t(loop.length) << 32;
    const int64_t step = int64_t(voice.step);
    if (loop.length == 0 || step < length || step > MaxStep || position < loop.start || position >= loop.end) return;
    const auto advance = [](uint64_t from, uint64_t frames, uint64_t by, uint64_t modulo) {
        return uint64_t((from + (unsigned __int128)frames * by) % modulo);
    };
    if (loop.type == LoopForward) {
        position = loop.start +
                   int64_t(advance(uint64_t(position - loop.start), uint64_t(rest), uint64_t(step), uint64_t(length)));
        rest = 0;
        return;
    }
    if (loop.type != LoopPingPong) return;
    const uint64_t twice = uint64_t(2 * length);
    const uint64_t offset = uint64_t(position - loop.start);
    const uint64_t turnStart = twice - 1;  // v backward on the loop start
    uint64_t v = voice.direction == VoiceBackward ? turnStart - offset : offset;
    const uint64_t by = uint64_t(step) % twice;
    const int64_t first = first_within((v + 1) % twice, by, twice, 0);  // frames to v = 2 L - 1
    if (first < 0 || first >= rest) {
        v = advance(v, uint64_t(rest), by, twice);
    } else {
        const uint64_t after = uint64_t(rest - first);  // frames after reaching 2 L - 1
        const int64_t period = first_within(1, by, twice, 0);
        const uint64_t left = period > 0 ? after % uint64_t(period) : after;
        v = left == 0 ? turnStart : advance(0, left, by, twice);
    }
    if (v < uint64_t(length)) {
        position = loop.start + int64_t(v);
        voice.direction = VoiceForward;
    } else {
        position = loop.start + int64_t(turnStart - v);
        voice.direction = VoiceBackward;
    }
    rest = 0;
}

// `toSteadyGain` is 255 / unit: the steady kernels divide by 255, so gains in
// other units are scaled to 255ths first (exactly: it is 1 or 1/256).
void mix_voice(Voice& voice, float* out, int n, int rampLength, const MixKernels& kernels, double unit,
               double toSteadyGain) {
    const Sample& sample = *voice.sample;
    VoiceLoop loop;
    loop.data = sample.data;
    loop.startFrame = sample.loopStart;
    loop.type = sample.loopType;
    loop.length = sample.loopLength;
    loop.start = int64_t(sample.loopStart) << 32;
    loop.end = int64_t(uint64_t(sample.loopStart) + sample.loopLength) << 32;
    if (loop.type != LoopPingPong) voice.direction = VoiceForward;
    const int ramp = std::max(rampLength, 1);

    int64_t position = int64_t(voice.position);
    int rest = n;
    while (rest > 0) {
        update_ramp(voice, ramp, unit);
        // At zero gains without a ramp every frame adds zero: only the
        // position moves.
        const bool silent = voice.rampFramesLeft == 0 && voice.leftGain == 0 && voice.rightGain == 0;
        if (silent) {
            const int before = rest;
            skip_loop_passes(voice, loop, position, rest);
            skip_pingpong_turns(voice, loop, position, rest);
            skip_short_loop(voice, loop, position, rest);
            out += 2 * (before - rest);
            if (rest == 0) break;
        }

        int segment = rest;
        const int64_t toBoundary = frames_to_boundary(voice, loop, position, segment);
        const bool boundary = toBoundary >= 0;
        if (boundary) segment = int(toBoundary);
        const int full = segment;
        if (voice.rampFramesLeft > 0 && segment > voice.rampFramesLeft) segment = voice.rampFramesLeft;

        const int64_t step = voice.direction == VoiceBackward ? -int64_t(voice.step) : int64_t(voice.step);
        uint64_t at = uint64_t(position);
        if (voice.rampFramesLeft > 0) {
            double left = double(voice.currentLeftGain) / 256.0 / unit;
            double right = double(voice.currentRightGain) / 256.0 / unit;
            kernels.ramped(out, segment, loop.data, at, step, left, right, voice.leftIncrement, voice.rightIncrement);
            voice.currentLeftGain = int32_t(std::nearbyint(left * unit * 256.0));
            voice.currentRightGain = int32_t(std::nearbyint(right * unit * 256.0));
            voice.rampFramesLeft -= segment;
            if (voice.rampFramesLeft == 0) {
                voice.leftIncrement = 0.0f;
                voice.rightIncrement = 0.0f;
                voice.currentLeftGain = voice.leftGain * 256;
                voice.currentRightGain = voice.rightGain * 256;
                if (segment < full) {
                    position = int64_t(at);
                    rest -= segment;
                    out += 2 * segment;
                    continue;
                }
            }
        } else if (silent) {
            at += uint64_t(step) * uint64_t(segment);
        } else {
            kernels.steady(out, segment, loop.data, at, step, double(voice.leftGain) * toSteadyGain,
                           double(voice.rightGain) * toSteadyGain);
        }
        position = int64_t(at);
        rest -= segment;
        out += 2 * segment;

        if (!boundary) break;
        if (!wrap_at_boundary(voice, loop, position)) {
            voice.position = 0;
            voice.sample = nullptr;
            return;
        }
    }
    voice.position = uint64_t(position);
}

}  // namespace

void clear_voices(VoicePool& voices) {
    for (int i = 0; i < VoiceCount; ++i) {
        voices[i] = Voice{};
        voices[i].index = i;
        voices[i].step = FixedOne;
    }
}

void mix_voices(VoicePool& voices, float* out, int n, int rampLength, int32_t gainUnit) {
    mix_voices(voices, out, n, rampLength, best_mix_kernels(), gainUnit);
}

void mix_voices(VoicePool& voices, float* out, int n, int rampLength, const MixKernels& kernels, int32_t gainUnit) {
    if (n < 1) return;
    const double unit = double(gainUnit);
    const double toSteadyGain = 255.0 / unit;
    for (Voice& voice : voices) {
        if (voice.sample) mix_voice(voice, out, n, rampLength, kernels, unit, toSteadyGain);
    }
}

void convert_to_pcm16(int16_t* dst, const float* src, int frames) {
    if (frames <= 0 || !dst || !src) return;
    const int count = 2 * frames;
    int i = 0;
#if defined(__SSE2__)
    // Four at a time: NaN lanes cleared, clipped, rounded with the current
    // (nearest, ties to even) rounding mode.
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    const __m128 highest = _mm_set1_ps(32767.0f);
    for (; i + 4 <= count; i += 4) {
        __m128 value = _mm_loadu_ps(src + i);
        value = _mm_and_ps(value, _mm_cmpord_ps(value, value));
        value = _mm_min_ps(_mm_max_ps(value, lowest), highest);
        const __m128i rounded = _mm_cvtps_epi32(value);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(rounded, rounded));
    }
#endif
    for (; i < count; ++i) {
        float value = src[i];
        if (value != value) value = 0.0f;  // NaN
        value = std::clamp(value, -32768.0f, 32767.0f);
        dst[i] = int16_t(std::lrint(value));
    }
}
