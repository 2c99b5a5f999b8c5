#pragma once
// What a sound device played, compared with the program's offline render of
// the same music: where the played stream falls out of step with the render
// (a gap of silence, frames lost, frames inserted or replaced) and how much of
// the render it played in step.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ChildProcess;
class PulseServer;

// The frames of `program`'s offline render (`args` name what to render; the
// render goes to `wav`, written with --wav).
std::vector<uint32_t> renderedFrames(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& wav);

// Interleaved 16-bit stereo frames, each as one 32-bit value for comparing;
// the first `skip` bytes (a header) are left out.
std::vector<uint32_t> framesOf(const std::string& bytes, size_t skip = 0);

struct PlaybackFault {
    enum Kind { Gap, Inserted, Lost, Replaced, Unmatched };
    Kind kind;
    size_t songFrame;  // where in the render it happened
    size_t frames;     // how many frames it spans (0 for Unmatched)
};

struct PlaybackCheck {
    bool aligned = false;   // no sound before the song starts
    size_t offset = 0;      // where the song's first frame lies in the played stream
    size_t songFrames = 0;  // frames of the render reached before the played stream fell silent
    std::vector<PlaybackFault> faults;
};

// Follows the played stream along the render frame by frame. Where they
// differ, finds the smallest step (up to about two seconds) after which a
// stretch of both agrees again: silence put in (a gap: the device ran dry),
// other frames put in, render frames skipped, or frames played in place of
// the render's. Ends where the played stream holds nothing but silence (the
// program stopped) or runs out.
PlaybackCheck checkPlayback(const std::vector<uint32_t>& played, const std::vector<uint32_t>& rendered);

// "2 gaps: 2688 frames at 5.31 s, ...", or "none".
std::string describeFaults(const std::vector<PlaybackFault>& faults);

// Why a recorded play into a private PulseAudio server cannot run here (no
// server, no parec); empty when it can.
std::string serverPlayProblem(const PulseServer& server);

// Plays `program` into `server` while parec records the null sink's monitor
// into `recording`. `whilePlaying` runs once the player has started and returns
// when it is to be stopped (ESC, then exit code 0 expected). Returns what was
// recorded; empty when the recording did not start.
std::vector<uint32_t> recordServerPlay(const PulseServer& server, const std::string& program,
                                       const std::string& recording,
                                       const std::function<void(ChildProcess& player)>& whilePlaying);
