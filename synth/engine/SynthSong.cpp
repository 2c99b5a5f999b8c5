#include <new>

#include "SynthEngine.h"

int32_t startingSamplesPerTick(const Song& song) {
    const uint8_t* params = song.slots[0].masterParams;
    const int bpm = params[2] | (params[3] << 8);
    return (44100 * 60) / (bpm * params[4]);
}

std::shared_ptr<const SynthSong> SynthSong::load(const uint8_t* bytes, std::size_t size, const MachineFactory& machines,
                                                 SynthError& error) {
    try {
        std::shared_ptr<SynthSong> loaded(new SynthSong);
        loaded->bytes_.assign(bytes, bytes + size);
        SongLoader loader(loaded->song_, loaded->sequence_, loaded->memory_);
        if (!loader.read(loaded->bytes_.data(), loaded->bytes_.size(), machines)) {
            error = SynthError{SynthError::Kind::badSong, loader.error.what, loader.error.offset, 0};
            return nullptr;
        }
        return loaded;
    } catch (const std::bad_alloc&) {
        error = SynthError{SynthError::Kind::outOfMemory, "not enough memory for the song", 0, 0};
        return nullptr;
    }
}
