#pragma once
// The channel mixer: up to 128 voices that resample their 8000 Hz sample data to the
// output rate with linear interpolation, follow forward and ping-pong loops and
// ramp every change of their gains over the output's ramp length, adding
// into an interleaved stereo float buffer (left first) that convert_to_pcm16
// turns into 16-bit frames.
//
// Positions and steps are 32.32 fixed point: the integer frame in the high 32
// bits, the fraction in the low 32 bits.
#include <cstdint>

#include "TrackerModule.h"

struct MixKernels;

constexpr int VoiceCount = 128;
constexpr uint64_t FixedOne = uint64_t(1) << 32;  // 1.0 frame in 32.32

enum VoiceDirection : int32_t { VoiceForward = 1, VoiceBackward = 2 };

// One voice of the pool. Channel c starts on voice c; each new note moves the
// channel between voice c and voice c + d, so the old note fades out on the
// voice it leaves. Module images pair voices 32 apart and use the first 64
// (32 channels); XM files pair them 64 apart (64 channels).
struct Voice {
    int32_t index;           // own index in the pool
    int32_t volume;          // final volume from the sequencer, in gain units (0..382 for images at global volume 192)
    int32_t panning;         // 0..255; 255 is heard on one side only (TrackerModule::panningReading)
    uint32_t startOffset;    // start frame of the next note (sample offset), cleared when used
    const Sample* sample;    // null: idle voice
    int32_t leftGain;        // volume * panning / 255 (the other side's figure with PanningHighIsRight),
    int32_t rightGain;       // volume * (255 - panning) / 255; a frame adds sample * gain / gain unit
    uint64_t position;       // 32.32 frames
    uint64_t step;           // 32.32 frames per output frame
    int32_t direction;       // VoiceForward or VoiceBackward (ping-pong loops only)
    int32_t lastLeftTarget;  // the gains the running ramp was started for
    int32_t lastRightTarget;
    int32_t currentLeftGain;  // gain actually applied, times 256
    int32_t currentRightGain;
    float leftIncrement;  // per-frame change of the applied gain during a ramp, in gain units
    float rightIncrement;
    int32_t rampFramesLeft;  // 0 when no ramp runs
};

// A player's voices. Idle voices cost one test in a mix call.
using VoicePool = Voice[VoiceCount];

constexpr int CompactVoicePairDistance = 32;
constexpr int FineVoicePairDistance = 64;

// Clears every voice, numbers it with its index and gives it a step of 1.0.
void clear_voices(VoicePool& voices);

// The gains' unit: a voice adds sample * gain / gain unit to each side.
// Module images count gains in 255ths; XM files in 256 times finer steps, so
// that quiet voices keep their level instead of truncating to 0.
constexpr int32_t CompactGainUnit = 255;
constexpr int32_t FineGainUnit = 255 * 256;

// Adds n frames of every active voice into out (2 floats per frame) and
// advances the voices; gain changes ramp over rampLength frames. Does nothing
// for n < 1.
void mix_voices(VoicePool& voices, float* out, int n, int rampLength, int32_t gainUnit = CompactGainUnit);
// The same with the given inner loops (MixKernels.h); every set gives the
// same bits.
void mix_voices(VoicePool& voices, float* out, int n, int rampLength, const MixKernels& kernels,
                int32_t gainUnit = CompactGainUnit);

// Rounds 2 * frames floats to the nearest integer (ties to even), clipped to
// -32768..32767; NaN becomes 0. Does nothing if frames <= 0 or a buffer is null.
void convert_to_pcm16(int16_t* dst, const float* src, int frames);
