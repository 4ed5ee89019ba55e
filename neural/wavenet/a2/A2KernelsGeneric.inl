// Plain-loop kernels for any channel count Q, included into an unnamed
// namespace of each kernel translation unit so that each build keeps its own
// copy (the AVX2 build must never be linked in place of the portable one).
// Uses nothing from the standard library or Eigen for the same reason.

template <int Q>
void layer_generic(const LayerArgs& a, int t_begin, int t_end)
{
    for (int t = t_begin; t < t_end; ++t)
    {
        float z[Q];
        const float xt = a.x[t];
        for (int j = 0; j < Q; ++j)
            z[j] = a.conv_bias[j] + a.mixer[j] * xt;
        for (int k = 0; k < a.kernel_size; ++k)
        {
            const float* frame = a.ring + static_cast<long>(a.tap_start[k] + t) * Q;
            const float* w = a.conv_weight + k * Q * Q;
            for (int c = 0; c < Q; ++c)
            {
                const float v = frame[c];
                for (int j = 0; j < Q; ++j)
                    z[j] += w[c * Q + j] * v;
            }
        }
        float* acc = a.head_acc + static_cast<long>(t) * Q;
        for (int j = 0; j < Q; ++j)
        {
            z[j] = z[j] > 0.0f ? z[j] : 0.01f * z[j];
            acc[j] += z[j];
        }
        float r[Q];
        for (int j = 0; j < Q; ++j)
            r[j] = a.b1x1[j];
        for (int c = 0; c < Q; ++c)
            for (int j = 0; j < Q; ++j)
                r[j] += a.w1x1[c * Q + j] * z[c];
        float* h = a.h + static_cast<long>(t) * Q;
        for (int j = 0; j < Q; ++j)
            h[j] += r[j];
    }
}

template <int Q>
void layer_generic_all(const LayerArgs& a)
{
    layer_generic<Q>(a, 0, a.n);
}

template <int Q>
void head_generic(const HeadArgs& a)
{
    constexpr int taps = 16 * Q;
    for (int t = 0; t < a.n; ++t)
    {
        const float* window = a.ring + static_cast<long>(a.start + t) * Q;
        float y = 0.0f;
        for (int i = 0; i < taps; ++i)
            y += a.weight[i] * window[i];
        a.out[t] = (a.bias + y) * a.scale;
    }
}
