#pragma once
// Per-cutoff-step constants of the four-pole ladder low-pass: the pole
// coefficient p, the feedback of each stage's own output k, and the resonance
// scale that keeps self-oscillation at a similar level across the range.
// Step i is a cutoff of i * 16000 / 127 Hz. Built once per process with the
// VoiceFilterTable; never freed.
struct LadderCoefficients {
    float scale, k, p;
};

class LadderTable {
public:
    static constexpr int steps = 128;
    static void build();
    static const LadderCoefficients& at(int step) { return entries[step]; }

private:
    static LadderCoefficients* entries;
};
