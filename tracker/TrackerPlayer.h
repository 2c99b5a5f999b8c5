#pragma once
// Everything that moves while one module plays: where the sequencer stands
// (order, row, tick, speed, tempo, global volume), the channels and their
// voices, the finetunes E5x changes and the tick clock. The module is only read, so players are independent: two
// can play one module, or two modules, side by side, and a restart is a
// fresh player.
#include <cstdint>
#include <vector>

#include "Channel.h"
#include "Mixer.h"
#include "Output.h"
#include "TrackerModule.h"

struct TrackerPlayer {
    // A player at the module's start: order 0, row 0, the header's speed and
    // tempo, the given global volume, channel i driving voice i, every voice
    // idle, the output figures for `rate`.
    TrackerPlayer(const TrackerModule& module, int globalVolume, int rate);
    TrackerPlayer(const TrackerPlayer&) = delete;
    TrackerPlayer& operator=(const TrackerPlayer&) = delete;

    const TrackerModule& module;
    const OutputFigures output;
    // The voices' gain unit: CompactGainUnit for module images, FineGainUnit
    // under the standard rules.
    const int32_t gainUnit;
    // Channel c plays on voices c and c + voicePairDistance:
    // CompactVoicePairDistance for module images, FineVoicePairDistance under
    // the standard rules.
    const int32_t voicePairDistance;

    // Tick timing, in output frames.
    int32_t framesLeftInTick = 0;
    int32_t framesPerTick = 0;

    int32_t globalVolume;                 // 0..64 through effects; starts at 192 (images) or 64 (XM files)
    uint8_t globalVolumeSlideMemory = 0;  // last non-zero Hxy parameter
    int32_t tick = 0;                     // 0 on a row's first tick
    int32_t speed = 0;                    // ticks per row
    int32_t tempo = 0;                    // BPM
    int32_t row = 0;                      // the row playing, or where a pattern loop (E6x) set it back to
    int32_t playedRow = 0;                // the row whose cells the current row's ticks play
    int32_t orderPosition = 0;
    int32_t extraTicks = 0;     // added to the current row by a pattern delay
    int32_t pendingRow = -1;    // where the next row plays; -1 = not set
    int32_t pendingOrder = -1;  // -1 = not set
    // Standard rules: the row the next pattern starts at when this one ends
    // by itself, set by a pattern loop's jump back (E6x); -1 = row 0.
    int32_t loopBreakRow = -1;
    uint32_t playTimeMs = 0;

    Channel channels[MaxModuleChannels] = {};
    VoicePool voices;
    // The finetune of every sample slot (instrument * MaxSamplesPerInstrument
    // + slot), taken from the samples at the start; E5x changes it for the
    // notes after it.
    std::vector<int8_t> finetunes;
};

// The sample a channel's note plays and the player's finetune for it; null
// for the empty sample, whose finetune stays 0.
struct NoteSample {
    const Sample* sample;
    int8_t* finetune;
};

// The channels the player plays: the module's, up to its voice pair distance.
inline int played_channels(const TrackerPlayer& player) {
    return player.module.header.channelCount < player.voicePairDistance ? player.module.header.channelCount
                                                                        : player.voicePairDistance;
}

// Stores the tempo (BPM) and sets the frames per tick for the player's rate:
// rounded for module images, truncated under the standard rules.
void set_tempo(TrackerPlayer& player, int tempo);
