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

// G frames at once: each weight column, loaded once, serves G frames, and the
// compiler keeps the G x Q accumulators in vector registers (the loops have
// constant bounds and unroll fully).
template <int Q, int G>
inline void layer_group(const LayerArgs& a, int t0)
{
    float acc[G][Q];
    for (int g = 0; g < G; ++g)
        for (int j = 0; j < Q; ++j)
            acc[g][j] = a.conv_bias[j] + a.mixer[j] * a.x[t0 + g];
    for (int k = 0; k < a.kernel_size; ++k)
    {
        const float* frames = a.ring + static_cast<long>(a.tap_start[k] + t0) * Q;
        const float* w = a.conv_weight + k * Q * Q;
        for (int c = 0; c < Q; ++c)
        {
            float column[Q];
            for (int j = 0; j < Q; ++j)
                column[j] = w[c * Q + j];
            for (int g = 0; g < G; ++g)
            {
                const float v = frames[g * Q + c];
                for (int j = 0; j < Q; ++j)
                    acc[g][j] += column[j] * v;
            }
        }
    }
    float* headAcc = a.head_acc + static_cast<long>(t0) * Q;
    for (int g = 0; g < G; ++g)
        for (int j = 0; j < Q; ++j)
        {
            acc[g][j] = acc[g][j] > 0.0f ? acc[g][j] : 0.01f * acc[g][j];
            headAcc[g * Q + j] += acc[g][j];
        }
    float r[G][Q];
    for (int g = 0; g < G; ++g)
        for (int j = 0; j < Q; ++j)
            r[g][j] = a.b1x1[j];
    for (int c = 0; c < Q; ++c)
    {
        float column[Q];
        for (int j = 0; j < Q; ++j)
            column[j] = a.w1x1[c * Q + j];
        for (int g = 0; g < G; ++g)
            for (int j = 0; j < Q; ++j)
                r[g][j] += column[j] * acc[g][c];
    }
    float* h = a.h + static_cast<long>(t0) * Q;
    for (int g = 0; g < G; ++g)
        for (int j = 0; j < Q; ++j)
            h[g * Q + j] += r[g][j];
}

template <int Q>
void layer_generic_all(const LayerArgs& a)
{
    constexpr int G = Q >= 8 ? 4 : 8;
    int t = 0;
    for (; t + G <= a.n; t += G)
        layer_group<Q, G>(a, t);
    layer_generic<Q>(a, t, a.n);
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
