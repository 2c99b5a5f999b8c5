#pragma once
// Pushes a channel's period, volume and panning into its voice: the voice's
// step and gains, and the note start that moves the channel to the other voice
// of its pair so the old note fades out where it was.
#include "Channel.h"
#include "TrackerModule.h"
#include "TrackerPlayer.h"

// Linear periods: 64 units per semitone, 768 per octave; period 4608 plays
// the sample at 8363 Hz.
constexpr int ReferencePeriod = 4608;
constexpr double ReferenceFrequency = 8363.0;
constexpr float PeriodOctaveFactor = 1.0f / 768.0f;
constexpr int BasePeriod = 7680;  // period of note 0 before relative note and finetune
constexpr int MinimumFrequency = 100;
// Keeps a voice's step below 256 frames per output frame, the range of the
// mixer's loop-boundary arithmetic; only runaway periods come near it.
constexpr int MaximumFrequencyPerRate = 255;

// The last call for each channel on every tick: acts on the channel's update
// flags (note start, volume, panning, frequency, sample offset past the end),
// with the player's global volume, the module's panning reading and the
// player's voices and output rate.
void apply_channel(TrackerPlayer& player, Channel& channel, const Sample& sample);

// 2^x in single precision.
float pow2(float x);

// The voice step for a sample frequency in Hz: f / output rate in 32.32.
uint64_t frequency_step(int64_t frequency, int rate);
