// The channel mixer: loops, the end of a sample, gain ramps across calls, the
// 16-bit conversion, and the boundary counts that once hung or read outside
// the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ModuleFixture.h"
#include "VoiceUpdate.h"

namespace {

// The gain-ramp length at 44100 Hz.
constexpr int RampLength = 128;

// A pool of voices, every one idle.
struct Voices {
    VoicePool pool;
    Voices() { clear_voices(pool); }
};

// Puts a sample on voice 0 at the given step and gains, with no ramp pending.
Voice& play(Voices& voices, const Sample* sample, uint64_t step, int leftGain, int rightGain) {
    Voice& voice = voices.pool[0];
    voice.sample = sample;
    voice.step = step;
    voice.position = 0;
    voice.direction = VoiceForward;
    voice.leftGain = leftGain;
    voice.rightGain = rightGain;
    voice.currentLeftGain = leftGain * 256;
    voice.currentRightGain = rightGain * 256;
    return voice;
}

// Mixes the given runs of frames one call each; returns the left channel.
std::vector<float> mix_left(Voices& voices, const std::vector<int>& runs) {
    std::vector<float> out;
    for (int run : runs) {
        std::vector<float> block(size_t(2 * run), 0.0f);
        mix_voices(voices.pool, block.data(), run, RampLength);
        for (int i = 0; i < run; ++i) out.push_back(block[size_t(2 * i)]);
    }
    return out;
}

TEST(Mixer, ForwardLoopAtStepOneRepeatsEveryLoopLengthWithoutDrift) {
    Voices voices;
    std::vector<int16_t> frames = {1000, 2000, 3000, 4000, 5000, 6000};
    const Sample sample = make_sample(frames, LoopForward, 2, 3);
    Voice& voice = play(voices, &sample, FixedOne, 255, 0);
    const std::vector<float> left = mix_left(voices, {7, 13, 128, 1, 851});
    ASSERT_EQ(left.size(), 1000u);
    for (size_t i = 0; i < left.size(); ++i) {
        const size_t frame = i < 2 ? i : 2 + (i - 2) % 3;
        ASSERT_EQ(left[i], 1000.0f * float(frame + 1)) << "output frame " << i;
    }
    EXPECT_EQ(voice.position, uint64_t(2 + (1000 - 2) % 3) << 32);
}

TEST(Mixer, PingPongLoopTurnsAtTheEndAndAgainAtTheStart) {
    Voices voices;
    std::vector<int16_t> frames = {0, 100, 200, 300, 400, 500};
    const Sample sample = make_sample(frames, LoopPingPong, 2, 4);
    Voice& voice = play(voices, &sample, FixedOne, 255, 0);
    const std::vector<float> left = mix_left(voices, {6});
    EXPECT_EQ(voice.direction, VoiceBackward);
    const std::vector<float> rest = mix_left(voices, {5, 13});
    // Backward the voice reads just below each integer position: the mirror
    // of the forward pass about the loop end.
    const float expected[] = {500, 500, 400, 300, 200, 300, 400, 500, 500, 500, 400, 300, 200, 300, 400, 500, 500, 500};
    for (size_t i = 0; i < rest.size(); ++i) EXPECT_NEAR(rest[i], expected[i], 1e-3) << "frame " << 6 + i;
}

TEST(Mixer, UnloopedSampleStopsOnTheFrameThatReachesItsEnd) {
    Voices voices;
    std::vector<int16_t> frames = {1000, 2000, 3000, 4000, 5000};
    const Sample sample = make_sample(frames, LoopNone, 0, 0);
    Voice& voice = play(voices, &sample, FixedOne, 255, 255);
    const std::vector<float> left = mix_left(voices, {10});
    EXPECT_EQ(left, (std::vector<float>{1000, 2000, 3000, 4000, 5000, 0, 0, 0, 0, 0}));
    EXPECT_EQ(voice.sample, nullptr);
    EXPECT_EQ(mix_left(voices, {4}), std::vector<float>(4, 0.0f));

    // The empty sample has no data: its voice stops without reading any.
    Voice& empty = play(voices, &empty_sample, FixedOne, 255, 255);
    EXPECT_EQ(mix_left(voices, {3}), std::vector<float>(3, 0.0f));
    EXPECT_EQ(empty.sample, nullptr);
}

TEST(Mixer, GainRampReachesTargetInExactlyRampFramesAcrossCalls) {
    Voices voices;
    std::vector<int16_t> frames(4, 1000);
    const Sample sample = make_sample(frames, LoopForward, 0, 4);
    Voice& voice = play(voices, &sample, FixedOne, 0, 0);
    voice.leftGain = 255;  // from silence to full on the left
    const std::vector<float> left = mix_left(voices, {50, 50, 50, 50});
    for (int i = 0; i < 128; ++i) ASSERT_EQ(left[size_t(i)], 1000.0f * float(i) / 128.0f) << "frame " << i;
    for (int i = 128; i < 200; ++i) ASSERT_EQ(left[size_t(i)], 1000.0f) << "frame " << i;
    EXPECT_EQ(voice.rampFramesLeft, 0);
    EXPECT_EQ(voice.currentLeftGain, 255 * 256);
    EXPECT_EQ(voice.currentRightGain, 0);
}

TEST(Mixer, NewTargetDuringRampStartsAFreshRampFromTheGainReached) {
    Voices voices;
    std::vector<int16_t> frames(4, 1000);
    const Sample sample = make_sample(frames, LoopForward, 0, 4);
    Voice& voice = play(voices, &sample, FixedOne, 0, 0);
    voice.leftGain = 255;
    mix_left(voices, {50, 14});
    EXPECT_EQ(voice.rampFramesLeft, 64);
    voice.leftGain = 0;  // half-way up, back down
    const std::vector<float> left = mix_left(voices, {100, 100});
    EXPECT_EQ(left[0], 500.0f);
    EXPECT_GT(left[127], 0.0f);
    EXPECT_LT(left[127], left[0]);
    EXPECT_EQ(left[128], 0.0f);
    EXPECT_EQ(voice.currentLeftGain, 0);
    EXPECT_EQ(voice.rampFramesLeft, 0);
}

TEST(Mixer, SteadyFramesFollowTheInterpolationAndGainRuleToTheBit) {
    Voices voices;
    // out += (S[i] + t * (S[i + 1] - S[i])) * gain / 255 in double, stored as
    // float, with t the top 31 fraction bits: checked frame by frame on an
    // odd number of frames (pairs and the last single frame).
    std::vector<int16_t> frames(400);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = int16_t((int(i) * 7919) % 30001 - 15000);
    const Sample sample = make_sample(frames, LoopForward, 0, 400);
    const uint64_t step = 0x0000000187654321;  // about 1.53 frames
    Voice& voice = play(voices, &sample, step, 382, 117);
    voice.position = 0x0000000312345678;
    std::vector<float> out(2 * 201);
    for (size_t i = 0; i < out.size(); ++i) out[i] = float(i) * 0.37f - 50.0f;
    std::vector<float> expected = out;
    uint64_t position = voice.position;
    for (size_t f = 0; f < 201; ++f) {
        const size_t i = position >> 32;
        const double t = double(uint32_t(position) >> 1) / 2147483648.0;
        const double s = frames[i] + t * (double(frames[i + 1]) - frames[i]);
        expected[2 * f] = float(expected[2 * f] + s * 382 / 255);
        expected[2 * f + 1] = float(expected[2 * f + 1] + s * 117 / 255);
        position += step;
    }
    mix_voices(voices.pool, out.data(), 201, RampLength);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(voice.position, position);
}

TEST(Mixer, ConvertsRoundingToEvenClippingAndZeroingNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {40000.0f, -40000.0f, std::nanf(""), inf,       -inf,  2.5f,
                                   3.5f,     -2.5f,     32767.5f,      -32768.5f, -0.4f, 1234.6f};
    const std::vector<int16_t> expected = {32767, -32768, 0, 32767, -32768, 2, 4, -2, 32767, -32768, 0, 1235};
    std::vector<int16_t> out(in.size(), 7);
    convert_to_pcm16(out.data(), in.data(), int(in.size() / 2));
    EXPECT_EQ(out, expected);

    std::vector<int16_t> untouched(2, 7);
    convert_to_pcm16(untouched.data(), in.data(), 0);
    convert_to_pcm16(nullptr, in.data(), 1);
    convert_to_pcm16(untouched.data(), nullptr, 1);
    EXPECT_EQ(untouched, (std::vector<int16_t>{7, 7}));
}

TEST(Mixer, PositionAHairBeforeForwardLoopEndStillWrapsAndPlays) {
    Voices voices;
    // 100 units of 2^-32 before the loop end the 24-bit distance is 0 frames.
    std::vector<int16_t> frames(100, 1000);
    const Sample sample = make_sample(frames, LoopForward, 0, 100);
    Voice& voice = play(voices, &sample, frequency_step(8363, 44100), 255, 0);
    voice.position = (uint64_t(100) << 32) - 100;
    const std::vector<float> left = mix_left(voices, {64});
    for (float value : left) EXPECT_EQ(value, 1000.0f);
    EXPECT_NE(voice.sample, nullptr);
    EXPECT_LT(voice.position >> 32, 100u);
}

TEST(Mixer, BoundaryCountNeverReadsBeforeALoopStartOfZero) {
    Voices voices;
    // With this step the 24-bit frame count to the loop start comes out one
    // frame too high: that frame would read before the first sample frame,
    // which here lies just after an inaccessible page.
    std::vector<int16_t> frames = {100, 200, 300, 400, 500, 600, 700, 800};
    const Sample shape = make_sample(frames, LoopPingPong, 0, 8);
    GuardedFrames guarded(frames);
    Sample sample = shape;
    sample.data = guarded.data();
    const uint64_t step = (uint64_t(3) << 30) + 255;
    Voice& voice = play(voices, &sample, step, 255, 0);
    voice.direction = VoiceBackward;
    voice.position = 2 * step - 1;
    const std::vector<float> left = mix_left(voices, {3, 40});
    for (float value : left) {
        EXPECT_GE(value, 100.0f);
        EXPECT_LE(value, 800.0f);
    }
    EXPECT_LT(voice.position >> 32, 8u);
}

// The same numbers on every run.
struct Lcg {
    uint64_t seed;
    uint64_t operator()() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return seed >> 17;
    }
};

