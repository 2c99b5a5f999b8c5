#include "AllpassFilter.h"

#include "LineBlock.h"
#include "Machine.h"
#include "SampleVectors.h"

void AllpassFilter::process(double* signal, int frames) {
    float delayed[maxPieceFrames];
    float written[maxPieceFrames];
    for (int done = 0; done < frames; done += maxPieceFrames) {
        const int n = frames - done < maxPieceFrames ? frames - done : maxPieceFrames;
        double* x = signal + done;
        readLineBlock(line, length, index, delayed, n);
        const double gain = feedback;
        int f = 0;
        for (; f + 4 <= n; f += 4) {
            const Doubles4 in = loadDoubles4(x + f);
            const Doubles4 b = toDoubles(loadFloats4(delayed + f));
            storeFloats4(written + f, toFloats(in + b * gain));
            storeDoubles4(x + f, b - in);
        }
        for (; f < n; ++f) {
            const double b = delayed[f];
            written[f] = float(x[f] + b * gain);
            x[f] = b - x[f];
        }
        writeLineBlock(line, length, index, written, n);
        index = lineIndexAfter(index, length, n);
    }
}
