#pragma once
// Attack-decay-sustain-release envelope of a synth voice, sampled once per
// block: advance(k) moves it k frames along its current straight segment and
// returns the level (0 ... 1).
//
// State: the stage (idle, attack, decay, sustain, release), the level, the
// change per frame and the frames left in the stage. A block that runs past the
// end of a stage overshoots by the rest of the block; the next stage then starts
// from its defined level (1.0 for the decay, the sustain level, or where the
// release begins).
#include <cstdint>

class AdsrEnvelope {
public:
    enum Stage : int32_t { idle = 0, attack = 1, decay = 2, sustain = 3, release = 4 };
    static constexpr int32_t forever = 2147483647;

    // Copies the times (seconds) and the sustain level and starts the attack
    // from the current level, so a retrigger rises from where the envelope is.
    void start(float attackSeconds, float decaySeconds, float sustainLevel, float releaseSeconds);

    // Note-off: an envelope in attack, decay or sustain enters its release at
    // its next advance (its current step still applies to that advance).
    void releaseAtNextAdvance();

    float advance(int32_t frames);

    float attackTime = 0.0f;
    float decayTime = 0.0f;
    float sustainLevel = 0.0f;
    float releaseTime = 0.0f;
    int32_t stage = idle;
    float level = 0.0f;
    float step = 0.0f;
    int32_t remaining = forever;
};