// Plays `sample` on a voice at zero gains and on one at a gain of 1 from the
// same position and direction, through calls of the given lengths: after
// each, both stand on the same frame, in the same direction, and the silent
// one adds nothing.
void expect_silent_moves_as_heard(const Sample& sample, uint64_t step, uint64_t position, const std::vector<int>& calls,
                                  int label, int32_t direction = VoiceForward) {
    Voices silent;
    Voices heard;
    Voice& quiet = play(silent, &sample, step, 0, 0);
    Voice& loud = play(heard, &sample, step, 1, 0);
    quiet.position = loud.position = position;
    quiet.direction = loud.direction = direction;
    for (size_t call = 0; call < calls.size() && loud.sample; ++call) {
        const int frames = calls[call];
        std::vector<float> silentOut(2 * size_t(frames), 0.0f);
        std::vector<float> heardOut(2 * size_t(frames), 0.0f);
        mix_voices(silent.pool, silentOut.data(), frames, RampLength);
        mix_voices(heard.pool, heardOut.data(), frames, RampLength);
        ASSERT_EQ(quiet.position, loud.position) << "case " << label << " call " << call << " step " << step;
        ASSERT_EQ(quiet.direction, loud.direction) << "case " << label << " call " << call;
        ASSERT_EQ(quiet.sample, loud.sample) << "case " << label << " call " << call;
        ASSERT_EQ(silentOut, std::vector<float>(silentOut.size(), 0.0f));
    }
}

