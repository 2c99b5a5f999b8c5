#include "TrackerModule.h"

#include <cstdlib>

const Sample empty_sample{};
const Instrument empty_instrument{};

void* alloc_zeroed(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }
void free_zeroed(const void* block) { std::free(const_cast<void*>(block)); }
