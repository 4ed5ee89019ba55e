#pragma once
// This core's single-precision FMA throughput, the yardstick the fast path's
// arithmetic is reported against.

namespace neuralbench
{
/** True when the CPU can run fma_peak_flops (AVX2 + FMA). */
bool fma_peak_available();
/** Best of many short runs of independent 8-wide FMA chains: FLOP/s,
    counting a fused multiply-add as 2 FLOP per lane. */
double fma_peak_flops();
} // namespace neuralbench
