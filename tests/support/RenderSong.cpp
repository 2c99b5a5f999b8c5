#include "RenderSong.h"

#include <set>

#include "EngineGlobals.h"
#include "MasterMachine.h"

namespace {
bool songEnded = false;
void markSongEnd() { songEnded = true; }
}  // namespace

LoadedSong& LoadedSong::operator=(LoadedSong&& other) noexcept {
    if (this == &other) return *this;
    if (owner) releaseEngineOwner(owner);
    if (currentPlayer == player.get() && player) currentPlayer = nullptr;
    blob = std::move(other.blob);
    song = std::move(other.song);
    sequence = std::move(other.sequence);
    player = std::move(other.player);
    error = std::move(other.error);
    ok = other.ok;
    owner = other.owner;
    other.owner = 0;
    return *this;
}

LoadedSong::~LoadedSong() {
    if (owner) releaseEngineOwner(owner);
    if (currentPlayer == player.get() && player) currentPlayer = nullptr;
}

// Tables that machines build once per process must outlive the song that first
// needed them: create and init one machine of each kind before any song owns the
// heap, so those tables are never released.
void buildProcessTables(const MachineFactory& factory) {
    static std::set<const MachineFactory*> warmed;
    if (!warmed.insert(&factory).second) return;
    for (int k = 0; k < factory.count; ++k) factory.kinds[k]->create()->init(nullptr);
    MasterMachine::resetProcessFlags();
}

LoadedSong loadSong(std::vector<uint8_t> blob, const MachineFactory& factory, bool create) {
    buildProcessTables(factory);
    resetEngineGlobals();
    MasterMachine::resetProcessFlags();
    LoadedSong loaded;
    loaded.owner = beginEngineOwner();
    loaded.blob = std::move(blob);
    loaded.song = std::make_unique<Song>();
    loaded.sequence = std::make_unique<Sequence>();
    loaded.player = std::make_unique<Player>();
    currentPlayer = loaded.player.get();
    SongLoader loader(loaded.song.get(), loaded.sequence.get());
    loaded.ok = loader.read(loaded.blob.data(), loaded.blob.size(), factory);
    loaded.error = loader.error;
    if (loaded.ok && create) createSong(loaded, factory);
    return loaded;
}

void createSong(LoadedSong& loaded, const MachineFactory& factory) {
    currentPlayer = loaded.player.get();
    setEngineOwner(loaded.owner);
    createMachines(*loaded.song, factory);
    loaded.player->bind(loaded.song.get(), loaded.sequence.get());
    loaded.player->songEnd = markSongEnd;
    loaded.player->initOffline(0);
}

std::vector<int16_t> renderSong(LoadedSong& loaded, uint64_t maxFrames) {
    currentPlayer = loaded.player.get();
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