TEST(Mixer, SilentVoiceMovesExactlyAsAHeardOne) {
    // A voice at zero gains is not mixed, and on a forward loop it passes
    // over whole loop passes at once: it must stand where the same voice at
    // a gain of 1 stands, call after call, whatever the loop, the step and
    // the lengths of the calls. Steps dividing the loop length, and loops
    // shorter than a step, are among the cases.
    Lcg next{0x0123456789ABCDEFull};
    for (int c = 0; c < 3000; ++c) {
        const uint8_t type = c % 5 == 4 ? LoopNone : c % 3 == 2 ? LoopPingPong : LoopForward;
        const uint32_t loopLength = uint32_t(1 + (c % 7 == 0 ? next() % 4 : next() % 300));
        const uint32_t loopStart = uint32_t(next() % 200);
        std::vector<int16_t> frames(loopStart + loopLength, 1000);
        const Sample sample = make_sample(frames, type, loopStart, loopLength);
        uint64_t step;
        switch (c % 4) {
        case 0: step = (uint64_t(loopLength) << 32) / (1 + next() % 8); break;  // often divides the loop
        case 1: step = next() % (uint64_t(3) << 32); break;
        case 2: step = (uint64_t(1) << 20) + next() % (uint64_t(1) << 24); break;          // slow
        default: step = next() % (uint64_t(std::min(2 * loopLength, 250u)) << 32); break;  // up to two loops
        }
        step = std::min(step, uint64_t(255) << 32);  // steps stay below 256 frames
        const uint64_t length = uint64_t(sample.length) << 32;
        const uint64_t position = c % 9 == 0 ? (uint64_t(loopStart) + loopLength) << 32 : next() % length;

        std::vector<int> calls(8);
        for (int& frames : calls) frames = 1 + int(next() % 2000);
        expect_silent_moves_as_heard(sample, step, position, calls, c);
    }
    // Positions from which the loop end of a later pass lies a whole number
    // of steps away, at steps whose 24-bit count is one too high there, so
    // that a segment stops on the loop end or one frame past it; calls of
    // lengths around those counts.
    for (int c = 0; c < 600; ++c) {
        const uint32_t loopLength = uint32_t(40 + next() % 200);
        std::vector<int16_t> frames(300 + loopLength, 1000);
        const Sample sample = make_sample(frames, LoopForward, 300, loopLength);
        const uint64_t step = (uint64_t(1 + next() % 3) << 30) + 1 + next() % 255;
        const uint64_t loop = uint64_t(loopLength) << 32;
        const uint64_t passes = next() % 4;
        const uint64_t lowest = passes * loop / step + 1;
        const uint64_t count = lowest + next() % ((passes + 1) * loop / step + 1 - lowest);
        const uint64_t position = ((uint64_t(300) + loopLength) << 32) + passes * loop - count * step;
        const int near = int(count) + int(next() % 3) - 1;
        std::vector<int> calls = {std::max(near, 1), int(loopLength * FixedOne / step), near + 2, 884, 1000};
        for (int k = 0; k < 4; ++k) calls.push_back(1 + int(next() % 1500));
        expect_silent_moves_as_heard(sample, step, position, calls, c);
    }
}

