#include "RenderSong.h"

#include "EngineGlobals.h"
#include "MasterMachine.h"

namespace {
bool songEnded = false;
void markSongEnd() { songEnded = true; }
}  // namespace

LoadedSong loadSong(std::vector<uint8_t> blob, const MachineFactory& factory, bool create) {
    resetEngineGlobals();
    MasterMachine::resetProcessFlags();
    LoadedSong loaded;
    loaded.blob = std::move(blob);
    loaded.song = new Song;
    loaded.sequence = new Sequence;
    loaded.player = new Player;
    currentPlayer = loaded.player;
    SongLoader loader(loaded.song, loaded.sequence);
    loaded.ok = loader.read(loaded.blob.data(), loaded.blob.size(), factory);
    loaded.error = loader.error;
    if (loaded.ok && create) {
        createMachines(*loaded.song, factory);
        loaded.player->bind(loaded.song, loaded.sequence);
        loaded.player->songEnd = markSongEnd;
        loaded.player->initOffline(0);
    }
    return loaded;
}

std::vector<int16_t> renderSong(LoadedSong& loaded, uint64_t maxFrames) {
    currentPlayer = loaded.player;
    songEnded = false;
    std::vector<int16_t> out;
    int16_t chunk[256];
    uint64_t frames = 0;
    while (!songEnded && (maxFrames == 0 || frames < maxFrames)) {
        const int got = renderChunk(chunk, 128);
        out.insert(out.end(), chunk, chunk + 2 * got);
        frames += uint64_t(got);
    }
    if (maxFrames && out.size() > 2 * maxFrames) out.resize(2 * maxFrames);
    return out;
}
