#pragma once
// Playback voices of the drum sampler: a voice plays a shared 16-bit sound at a
// note-dependent speed, mixing it into a stereo buffer with its pan gains.
#include <cstdint>

// The voice interface of the sampler: a trigger from the track bytes and a
// block render. The base voice does nothing and reports no output.
class SampleVoice {
public:
    virtual void trigger(int note, int volume) {
        (void)note;
        (void)volume;
    }
    virtual bool render(float* buffer, int frames) {
        (void)buffer;
        (void)frames;
        return false;
    }

protected:
    ~SampleVoice() = default;
};

// Plays `data` from position 0 with a fractional step per frame, nearest
// sample, until the position passes `length` or a note-off arrives.
// State: position, step, playing flag; volume and pan give the two gains.
class DrumVoice final : public SampleVoice {
public:
    static constexpr int soundLength = 30000;
    static constexpr int noteOff = 243;  // a note byte of 255 after the - 12 of the machine

    DrumVoice() { updateGains(); }

    // volume 255 keeps the volume; note 243 stops; a note above 0 restarts the
    // sound at 2^(note / 12) * 0.0371627... samples per frame, so note 57
    // (note byte 69) plays it at its own speed.
    void trigger(int note, int volume) override;
    // Adds the voice to `buffer` (interleaved stereo). Always returns true.
    bool render(float* buffer, int frames) override;

    // Pan law: pan 0 ... 128, centre 64 gives both gains equal to the volume.
    void updateGains();

    int32_t length = soundLength;
    float volume = 0.50196081399917603f;  // 128 / 255
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    int32_t pan = 64;
    const int16_t* data = nullptr;
    float position = 0.0f;
    float step = 1.0f;
    uint8_t playing = 0;
};
