/*
 * Sets up a player at the module's start: the rules choose the gain unit, the voice pair distance
 * and how frames per tick are rounded, while channel i starts on voice i and every sample slot's
 * finetune is copied out so E5x can change it without touching the module.
 */
#include "TrackerPlayer.h"

TrackerPlayer::TrackerPlayer(const TrackerModule& module, int globalVolume, int rate)
    : module{module}, output{output_figures(rate)}, gainUnit{module.rules == RulesStandard ? FineGainUnit
                                                                                           : CompactGainUnit},
      voicePairDistance{module.rules == RulesStandard ? FineVoicePairDistance : CompactVoicePairDistance},
      globalVolume{globalVolume}, speed{module.header.initialSpeed} {
    // Runs in the body because it reads module and output, which the initializer list sets first.
    set_tempo(*this, module.header.initialTempo);
    clear_voices(voices);
    for (int i = 0; i < MaxModuleChannels; ++i) channels[i].voice = &voices[i];
    finetunes.resize(size_t(module.header.instrumentCount) * MaxSamplesPerInstrument);
    // Empty slots are skipped and keep finetune 0.
    for (int i = 0; i < module.header.instrumentCount; ++i)
        for (int s = 0; s < MaxSamplesPerInstrument; ++s)
            if (const Sample* sample = module.instruments[i].samples[s])
                finetunes[size_t(i) * MaxSamplesPerInstrument + size_t(s)] = sample->finetune;
}

void set_tempo(TrackerPlayer& player, int tempo) {
    player.tempo = tempo;
    player.framesPerTick = player.module.rules == RulesStandard ? truncated_frames_per_tick(tempo, player.output.rate)
                                                                : frames_per_tick(tempo, player.output.rate);
}
