#include "Output.h"

#include "LoopingOutput.h"
#include "Mixer.h"

OutputState output_state;

platform::LoopingOutput& output_device() {
    static platform::LoopingOutput device;
    return device;
}

void configure_output(int rate) {
    output_state.rate = rate;
    output_state.reciprocalRate = float(1.0 / rate);
    output_state.framesPerBlock = ((rate * BlockMs) / 1000 + 3) & ~3;
    output_state.ringFrames = (RingLatencyMs / BlockMs) * output_state.framesPerBlock * 2;
    output_state.rampLength = rate * 128 / 44100;
    output_state.reciprocalRampLength = float(1.0 / output_state.rampLength);
    clear_voices();
}

void open_output(int rate, const char* deviceName) {
    close_output();
    output_device().open(rate, deviceName);
    configure_output(rate);
}

int close_output() {
    platform::LoopingOutput& device = output_device();
    if (!device.isOpen()) return NoDeviceCloseResult;
    const bool failed = device.failed();
    device.reset();
    device.close();
    return failed ? NoDeviceCloseResult : 0;
}
