#include "Playlist.h"

bool loadFrom(const std::vector<const char*>& files, size_t& index, int step,
              const std::function<bool(const char*)>& load, bool& failed) {
    for (;;) {
        if (index >= files.size()) return false;
        if (load(files[index])) return true;
        failed = true;
        if (step < 0 && index == 0) return false;
        index = step < 0 ? index - 1 : index + 1;
    }
}

bool loadAfter(PlayEnd end, const std::vector<const char*>& files, size_t& index,
               const std::function<bool(const char*)>& load, bool& failed) {
    const int step = end == PlayEnd::Previous ? -1 : 1;
    if (step > 0) ++index;
    else if (index > 0) --index;
    return loadFrom(files, index, step, load, failed);
}
