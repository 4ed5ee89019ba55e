#include "neural/wavenet/a2/A2FastModel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
template <int Q>
A2FastModel<Q>::A2FastModel(const std::vector<float>& weights, double expected_sample_rate)
    : DSP(1, 1, expected_sample_rate), _kernels(select_kernels(Q, KernelChoice::Automatic))
{
    if (static_cast<long long>(weights.size()) < kWeightCount)
        throw std::runtime_error("A2FastModel: weight stream exhausted");
    auto it = weights.begin();
    for (int c = 0; c < Q; ++c)
        _rechannel[c] = *it++;
    for (int l = 0; l < kLayers; ++l)
    {
        Layer& layer = _layers[l];
        layer.kernel_size = kKernelSizes[l];
        layer.dilation = kDilations[l];
        layer.ring.span = layer.dilation * (layer.kernel_size - 1);
        for (int j = 0; j < Q; ++j)
            for (int c = 0; c < Q; ++c)
                for (int k = 0; k < layer.kernel_size; ++k)
                    layer.conv_weight[k * Q * Q + c * Q + j] = *it++;
        for (int j = 0; j < Q; ++j)
            layer.conv_bias[j] = *it++;
        for (int j = 0; j < Q; ++j)
            layer.mixer[j] = *it++;
        for (int j = 0; j < Q; ++j)
            for (int c = 0; c < Q; ++c)
                layer.w1x1[c * Q + j] = *it++;
        for (int j = 0; j < Q; ++j)
            layer.b1x1[j] = *it++;
    }
    for (int c = 0; c < Q; ++c)
        for (int k = 0; k < kHeadKernelSize; ++k)
            _head_weight[k * Q + c] = *it++;
    _head_bias = *it++;
    _head_scale = *it++;
    _head_ring.span = kHeadKernelSize - 1;
    if (it != weights.end())
        throw std::runtime_error("A2FastModel: weight stream has " + std::to_string(weights.end() - it)
                                 + " trailing bytes");
}

template <int Q>
void A2FastModel<Q>::size_ring(Ring& ring, int max_buffer_size, int mirror)
{
    // N >= M + span: a block never overwrites frames a tap of the same block
    // still reads; N >= mirror: a mirrored frame is one wrap away, never two.
    int capacity = 1;
    while (capacity < max_buffer_size + ring.span || capacity < mirror)
        capacity *= 2;
    ring.capacity = capacity;
    ring.mask = capacity - 1;
    ring.mirror = mirror;
    ring.storage.resize(static_cast<size_t>(capacity + mirror) * Q);
    ring.write = ring.span;
}

template <int Q>
void A2FastModel<Q>::SetMaxBufferSize(int max_buffer_size)
{
    const int m = std::max(0, max_buffer_size);
    DSP::SetMaxBufferSize(m);
    // The layer kernels run whole groups of kFrameGroup frames: the scratch
    // buffers and every layer's mirrored tail have room for a rounded-up block.
    const int padded = m + kFrameGroup - 1;
    _h.resize(static_cast<size_t>(padded) * Q);
    _head_acc.resize(static_cast<size_t>(padded) * Q);
    _x.resize(padded);
    _y.resize(m);
    for (Layer& layer : _layers)
        size_ring(layer.ring, m, padded);
    // Output t reads the 16 frames from start + t: n + 15 frames from one start.
    size_ring(_head_ring, m, m + _head_ring.span);
}

template <int Q>
int A2FastModel<Q>::write_ring(Ring& ring, const float* frames, int n)
{
    const int old = ring.write;
    const int capacity = ring.capacity;
    const int mirror = ring.mirror;
    float* s = ring.storage.data();
    const int first = std::min(n, capacity - old);
    std::memcpy(s + static_cast<size_t>(old) * Q, frames, sizeof(float) * first * Q);
    if (first < n)
        std::memcpy(s, frames + static_cast<size_t>(first) * Q, sizeof(float) * (n - first) * Q);
    // Frames 0..mirror-1 are repeated after frame N-1.
    if (old < mirror)
    {
        const int end = std::min(old + first, mirror);
        std::memcpy(s + static_cast<size_t>(capacity + old) * Q, s + static_cast<size_t>(old) * Q,
                    sizeof(float) * (end - old) * Q);
    }
    if (first < n)
    {
        const int end = std::min(n - first, mirror);
        std::memcpy(s + static_cast<size_t>(capacity) * Q, s, sizeof(float) * end * Q);
    }
    ring.write = (old + n) & ring.mask;
    return old;
}

template <int Q>
void A2FastModel<Q>::process(double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    if (GetMaxBufferSize() == 0)
        SetMaxBufferSize(num_frames); // never reset: nothing to keep, so size for this block
    const int block = GetMaxBufferSize();
    for (int start = 0; start < num_frames; start += block)
        process_block(input[0] + start, output[0] + start, std::min(block, num_frames - start));
}

