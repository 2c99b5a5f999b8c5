#include "EscapeKey.h"
// Placeholder until the terminal implementation lands.
namespace platform {
void EscapeKey::begin() {}
bool EscapeKey::pressed() { return pressed_; }
bool EscapeKey::waitPressed(int) { return pressed_; }
void EscapeKey::end() {}
bool EscapeKey::readAvailable(int) { return false; }
bool terminationRequested() { return false; }
void watchTerminationSignals() {}
}  // namespace platform
