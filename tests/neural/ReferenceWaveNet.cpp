/*
 * Builds reference WaveNet models in double precision: it fills their weights at random, writes
 * them out as a model JSON (config plus one flat weight list), and evaluates the model's output
 * directly. `randomize` sizes every weight vector from the `Array`, `Layer` and `PostHead` shapes.
 * `weights` concatenates those vectors in a fixed order, and `run` consumes the same vectors. So
 * `randomize` must run before `file`, `weights` or `run`. The raw input, as one channel, is the
 * conditioning signal for every FiLM and input mixin in every array.
 */
#include "ReferenceWaveNet.h"

#include <cmath>
#include <stdexcept>

namespace reference
{
// This order, not the order of `a.films`, decides where each layer's FiLM weights go in the flat
// list built by `weights`.
const char* const kFiLMKeys[8] = {"conv_pre_film",        "conv_post_film",      "input_mixin_pre_film",
                                  "input_mixin_post_film", "activation_pre_film", "activation_post_film",
                                  "layer1x1_post_film",    "head1x1_post_film"};

// Returns the channel count of the signal a FiLM modulates. The FiLM's 1x1 conv maps the
// one-channel condition to 2*n outputs (2*n weights plus 2*n biases), so `randomize` fills 4*n
// floats. The three keys not listed (`conv_post_film`, `input_mixin_post_film`,
// `activation_pre_film`) act on the conv output, which is `gate(l)` times bottleneck wide.
int Array::filmChannels(const std::string& key, const Layer& l) const
{
    const int mb = gate(l) * bottleneck;
    if (key == "conv_pre_film" || key == "layer1x1_post_film")
        return channels;
    // The input mixin's pre-FiLM modulates the one-channel condition itself.
    if (key == "input_mixin_pre_film")
        return 1;
    if (key == "activation_post_film")
        return bottleneck;
    if (key == "head1x1_post_film")
        return head1x1Out;
    return mb;
}

namespace
{
using Signal = std::vector<std::vector<double>>; // [channel][t]

void fill(std::vector<float>& v, size_t n, std::mt19937& rng, float scale)
{
    // Draws uniformly from [-scale, scale).
    std::uniform_real_distribution<float> d(-scale, scale);
    v.resize(n);
    for (auto& x : v)
        x = d(rng);
}

void append(std::vector<float>& out, const std::vector<float>& v)
{
    out.insert(out.end(), v.begin(), v.end());
}

double activate(const std::string& name, double x)
{
    if (name == "Tanh")
        return std::tanh(x);
    if (name == "ReLU")
        return x > 0 ? x : 0;
    if (name == "Sigmoid")
        return 1 / (1 + std::exp(-x));
    if (name == "Hardtanh")
        return x < -1 ? -1 : x > 1 ? 1 : x;
    if (name == "LeakyReLU")
        return x > 0 ? x : 0.01 * x;
    // Unknown names throw, so a config with an unsupported activation fails loudly instead of
    // evaluating wrongly.
    throw std::runtime_error("reference: no activation " + name);
}

/** y[j][t] = bias[j] + sum_i sum_k W[j][i][k] x[i][t - (K-1-k) d], zero before the start. */
Signal conv(const Signal& x, const std::vector<float>& w, const std::vector<float>& bias, int out, int kernel,
            int dilation)
{
    // The weight layout is [out][in][kernel]. `x[0]` assumes at least one input channel.
    const int in = static_cast<int>(x.size());
    const size_t frames = x[0].size();
    Signal y(out, std::vector<double>(frames, 0.0));
    for (int j = 0; j < out; ++j)
        for (size_t t = 0; t < frames; ++t)
        {
            // An empty bias means no bias; `rechannel` and `mixer` are passed with none.
            double s = bias.empty() ? 0.0 : bias[j];
            for (int i = 0; i < in; ++i)
                for (int k = 0; k < kernel; ++k)
                {
                    // The last tap reads the current frame and earlier taps reach back by the
                    // dilation. Example: K=3, d=2, t=5 reads frames 1, 3, 5. Negative sources
                    // count as zero.
                    const long src = static_cast<long>(t) - static_cast<long>(kernel - 1 - k) * dilation;
                    if (src >= 0)
                        s += w[(static_cast<size_t>(j) * in + i) * kernel + k] * x[i][static_cast<size_t>(src)];
                }
            y[j][t] = s;
        }
    return y;
}

/** FiLM: [scale; shift] = W c + b, y = x .* scale + shift. */
void film(Signal& x, const std::vector<float>& w, const Signal& c)
{
    const int d = static_cast<int>(x.size());
    // With a one-channel condition, the first 2d floats are the 2d x 1 weights and the rest are
    // the 2d biases. Output rows 0..d-1 are the scale and rows d..2d-1 are the shift.
    const Signal ss = conv(c, std::vector<float>(w.begin(), w.begin() + 2 * d),
                           std::vector<float>(w.begin() + 2 * d, w.end()), 2 * d, 1, 1);
    for (int ch = 0; ch < d; ++ch)
        for (size_t t = 0; t < x[ch].size(); ++t)
            x[ch][t] = x[ch][t] * ss[ch][t] + ss[d + ch][t];
}

bool has(const Array& a, const char* key)
{
    for (const auto& f : a.films)
        if (f == key)
            return true;
    return false;
}
} // namespace

void randomize(Model& model, std::mt19937& rng, float scale)
{
    // Holds the last array's `headSize`, which becomes the input width of the first post-head
    // conv.
    int previousHead = 0;
    for (size_t ai = 0; ai < model.arrays.size(); ++ai)
    {
        Array& a = model.arrays[ai];
        fill(a.rechannel, static_cast<size_t>(a.channels * a.inputSize), rng, scale);
        for (Layer& l : a.layers)
        {
            const int mb = a.gate(l) * a.bottleneck;
            fill(l.conv, static_cast<size_t>(mb * a.channels * l.kernel), rng, scale);
            fill(l.convBias, mb, rng, scale);
            // The mixer is a 1x1 conv from the one-channel condition, so it needs only mb weights.
            fill(l.mixer, mb, rng, scale);
            if (a.layer1x1)
            {
                // This maps bottleneck to channels for the residual. When `layer1x1` is off, `l1`
                // is left as is, and `weights` still appends it.
                fill(l.l1, static_cast<size_t>(a.channels * a.bottleneck), rng, scale);
                fill(l.l1Bias, a.channels, rng, scale);
            }
            if (a.head1x1Out > 0)
            {
                fill(l.h1, static_cast<size_t>(a.head1x1Out * a.bottleneck), rng, scale);
                fill(l.h1Bias, a.head1x1Out, rng, scale);
            }
            for (const auto& key : a.films)
                fill(l.films[key], static_cast<size_t>(4 * a.filmChannels(key, l)), rng, scale);
        }
        fill(a.head, static_cast<size_t>(a.headSize * a.headIn() * a.headKernel), rng, scale);
        if (a.hasHeadBias)
            fill(a.headBias, a.headSize, rng, scale);
        else
            a.headBias.clear();
        previousHead = a.headSize;
    }
    if (model.post)
    {
        PostHead& p = *model.post;
        p.convs.resize(p.kernels.size());
        p.biases.resize(p.kernels.size());
        for (size_t j = 0; j < p.kernels.size(); ++j)
        {
            // The post head is a chain: the first conv takes the last array's head output, the
            // middle ones map channels to channels, and the last one produces `outChannels`.
            const int in = j == 0 ? previousHead : p.channels;
            const int out = j + 1 == p.kernels.size() ? p.outChannels : p.channels;
            fill(p.convs[j], static_cast<size_t>(in * out * p.kernels[j]), rng, scale);
            fill(p.biases[j], out, rng, scale);
        }
    }
}

nlohmann::json config(const Model& model)
{
    nlohmann::json layers = nlohmann::json::array();
    for (const Array& a : model.arrays)
    {
        nlohmann::json kernels = nlohmann::json::array(), dilations = nlohmann::json::array(),
                       activations = nlohmann::json::array(), gating = nlohmann::json::array(),
                       secondary = nlohmann::json::array();
        for (const Layer& l : a.layers)
        {
            kernels.push_back(l.kernel);
            dilations.push_back(l.dilation);
            activations.push_back(l.activation);
            gating.push_back(l.gating);
            // A null secondary activation is written when there is no gating.
            secondary.push_back(l.gating == "none" ? nlohmann::json(nullptr) : nlohmann::json(l.secondary));
        }
        nlohmann::json j = {
            {"input_size", a.inputSize},
            {"condition_size", 1},
            {"channels", a.channels},
            {"bottleneck", a.bottleneck},
            {"kernel_sizes", kernels},
            {"dilations", dilations},
            {"activation", activations},
            {"gating_mode", gating},
            {"secondary_activation", secondary},
            {"layer1x1", {{"active", a.layer1x1}, {"groups", 1}}},
        };
        if (a.head1x1Out > 0)
            j["head1x1"] = {{"active", true}, {"out_channels", a.head1x1Out}, {"groups", 1}};
        // The legacy form writes only `head_size` and `head_bias`; the head kernel and dilation
        // are not written.
        if (a.legacyHead)
        {
            j["head_size"] = a.headSize;
            j["head_bias"] = a.hasHeadBias;
        }
        else
            j["head"] = {{"out_channels", a.headSize},
                         {"kernel_size", a.headKernel},
                         {"bias", a.hasHeadBias},
                         {"head_dilation", a.headDilation}};
        for (const auto& key : a.films)
            j[key] = {{"active", true}, {"shift", true}};
        layers.push_back(j);
    }
    // The config's head_scale is replaced by the last weight; give a different value here.
    nlohmann::json c = {{"layers", layers}, {"head_scale", 1000.0}};
    if (model.post)
        c["head"] = {{"channels", model.post->channels},
                     {"out_channels", model.post->outChannels},
                     {"kernel_sizes", model.post->kernels},
                     {"activation", model.post->activation}};
    return c;
}

// The order is: per array, rechannel, then per layer conv, convBias, mixer, l1, l1Bias, h1, h1Bias
// and FiLMs in `kFiLMKeys` order, then head and headBias. Post-head conv/bias pairs follow. Empty
// vectors add nothing. `headScale` is always the final float.
std::vector<float> weights(const Model& model)
{
    std::vector<float> w;
    for (const Array& a : model.arrays)
    {
        append(w, a.rechannel);
        for (const Layer& l : a.layers)
        {
            append(w, l.conv);
            append(w, l.convBias);
            append(w, l.mixer);
            append(w, l.l1);
            append(w, l.l1Bias);
            append(w, l.h1);
            append(w, l.h1Bias);
            for (const char* key : kFiLMKeys)
                if (has(a, key))
                    append(w, l.films.at(key));
        }
        append(w, a.head);
        append(w, a.headBias);
    }
    if (model.post)
        for (size_t j = 0; j < model.post->convs.size(); ++j)
        {
            append(w, model.post->convs[j]);
            append(w, model.post->biases[j]);
        }
    w.push_back(model.headScale);
    return w;
}

nlohmann::json file(const Model& model)
{
    return {{"version", "0.5.4"},
            {"architecture", "WaveNet"},
            {"config", config(model)},
            {"weights", weights(model)},
            {"sample_rate", 48000}};
}

// Builds one array of 8 channels with two layers: a gated kernel-3 layer at `gatedDilation`, then
// a default `Layer`. It marks that array (`layers[0]` of the config is the array, not a layer) as
// slimmable to 2, 4 or 8 channels.
nlohmann::json slimmableFile(std::mt19937& rng, int bottleneck, int gatedDilation,
                             const std::vector<std::string>& films)
{
    Model m;
    Array a;
    a.channels = 8;
    a.bottleneck = bottleneck;
    a.films = films;
    Layer gated;
    gated.gating = "gated";
    gated.kernel = 3;
    gated.dilation = gatedDilation;
    a.layers = {gated, Layer{}};
    m.arrays.push_back(a);
    randomize(m, rng, 0.3f);
    nlohmann::json f = file(m);
    f["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                             {"kwargs", {{"allowed_channels", {2, 4, 8}}}}};
    return f;
}

std::vector<double> run(const Model& model, const std::vector<double>& x)
{
    const size_t frames = x.size();
    // The input as one channel; it stays fixed as the condition while `input` is replaced by each
    // array's residual stream.
    const Signal cond{x};
    Signal input{x};
    Signal headOut;
    for (size_t ai = 0; ai < model.arrays.size(); ++ai)
    {
        const Array& a = model.arrays[ai];
        Signal h = conv(input, a.rechannel, {}, a.channels, 1, 1);
        // The first array's head accumulator starts at zero with `headIn()` channels. Each later
        // array starts from the previous array's head output, so its width comes from that
        // `headSize`.
        Signal acc = ai == 0 ? Signal(a.headIn(), std::vector<double>(frames, 0.0)) : headOut;
        for (const Layer& l : a.layers)
        {
            const int b = a.bottleneck;
            const int mb = a.gate(l) * b;
            // This is a copy, so the conv pre-FiLM alters only the conv input and never the
            // residual stream `h`.
            Signal cx = h;
            if (has(a, "conv_pre_film"))
                film(cx, l.films.at("conv_pre_film"), cond);
            Signal z = conv(cx, l.conv, l.convBias, mb, l.kernel, l.dilation);
            if (has(a, "conv_post_film"))
                film(z, l.films.at("conv_post_film"), cond);
            Signal q = cond;
            if (has(a, "input_mixin_pre_film"))
                film(q, l.films.at("input_mixin_pre_film"), cond);
            Signal mix = conv(q, l.mixer, {}, mb, 1, 1);
            if (has(a, "input_mixin_post_film"))
                film(mix, l.films.at("input_mixin_post_film"), cond);
            // The mixin is added to all mb rows, both the activation half and, when gated, the
            // gate half.
            for (int j = 0; j < mb; ++j)
                for (size_t t = 0; t < frames; ++t)
                    z[j][t] += mix[j][t];
            if (has(a, "activation_pre_film"))
                film(z, l.films.at("activation_pre_film"), cond);
            Signal y(b, std::vector<double>(frames));
            for (int j = 0; j < b; ++j)
                for (size_t t = 0; t < frames; ++t)
                {
                    const double top = z[j][t];
                    if (l.gating == "none")
                        y[j][t] = activate(l.activation, top);
                    else if (l.gating == "gated")
                        y[j][t] = activate(l.activation, top) * activate(l.secondary, z[b + j][t]);
                    else
                    {
                        // The blend mode takes alpha from the second half of the rows. Example:
                        // alpha 0 passes `top` through unchanged, and alpha 1 gives
                        // `activation(top)`.
                        const double alpha = activate(l.secondary, z[b + j][t]);
                        y[j][t] = (1 - alpha) * top + alpha * activate(l.activation, top);
                    }
                }
            if (has(a, "activation_post_film"))
                film(y, l.films.at("activation_post_film"), cond);
            // Without `layer1x1` there is no residual update, so the next layer sees the same `h`.
            if (a.layer1x1)
            {
                Signal r = conv(y, l.l1, l.l1Bias, a.channels, 1, 1);
                if (has(a, "layer1x1_post_film"))
                    film(r, l.films.at("layer1x1_post_film"), cond);
                for (int c = 0; c < a.channels; ++c)
                    for (size_t t = 0; t < frames; ++t)
                        h[c][t] += r[c][t];
            }
            Signal toHead = y;
            if (a.head1x1Out > 0)
            {
                toHead = conv(y, l.h1, l.h1Bias, a.head1x1Out, 1, 1);
                if (has(a, "head1x1_post_film"))
                    film(toHead, l.films.at("head1x1_post_film"), cond);
            }
            // Takes `acc.size()` channels from `toHead`, so `toHead` must be at least that wide
            // (`y` is bottleneck wide, or `head1x1Out` when projected).
            for (size_t c = 0; c < acc.size(); ++c)
                for (size_t t = 0; t < frames; ++t)
                    acc[c][t] += toHead[c][t];
        }
        headOut = conv(acc, a.head, a.headBias, a.headSize, a.headKernel, a.headDilation);
        // The next array's input is this array's residual stream, not its head output.
        input = h;
    }

    Signal out = headOut;
    // `headScale` multiplies the head output before any post head runs.
    for (auto& c : out)
        for (auto& v : c)
            v *= model.headScale;
    if (model.post)
    {
        const PostHead& p = *model.post;
        for (size_t j = 0; j < p.kernels.size(); ++j)
        {
            // Each post-head conv is preceded by the activation, including the first one.
            for (auto& c : out)
                for (auto& v : c)
                    v = activate(p.activation, v);
            const int outChannels = j + 1 == p.kernels.size() ? p.outChannels : p.channels;
            out = conv(out, p.convs[j], p.biases[j], outChannels, p.kernels[j], 1);
        }
    }
    // Only channel 0 is returned; any further output channels are dropped.
    return out[0];
}
} // namespace reference