template <int Q>
void A2FastModel<Q>::process_block(const double* input, double* output, int n)
{
    float* x = _x.data();
    float* h = _h.data();
    float* headAcc = _head_acc.data();
    // Frames n .. padded-1 are computed and thrown away, so the kernels never
    // take a slow path for a block that is not a whole number of groups (a
    // resampled block rarely is). They start from silence and read only
    // settled history, so they stay finite.
    const int padded = (n + kFrameGroup - 1) / kFrameGroup * kFrameGroup;
    for (int t = 0; t < n; ++t)
        x[t] = static_cast<float>(input[t]);
    std::fill(x + n, x + padded, 0.0f);
    for (int t = 0; t < padded; ++t)
        for (int c = 0; c < Q; ++c)
            h[t * Q + c] = _rechannel[c] * x[t];
    std::memset(headAcc, 0, sizeof(float) * padded * Q);

    for (Layer& layer : _layers)
    {
        const int old = write_ring(layer.ring, h, n);
        for (int k = 0; k < layer.kernel_size; ++k)
            _tap_start[k] = (old - (layer.kernel_size - 1 - k) * layer.dilation) & layer.ring.mask;
        LayerArgs args;
        args.ring = layer.ring.storage.data();
        args.tap_start = _tap_start.data();
        args.kernel_size = layer.kernel_size;
        args.conv_weight = layer.conv_weight.data();
        args.conv_bias = layer.conv_bias.data();
        args.mixer = layer.mixer.data();
        args.w1x1 = layer.w1x1.data();
        args.b1x1 = layer.b1x1.data();
        args.x = x;
        args.h = h;
        args.head_acc = headAcc;
        args.n = padded;
        _kernels.layer(args);
    }

    const int old = write_ring(_head_ring, headAcc, n);
    HeadArgs head;
    head.ring = _head_ring.storage.data();
    head.start = (old - (kHeadKernelSize - 1)) & _head_ring.mask;
    head.weight = _head_weight.data();
    head.bias = _head_bias;
    head.scale = _head_scale;
    head.out = _y.data();
    head.n = n;
    _kernels.head(head);
    for (int t = 0; t < n; ++t)
        output[t] = static_cast<double>(_y[t]);
}

template <int Q>
bool A2FastModel<Q>::CopyStateFrom(const DSP& source) noexcept
{
    if (&source == this)
        return true;
    if (typeid(source) != typeid(*this))
        return false;
    const auto& other = static_cast<const A2FastModel&>(source);
    const auto sameShape = [](const Ring& a, const Ring& b) {
        return a.storage.size() == b.storage.size() && a.capacity == b.capacity && a.mirror == b.mirror;
    };
    if (other.GetMaxBufferSize() != GetMaxBufferSize() || !sameShape(_head_ring, other._head_ring))
        return false;
    for (int l = 0; l < kLayers; ++l)
        if (!sameShape(_layers[l].ring, other._layers[l].ring))
            return false;

    // Whole rings, mirror included: the padding frames of a block that is not
    // a whole number of groups read past the write index too. Their results
    // are thrown away, but with whole rings the two models are simply one state.
    const auto copy = [](Ring& to, const Ring& from) {
        std::copy_n(from.storage.data(), from.storage.size(), to.storage.data());
        to.write = from.write;
    };
    for (int l = 0; l < kLayers; ++l)
        copy(_layers[l].ring, other._layers[l].ring);
    copy(_head_ring, other._head_ring);
    return true;
}

template <int Q>
void A2FastModel<Q>::prewarm()
{
    if (GetMaxBufferSize() == 0)
        SetMaxBufferSize(4096);
    auto restore = [](Ring& ring) {
        float* s = ring.storage.data();
        const size_t frames = ring.storage.size() / Q;
        for (size_t f = 0; f < frames; ++f)
            std::memcpy(s + f * Q, ring.cache.data(), sizeof(float) * Q);
        ring.write = ring.span;
    };
    if (_cache_valid)
    {
        // After a prewarm on silence every ring holds one constant frame, so
        // filling it with that frame restores the settled state.
        for (Layer& layer : _layers)
            restore(layer.ring);
        restore(_head_ring);
        return;
    }
    DSP::prewarm();
    auto remember = [](Ring& ring) {
        const int last = (ring.write - 1) & ring.mask;
        std::memcpy(ring.cache.data(), ring.storage.data() + static_cast<size_t>(last) * Q, sizeof(float) * Q);
    };
    for (Layer& layer : _layers)
        remember(layer.ring);
    remember(_head_ring);
    _cache_valid = true;
}

template class A2FastModel<8>;
template class A2FastModel<3>;
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
