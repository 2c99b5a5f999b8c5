#pragma once
// The ten-mode filter at the end of every synth voice, run in place on the
// voice's mono block with a cutoff and resonance (0 ... 1 scale, possibly
// beyond) that are constant for the block.
//
// Modes: 0 low-pass, 1 high-pass, 2 band-pass, 3 notch (biquads from the
// VoiceFilterTable); 4, 5, 6 low-, high- and band-pass outputs of a
// state-variable filter; 7 four-pole ladder low-pass with a saturated output
// (LadderTable); 8 two-pole resonant low-pass; 9 and above its high-pass
// (input minus low-pass).
//
// State: 13 words of filter memory, used differently by each mode; they persist
// across blocks and notes and are cleared only on construction and when the
// mode changes.
#include <cstdint>

#include "VoiceFilterTable.h"

class VoiceFilter {
public:
    static constexpr int stateWords = 13;

    // Mode 0 with cleared state. Builds the coefficient tables on first use.
    VoiceFilter();

    // A different mode (taken as a byte) clears the state.
    void setMode(int newMode);
    int currentMode() const { return mode; }

    void process(float* buffer, int frames, double cutoff, double resonance);

    // process() for `count` voices' filters at once, all in the same mode, each
    // on its own buffer with its own cutoff: biquads run four side by side
    // (two or three with spare lanes), each lane with process()'s steps; the
    // other modes one after another.
    static void processSeveral(VoiceFilter* const* filters, float* const* buffers, const double* cutoffs,
                               double resonance, int count, int frames);

    // Filter memory, for inspection.
    const float* memory() const { return state; }

private:
    void processBiquad(float* buffer, int frames, double cutoff, double resonance);
    static void processBiquadLanes(VoiceFilter* const* filters, float* const* buffers, const double* cutoffs,
                                   double resonance, int frames);
    void processStateVariable(float* buffer, int frames, double cutoff, double resonance);
    void processLadder(float* buffer, int frames, double cutoff, double resonance);
    void processTwoPole(float* buffer, int frames, double cutoff, double resonance);

    const BiquadCoefficients* table;
    int32_t mode;
    float state[stateWords];
};