TEST(Mixer, SilentPingPongVoiceSkipsTurnsExactly) {
    // A voice at zero gains on a ping-pong loop passes over whole turns at
    // once: it must stand where a heard one stands, call after call. Among
    // the cases: short and one-frame loops, odd lengths, both directions,
    // steps whose low 8 bits are zero (where the 24-bit frame count can come
    // out one short and turn the voice a frame early), steps dividing twice
    // the loop length, and positions from which a turn lands exactly on the
    // loop start or end.
    Lcg next{0xDEADBEEF12345678ull};
    for (int c = 0; c < 4000; ++c) {
        const uint32_t loopLength = uint32_t(c % 11 == 0 ? 1 + next() % 3 : 1 + next() % (c % 2 ? 64 : 700));
        const uint32_t loopStart = uint32_t(next() % 50);
        std::vector<int16_t> frames(loopStart + loopLength, 1000);
        const Sample sample = make_sample(frames, LoopPingPong, loopStart, loopLength);
        const uint64_t loop = uint64_t(loopLength) << 32;
        uint64_t step;
        switch (c % 5) {
        case 0: step = (next() % (loop / 2 + 1)) & ~uint64_t(0xFF); break;  // low 8 bits zero
        case 1: step = 2 * loop / (2 + next() % 40); break;                 // often divides 2 L
        case 2: step = (uint64_t(1) << 20) + next() % (uint64_t(1) << 26); break;
        case 3: step = ((next() % 64 + 1) << 26) + (next() % 2 ? 0 : next() % 256); break;
        default: step = next() % (loop / 2 + 1); break;
        }
        step = std::min(step, uint64_t(255) << 32);  // steps stay below 256 frames
        const uint64_t start = uint64_t(loopStart) << 32;
        uint64_t position = start + next() % loop;
        const bool backward = next() % 2 == 0;
        if (c % 7 == 3 && step != 0) {
            // A later turn a whole number of steps away, at the loop start
            // (backward) or the loop end (forward), or a hair short of it.
            const uint64_t count = 1 + next() % 8;
            const uint64_t hair = next() % 3 == 0 ? next() % 256 : 0;
            const uint64_t target = backward ? start + count * step + hair : start + loop - count * step - hair;
            if (target >= start && target < start + loop) position = target;
        }
        std::vector<int> calls(6);
        for (int& n : calls) n = 1 + int(next() % 3000);
        expect_silent_moves_as_heard(sample, step, position, calls, c, backward ? VoiceBackward : VoiceForward);
    }
    // Steps between half the loop and the whole loop (a turn every frame or
    // two), and note steps from 8000 Hz to 44100 Hz on short loops, whose low
    // 8 bits are seldom zero; positions as above.
    for (int c = 0; c < 3000; ++c) {
        const uint32_t loopLength = uint32_t(c % 3 == 0 ? 1 + next() % 4 : 1 + next() % 120);
        const uint32_t loopStart = uint32_t(next() % 50);
        std::vector<int16_t> frames(loopStart + loopLength, 1000);
        const Sample sample = make_sample(frames, LoopPingPong, loopStart, loopLength);
        const uint64_t loop = uint64_t(loopLength) << 32;
        uint64_t step = c % 2 ? loop / 2 + next() % (loop / 2) : frequency_step(int(1000 + next() % 60000), TestRate);
        if (c % 4 == 1) step = (step & ~uint64_t(0xFF)) | (next() % 2 ? 0xFF : 0x01);
        step = std::clamp(step, uint64_t(1) << 20, std::min(loop - 1, uint64_t(255) << 32));
        const uint64_t start = uint64_t(loopStart) << 32;
        uint64_t position = start + next() % loop;
        const bool backward = next() % 2 == 0;
        if (c % 5 == 3) {
            const uint64_t count = 1 + next() % 8;
            const uint64_t hair = next() % 2 ? next() % 256 : 0;
            const uint64_t target = backward ? start + count * step + hair : start + loop - count * step - hair;
            if (target >= start && target < start + loop) position = target;
        }
        std::vector<int> calls(6);
        for (int& n : calls) n = 1 + int(next() % 3000);
        expect_silent_moves_as_heard(sample, step, position, calls, c, backward ? VoiceBackward : VoiceForward);
    }
}

