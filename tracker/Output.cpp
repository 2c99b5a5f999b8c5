#include "Output.h"

OutputState output_state;

namespace {
bool device_open = false;
}

void open_output(int rate) {
    close_output();
    output_state.rate = rate;
    output_state.reciprocalRate = float(1.0 / rate);
    output_state.framesPerBlock = ((rate * 20) / 1000 + 3) & ~3;
    output_state.ringFrames = (70 / 20) * output_state.framesPerBlock * 2;
    output_state.rampLength = rate * 128 / 44100;
    output_state.reciprocalRampLength = float(1.0 / output_state.rampLength);
}

int close_output() {
    device_open = false;
    return 0;
}

bool output_is_open() { return device_open; }
