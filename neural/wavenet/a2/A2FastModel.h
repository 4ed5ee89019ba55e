#pragma once
// neural::wavenet::a2_fast::A2FastModel<Q> — the A2 WaveNet shape (see
// A2Shape.h) with Q = 8 or 3 channels, specialised: fixed-size weights,
// one power-of-two ring buffer per layer and no per-layer object graph. It
// reads the same weight list in the same order and computes the same function
// as the general WaveNet for that config, up to float rounding.
//
// Per block of n frames, with x the mono input (also the conditioning signal):
//   h = rechannel x
//   per layer: z = sum_k W_k h[t - (K-1-k) d] + b + mixer x;  a = LeakyReLU_0.01(z)
//              head_acc += a;  h += W1 a + b1
//   y[t] = head_scale (head_bias + sum_{k<16} H_k head_acc[t - 15 + k])
//
// Weight list: rechannel (Q); per layer the dilated conv (for each output j,
// each input c, each tap k: tap fastest), its Q biases, the mixer (Q), the 1x1
// (for each output, each input) and its Q biases; the head (for each input c,
// each of the 16 taps) and its bias; head_scale. 12146 values for Q = 8,
// 1871 for Q = 3.
//
// Blocks longer than the max buffer size are processed in pieces of at most
// that size: the rings keep their history and nothing is allocated.

#include "neural/AlignedBuffer.h"
#include "neural/DSP.h"
#include "neural/wavenet/a2/A2Kernels.h"
#include "neural/wavenet/a2/A2Shape.h"

#include <array>
#include <vector>

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
/** Sum over the layers of dilation (kernel - 1): 6331. */
constexpr int layer_spans()
{
    int sum = 0;
    for (int l = 0; l < kLayers; ++l)
        sum += kDilations[l] * (kKernelSizes[l] - 1);
    return sum;
}

/** Weights an A2 file of Q channels holds. */
constexpr long long a2_weight_count(int q)
{
    long long count = q;
    for (int l = 0; l < kLayers; ++l)
        count += static_cast<long long>(kKernelSizes[l]) * q * q + 3LL * q + static_cast<long long>(q) * q;
    return count + kHeadKernelSize * q + 2;
}

template <int Q>
class A2FastModel : public DSP
{
public:
    static_assert(Q == 8 || Q == 3, "A2 has 8 or 3 channels");
    static constexpr int kPrewarmSamples = layer_spans() + kHeadKernelSize; // 6347
    static constexpr long long kWeightCount = a2_weight_count(Q);
    /** The layer kernels compute this many frames at a time. */
    static constexpr int kFrameGroup = 8;

    /** Throws std::runtime_error "A2FastModel: weight stream exhausted" for a short
        list and "A2FastModel: weight stream has k trailing bytes" (k values) for a long one. */
    A2FastModel(const std::vector<float>& weights, double expected_sample_rate);

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return kPrewarmSamples; }
    void SetMaxBufferSize(int max_buffer_size) override;
    /** Output t reads the inputs t - 6346 .. t: kPrewarmSamples. */
    long long GetInputHistory() const override { return kPrewarmSamples; }
    /** Copies every ring (all frames, mirror included, and its write index)
        from an A2 model of the same channel count and max buffer size. */
    bool CopyStateFrom(const DSP& source) noexcept override;

    /** Which build of the inner loops runs; Automatic by default. */
    void SetKernelChoice(KernelChoice choice) { _kernels = select_kernels(Q, choice); }
    bool UsesAvx2Kernels() const { return _kernels.avx2; }

private:
    /** Frame-major ring of Q-float frames: capacity N (a power of two) plus
        mirror frames repeating frames 0..mirror-1, so every window a block
        reads is contiguous. A layer reads n-frame windows (mirror M); the
        head reads n + 15 frames from one start (mirror M + 15). */
    struct Ring
    {
        AlignedBuffer storage;
        int capacity = 0;
        int mask = 0;
        int write = 0;
        int span = 0;
        int mirror = 0;
        alignas(32) std::array<float, Q> cache{};
    };
    struct Layer
    {
        int kernel_size = 0;
        int dilation = 0;
        alignas(32) std::array<float, 15 * Q * Q> conv_weight{}; // [k][c][j]
        alignas(32) std::array<float, Q> conv_bias{};
        alignas(32) std::array<float, Q> mixer{};
        alignas(32) std::array<float, Q * Q> w1x1{}; // [c][j]
        alignas(32) std::array<float, Q> b1x1{};
        Ring ring;
    };

    void size_ring(Ring& ring, int max_buffer_size, int mirror);
    /** Writes n frames at the write index (wrapping, refreshing the mirror) and
        returns the index the block starts at. */
    int write_ring(Ring& ring, const float* frames, int n);
    void process_block(const double* input, double* output, int n);

    alignas(32) std::array<float, Q> _rechannel{};
    std::array<Layer, kLayers> _layers;
    alignas(32) std::array<float, kHeadKernelSize * Q> _head_weight{}; // [k][c]
    float _head_bias = 0.0f;
    float _head_scale = 1.0f;
    Ring _head_ring;

    AlignedBuffer _h;        // Q x M, the residual stream
    AlignedBuffer _head_acc; // Q x M
    AlignedBuffer _x;        // M
    AlignedBuffer _y;        // M
    bool _cache_valid = false;
    KernelSet _kernels;
    std::array<int, 15> _tap_start{};
};

extern template class A2FastModel<8>;
extern template class A2FastModel<3>;
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
