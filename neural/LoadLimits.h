#pragma once
// Bounds a model file must respect before the engine allocates for it, and
// overflow-safe arithmetic for checking them. Files come from users' disks: a
// dilation of 2^30 or a channel count of 2^31 must give a clear error, not an
// integer overflow or a multi-gigabyte allocation.

#include <limits>

namespace neural
{
/** Longest history a model may need, in samples: 2^18 (5.5 s at 48 kHz), far
    beyond any practical capture model (the embedded ones need 6347). It bounds
    prewarm time and the length of every convolution history. */
inline constexpr long long kMaxReceptiveField = 1LL << 18;

/** Floats all convolution histories of one model may hold together (1 GiB). */
inline constexpr long long kMaxHistoryFloats = 1LL << 28;

/** Products and sums saturate here instead of overflowing. */
inline constexpr long long kSaturated = 1LL << 62;

inline long long sat_mul(long long a, long long b)
{
    long long r = 0;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r) || r > kSaturated)
        return kSaturated;
    return r;
}

inline long long sat_add(long long a, long long b)
{
    long long r = 0;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r) || r > kSaturated)
        return kSaturated;
    return r;
}
} // namespace neural
