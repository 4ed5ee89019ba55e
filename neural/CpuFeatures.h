#pragma once
// What this processor can run beyond baseline x86-64. Vector code built for
// more (AVX2, FMA) lives in translation units of its own and is entered only
// when this says so, so the engine runs on any x86-64.

namespace neural
{
/** True when the CPU has AVX2 and FMA; checked once, then cached. */
bool cpu_supports_avx2_fma();
} // namespace neural
