#pragma once
// One voice of the pitch-sweep drum: a sine tone whose rate sweeps along one of
// three curves under a linear level envelope, plus a sine click whose amplitude
// falls linearly to zero, and a 256-frame fade at the end of each note.
#include <cstdint>

// Working values derived from the sweep drum's parameter bytes; a voice copies
// them at note-on, so later changes affect only later notes.
struct SweepDrumSettings {
    float startRate = 0.0f;    // tone phase step at the start, radians per frame
    float sweepDelta = 0.0f;   // change of the tone step per frame
    int32_t sweepCurve = 0;    // 0 straight, 1 fast start, 2 slowing down
    float sweepLength = 0.0f;  // frames
    float startLevel = 0.0f;   // tone level at note-on when there is no attack
    int32_t attackEnd = 0;     // frame
    int32_t decayEnd = 0;      // frame
    float attackSlope = 0.0f;  // level change per frame
    float decaySlope = 0.0f;   // level fall per frame
    float releaseSlope = 0.0f;
    int32_t noteLength = 0;      // frames
    int32_t clickLength = 0;     // frames
    float clickLevel = 0.0f;     // 0 ... 32767
    float clickSlope = 0.0f;     // click amplitude fall per frame
    int32_t clickFrequency = 0;  // Hz
    float volume = 0.0f;         // 0 ... 1
    int32_t toneScale = 0;       // percent of the full tone level
    int32_t sampleRate = 0;
};

// State: tone and click phases and rates, frame count since note-on, the level
// with its current slope and next breakpoint, click level, volume and the
// voice state (idle, sounding, fading).
class SweepDrumVoice {
public:
    static constexpr int32_t idle = 0;
    static constexpr int32_t sounding = 3;
    static constexpr int32_t fading = 5;
    static constexpr double fadeFraction = 0.00390625;  // the fade takes 256 frames

    virtual ~SweepDrumVoice() = default;

    // Restarts the voice `semitones` above the set frequencies, whatever its state.
    void startNote(int semitones, const SweepDrumSettings& settings);
    // Starts the 256-frame fade unless the voice is already fading.
    void beginFade();
    // One frame of the voice (the same value for both channels).
    float nextSample();
    // Adds `frames` frames of the voice to both channels of `buffer`.
    void render(float* buffer, int frames);

    double toneRate = 0.015;
    double tonePhase = 0.0;
    double clickRate = 0.015;
    double clickPhase = 0.0;
    double sweepDelta = 0.0;
    int32_t sweepCurve = 0;
    float curveConstant = 0.0f;  // 1.5 / sweep length (curve 1), 1.5 * sweep length (curve 2)
    int32_t count = 0;           // frames since note-on
    int32_t noteLength = 0;
    int32_t sweepLength = 0;
    int32_t clickLength = 0;
    float level = 0.0f;  // on the 16-bit scale
    int32_t nextBreakpoint = 0;
    int32_t decayEnd = 0;
    float slope = 0.0f;
    float decaySlope = 0.0f;
    float releaseSlope = 0.0f;
    float clickLevel = 0.0f;
    float clickSlope = 0.0f;
    double fadeStep = 0.0;
    float volume = 0.0f;
    int32_t state = idle;

private:
    template <int curve>
    float nextSample();
    template <int curve>
    void renderFrames(float* buffer, int frames);
};
