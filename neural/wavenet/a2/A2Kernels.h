#pragma once
// The inner loops of the A2 fast model, in two builds of the same arithmetic:
// a portable one (baseline x86-64) and one for CPUs with AVX2 and FMA, which
// lives in its own translation unit compiled with -mavx2 -mfma. select_kernels
// picks one at run time with a CPU check; both give the same results within
// float rounding.
//
// Signals are frame-major: frame t of a Q-channel signal is the Q floats at
// t * Q. Ring buffers are frame-major too and mirrored past their end, so each
// tap window is one contiguous run of frames.

#include "neural/CpuFeatures.h"

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
/** One layer over a block of n frames. With h the layer input and x the mono
    input (which is also the conditioning signal):
      z[t] = bias + mixer x[t] + sum_k W_k ring[tap_start[k] + t]
      a[t] = z[t] > 0 ? z[t] : 0.01 z[t]
      head_acc[t] += a[t];   h[t] += W1 a[t] + b1
    Matrices are Q x Q column-major (column c, the weights from input channel
    c, is contiguous); conv_weight holds kernel_size of them. */
struct LayerArgs
{
    const float* ring;
    const int* tap_start;
    int kernel_size;
    const float* conv_weight;
    const float* conv_bias;
    const float* mixer;
    const float* w1x1;
    const float* b1x1;
    const float* x;
    float* h;
    float* head_acc;
    int n;
};

/** The head over n frames: out[t] = (bias + sum_{k<16, c<Q} weight[k Q + c]
    ring[start + t + k][c]) * scale; the 16 frames from start + t are contiguous. */
struct HeadArgs
{
    const float* ring;
    int start;
    const float* weight;
    float bias;
    float scale;
    float* out;
    int n;
};

using LayerKernel = void (*)(const LayerArgs&);
using HeadKernel = void (*)(const HeadArgs&);

struct KernelSet
{
    LayerKernel layer = nullptr;
    HeadKernel head = nullptr;
    bool avx2 = false;
};

enum class KernelChoice
{
    Automatic, ///< AVX2 + FMA when this CPU has them, else portable
    Portable,
    Avx2, ///< falls back to portable on a CPU without AVX2 + FMA
};

/** q is 8 or 3. */
KernelSet select_kernels(int q, KernelChoice choice);

// The two builds; call avx2_kernels only after cpu_supports_avx2_fma().
KernelSet portable_kernels(int q);
KernelSet avx2_kernels(int q);
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
