#pragma once
// Four samples at a time for the block loops: GCC/Clang vector types whose
// operations are the scalar ones lane by lane (each lane rounds exactly as the
// scalar code), so a loop written with them gives the scalar loop's bits.
#include <cstdint>
#include <cstring>

using Floats4 = float __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
using Ints4 = int32_t __attribute__((vector_size(16)));
using UInts4 = uint32_t __attribute__((vector_size(16)));

inline Floats4 loadFloats4(const float* p) {
    Floats4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeFloats4(float* p, Floats4 v) { std::memcpy(p, &v, sizeof v); }

inline Doubles4 loadDoubles4(const double* p) {
    Doubles4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeDoubles4(double* p, Doubles4 v) { std::memcpy(p, &v, sizeof v); }

inline Doubles4 toDoubles(Floats4 v) { return __builtin_convertvector(v, Doubles4); }
inline Floats4 toFloats(Doubles4 v) { return __builtin_convertvector(v, Floats4); }

// Entries `index` of a 16-bit table.
inline Ints4 lookup(const int16_t* table, UInts4 index) {
    return Ints4{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}

inline Floats4 absolute(Floats4 v) { return Floats4(Ints4(v) & 0x7fffffff); }

// Rows a, b, c, d of a 4 x 4 block become its columns.
inline void transpose(Floats4& a, Floats4& b, Floats4& c, Floats4& d) {
    const Floats4 ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const Floats4 ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const Floats4 cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Floats4 cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    b = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    c = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    d = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}
