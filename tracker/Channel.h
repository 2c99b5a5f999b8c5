#pragma once
// The sequencer's state of one module channel: the note, period, volume and
// panning it plays, its envelopes and modulators, and the memories of its
// effects. process_row and process_tick update it from the pattern cell and
// apply_channel pushes the result into the channel's voice (one of its
// player's voices).
#include <cstdint>

#include "Mixer.h"

// Channels a player holds: XM files have up to 64; module images up to 32.
constexpr int MaxModuleChannels = 64;

// What apply_channel must push into the voice on this tick.
enum ChannelUpdate : uint8_t {
    UpdateFrequency = 0x01,
    UpdateVolume = 0x02,
    UpdatePanning = 0x04,
    UpdateNoteStart = 0x08,
    UpdateOffsetPastEnd = 0x20,  // sample offset beyond the loop end: restart the playing sample
                                 // (standard rules: the new note starts silent)
};

// One running envelope. value and increment are 16.16 fixed point; output is
// value >> 16 (volume 0..64, panning 0..64 with 32 = centre).
struct EnvelopeState {
    int32_t tick;
    int32_t pointIndex;
    int32_t value;
    int32_t output;
    int32_t increment;
    uint8_t finished;
};

struct Channel {
    uint8_t note;          // current note - 1 (0..95), kept across rows
    uint8_t updateFlags;   // ChannelUpdate bits
    Voice* voice;          // the voice the channel drives
    int32_t period;        // linear period, 64 units per semitone
    int32_t volume;        // 0..64 (set volume may exceed 64)
    int32_t panning;       // 0..255
    int32_t volumeOffset;  // tremolo or tremor, recomputed every tick
    int32_t pitchOffset;   // arpeggio, vibrato, auto-vibrato; positive = higher
    EnvelopeState volumeEnvelope;
    EnvelopeState panningEnvelope;
    int32_t fadeout;              // 65536 = full, decreases after key-off
    int32_t autoVibratoPosition;  // 0..255
    int32_t autoVibratoSweepCounter;
    uint8_t keyOff;
    uint8_t instrument;                // current instrument - 1, kept across rows
    int32_t notePeriod;                // period of the note given on the current row
    uint8_t lastEffect;                // effect of the previous row
    int32_t sampleOffsetMemory;        // 9xx
    uint8_t portaDownMemory;           // 2xx
    uint8_t portaUpMemory;             // 1xx
    uint8_t extraFinePortaDownMemory;  // X2x
    uint8_t extraFinePortaUpMemory;    // X1x
    uint8_t volumeSlideMemory;         // Axy, 5xy, 6xy
    uint8_t panningSlideMemory;        // Pxy
    uint8_t retrigVolumeAction;        // Rxy
    uint8_t retrigInterval;
    int32_t tonePortamentoTarget;  // period
    uint8_t tonePortamentoSpeed;   // 3xx, or volume-column Fx * 16
    int8_t vibratoPosition;        // -32..31
    uint8_t vibratoSpeed;
    uint8_t vibratoDepth;
    int8_t tremoloPosition;  // -32..31
    uint8_t tremoloSpeed;
    uint8_t tremoloDepth;
    uint8_t tremorCounter;  // Txy
    uint8_t tremorOnTicks;
    uint8_t tremorOffTicks;
    int32_t patternLoopRow;  // E6x
    int32_t patternLoopCount;
    uint8_t waveformControl;        // low nibble vibrato waveform (E4x), high nibble tremolo (E7x)
    uint8_t fineVolumeSlideMemory;  // EAx and EBx (module images), EAx (standard rules)
    uint8_t finePortaUpMemory;      // E1x
    uint8_t finePortaDownMemory;    // E2x
    // Standard rules only:
    uint8_t fineVolumeDownMemory;  // EBx
    uint8_t glissando;             // E3x: tone portamento moves in whole notes
    int8_t finetune;               // of the note playing (the sample's, or E5x on its row)
};
