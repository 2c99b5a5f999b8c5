#pragma once
// Four samples at a time for the block loops: GCC/Clang vector types whose
// operations are the scalar ones lane by lane (each lane rounds exactly as the
// scalar code), so a loop written with them gives the scalar loop's bits.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using Floats4 = float __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));
// Two lanes: a stereo frame's left and right channel.
using Doubles2 = double __attribute__((vector_size(16)));
using Floats2 = float __attribute__((vector_size(8)));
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

// A frame of interleaved stereo floats, widened, and a pair stored back.
inline Doubles2 loadFrame(const float* p) {
    Floats2 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, Doubles2);
}

inline void storeFrame(float* p, Doubles2 v) {
    const Floats2 f = __builtin_convertvector(v, Floats2);
    std::memcpy(p, &f, sizeof f);
}

// Each lane rounded to float precision, kept as a double.
inline Doubles2 roundedToFloat(Doubles2 v) {
    return __builtin_convertvector(__builtin_convertvector(v, Floats2), Doubles2);
}

inline Doubles4 toDoubles(Floats4 v) { return __builtin_convertvector(v, Doubles4); }
inline Floats4 toFloats(Doubles4 v) { return __builtin_convertvector(v, Floats4); }

// Entries `index` (each below 65536) of a 16-bit table.
inline Ints4 lookup(const int16_t* table, UInts4 index) {
#if defined(__SSE2__)
    // Each index read from its lane's low half and each entry inserted straight
    // from memory, then widened with its sign.
    const __m128i i = __m128i(index);
    __m128i v = _mm_cvtsi32_si128(uint16_t(table[_mm_extract_epi16(i, 0)]));
    v = _mm_insert_epi16(v, table[_mm_extract_epi16(i, 2)], 1);
    v = _mm_insert_epi16(v, table[_mm_extract_epi16(i, 4)], 2);
    v = _mm_insert_epi16(v, table[_mm_extract_epi16(i, 6)], 3);
    return Ints4(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
#else
    return Ints4{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
#endif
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
