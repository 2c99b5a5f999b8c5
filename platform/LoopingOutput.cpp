#include "LoopingOutput.h"
// Placeholder until the SDL2 implementation lands: no device.
namespace platform {
LoopingOutput::~LoopingOutput() { close(); }
bool LoopingOutput::open(int, const char*) { return false; }
void LoopingOutput::setLoop(const int16_t* frames, uint32_t frameCount) { loop_ = frames; loopFrames_ = frameCount; }
void LoopingOutput::start() {}
void LoopingOutput::reset() {}
void LoopingOutput::close() {}
std::vector<std::string> LoopingOutput::deviceNames() { return {}; }
void LoopingOutput::callback(void*, uint8_t*, int) {}
void LoopingOutput::fill(int16_t*, int) {}
}  // namespace platform
