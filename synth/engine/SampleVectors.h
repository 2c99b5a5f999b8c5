#pragma once
// Four samples at a time for the block loops: GCC/Clang vector types whose
// operations are the scalar ones lane by lane (each lane rounds exactly as the
// scalar code), so a loop written with them gives the scalar loop's bits.
#include <cstring>

using Floats4 = float __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
using Ints4 = int __attribute__((vector_size(16)));

inline Floats4 loadFloats4(const float* p) {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeFloats4(float* p, Floats4 v) { std::memcpy(p, &v, sizeof v); }

inline Doubles4 toDoubles(Floats4 v) { return __builtin_convertvector(v, Doubles4); }
inline Floats4 toFloats(Doubles4 v) { return __builtin_convertvector(v, Floats4); }
