#pragma once
// Counts passes through the order list while mixing: a pass ends when the
// next row would go back to an earlier or the same order position (to the
// restart position after the last entry, or by a jump back).
struct PassCounter {
    int target;  // passes to play
    int completed = 0;
};
