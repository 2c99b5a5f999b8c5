/*
 * Joins the mixer thread before detaching the device from the ring.
 */
#include "OutputRing.h"

#include "LoopingOutput.h"

void OutputRing::stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
    if (!device) return;
    device->reset();
    device->setLoop(nullptr, 0);
    device = nullptr;
}