TEST(Mixer, SilentVoiceOnALoopNoLongerThanItsStepMovesAsAHeardOne) {
    // Every frame of such a voice crosses the loop, once or many times: a
    // silent one moves over a whole call at once. Among the cases: one-frame
    // loops, steps that are whole multiples of the loop length or of twice
    // it, or one 2^-32 frame off, steps whose low 8 bits are zero, both loop
    // types and both directions, ping-pong positions a few frames before the
    // voice stands exactly on the loop start, steps that bring it back there
    // every few frames, and voices that enter the loop from before it.
    Lcg next{0x5EED5EED00C0FFEEull};
    for (int c = 0; c < 3000; ++c) {
        const uint8_t type = c % 2 ? LoopPingPong : LoopForward;
        const uint32_t loopLength = uint32_t(c % 3 == 0 ? 1 : c % 3 == 1 ? 1 + next() % 8 : 1 + next() % 200);
        const uint32_t loopStart = uint32_t(next() % 40);
        std::vector<int16_t> frames(loopStart + loopLength, 1000);
        const Sample sample = make_sample(frames, type, loopStart, loopLength);
        const uint64_t loop = uint64_t(loopLength) << 32;
        const uint64_t most = uint64_t(255) << 32;  // steps stay below 256 frames
        uint64_t step;
        switch (c / 2 % 7) {
        case 0: step = loop * (1 + next() % std::max<uint64_t>(most / loop, 1)); break;
        case 1: step = 2 * loop * (1 + next() % std::max<uint64_t>(most / (2 * loop), 1)) + next() % 3 - 1; break;
        case 2: step = loop + next() % (most - loop + 1); break;
        case 3: step = (loop + next() % (most - loop + 1)) & ~uint64_t(0xFF); break;
        case 4: step = loop + next() % 512; break;
        case 5: step = loop + next() % (std::min(4 * loop, most) - loop + 1); break;
        default: {
            // j * step = -1 modulo twice the loop: a ping-pong voice that
            // stands backward on the loop start does so again every j frames.
            const uint64_t j = 1 + 2 * (next() % 5);
            uint64_t t = (j + 1) / 2 + next() % 4;
            while ((2 * loop * t - 1) % j != 0) ++t;
            step = (2 * loop * t - 1) / j;
            break;
        }
        }
        step = std::clamp(step, loop, most);
        const uint64_t start = uint64_t(loopStart) << 32;
        bool backward = type == LoopPingPong && next() % 2 == 0;
        uint64_t position = start + next() % loop;
        if (c % 5 == 2 && type == LoopPingPong) {
            // j frames before the voice stands backward on the loop start:
            // unfolded, a ping-pong voice adds the step modulo twice the loop.
            const uint64_t twice = 2 * loop;
            const uint64_t j = next() % 6;
            const uint64_t v = (twice - 1 + twice - uint64_t((unsigned __int128)j * step % twice)) % twice;
            backward = v >= loop;
            position = backward ? start + twice - 1 - v : start + v;
        } else if (c % 5 == 4) {
            position = next() % (start + loop);  // before the loop, or inside it
        }
        std::vector<int> calls(6);
        for (int& n : calls) n = next() % 4 == 0 ? 1 + int(next() % 3) : 1 + int(next() % 2000);
        expect_silent_moves_as_heard(sample, step, position, calls, c, backward ? VoiceBackward : VoiceForward);
    }
}

}  // namespace
