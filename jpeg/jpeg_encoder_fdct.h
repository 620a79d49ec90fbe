// The encoder's forward transform pass, for one value or a vector of lanes. Internal to
// jpeg/. Static, so that the copies compiled with different instruction sets never mix
// at link time.
#pragma once

// The Arai-Agui-Nakajima forward transform of 8 values at d[0], d[step], ... T is float
// or a vector of floats: each lane then does exactly the scalar operations, in the same
// order, rounded to single precision after each.
template <typename T>
static inline void FdctPass(T* d, int step, const T c4, const T c6, const T c2m6, const T c2p6) {
    const T t0 = d[0] + d[7 * step], t7 = d[0] - d[7 * step];
    const T t1 = d[step] + d[6 * step], t6 = d[step] - d[6 * step];
    const T t2 = d[2 * step] + d[5 * step], t5 = d[2 * step] - d[5 * step];
    const T t3 = d[3 * step] + d[4 * step], t4 = d[3 * step] - d[4 * step];
    T t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
    d[0] = t10 + t11;
    d[4 * step] = t10 - t11;
    const T z1 = (t12 + t13) * c4;
    d[2 * step] = t13 + z1;
    d[6 * step] = t13 - z1;
    t10 = t4 + t5;
    t11 = t5 + t6;
    t12 = t6 + t7;
    const T z5 = (t10 - t12) * c6;
    const T z2 = c2m6 * t10 + z5;
    const T z4 = c2p6 * t12 + z5;
    const T z3 = t11 * c4;
    const T z11 = t7 + z3, z13 = t7 - z3;
    d[5 * step] = z13 + z2;
    d[3 * step] = z13 - z2;
    d[step] = z11 + z4;
    d[7 * step] = z11 - z4;
}
