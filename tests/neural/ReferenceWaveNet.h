#pragma once
// A WaveNet described in plain structs, written out both as a model file
// (config + flat weight list, in the documented order) and evaluated by a
// direct scalar implementation in double precision. Tests compare the engine
// against this second, independent code path on tiny models.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace reference
{
struct Layer
{
    int kernel = 1;
    int dilation = 1;
    std::string gating = "none"; // "none", "gated", "blended"
    std::string activation = "Tanh";
    std::string secondary = "Sigmoid";
    std::vector<float> conv;     // [out j][in i][tap k], out = m B, in = R
    std::vector<float> convBias; // m B
    std::vector<float> mixer;    // m B (condition is mono)
    std::vector<float> l1;       // [out R][in B]
    std::vector<float> l1Bias;   // R
    std::vector<float> h1;       // [out head1x1][in B]
    std::vector<float> h1Bias;
    /** FiLM weights by key ("conv_pre_film", ...): [out][in = 1] then biases. */
    std::map<std::string, std::vector<float>> films;
};

struct Array
{
    int inputSize = 1;
    int channels = 2;
    int bottleneck = 2;
    bool layer1x1 = true;
    int head1x1Out = 0; // 0: no head 1x1
    int headSize = 1;
    int headKernel = 1;
    int headDilation = 1;
    bool hasHeadBias = true;
    bool legacyHead = false; // "head_size"/"head_bias" instead of a "head" object
    std::vector<float> rechannel; // [out R][in inputSize]
    std::vector<Layer> layers;
    std::vector<float> head;     // [out headSize][in headIn][tap]
    std::vector<float> headBias; // headSize or empty
    /** FiLM keys active in every layer (shift on, groups 1). */
    std::vector<std::string> films;

    int gate(const Layer& l) const { return l.gating == "none" ? 1 : 2; }
    int headIn() const { return head1x1Out > 0 ? head1x1Out : bottleneck; }
    /** Channels each FiLM modulates. */
    int filmChannels(const std::string& key, const Layer& l) const;
};

struct PostHead
{
    int channels = 2;
    int outChannels = 1;
    std::vector<int> kernels;
    std::string activation = "ReLU";
    std::vector<std::vector<float>> convs; // per conv [out][in][tap]
    std::vector<std::vector<float>> biases;
};

struct Model
{
    std::vector<Array> arrays;
    std::optional<PostHead> post;
    float headScale = 0.5f;
};

/** Sizes and fills every weight vector with uniform values in [-scale, scale]. */
void randomize(Model& model, std::mt19937& rng, float scale = 0.4f);
nlohmann::json config(const Model& model);
/** The flat weight list in the engine's documented order, head_scale last. */
std::vector<float> weights(const Model& model);
/** The model file. */
nlohmann::json file(const Model& model);
/** Scalar evaluation over a mono input from silence: output channel 0. */
std::vector<double> run(const Model& model, const std::vector<double>& x);

/** A file whose one array has 8 channels and two layers, the first gated with
    kernel 3 and slimmable to 2, 4 or 8 channels, the second a default layer;
    random weights in [-0.3, 0.3]. */
nlohmann::json slimmableFile(std::mt19937& rng, int bottleneck, int gatedDilation = 1,
                             const std::vector<std::string>& films = {});

/** The FiLM keys in weight order. */
extern const char* const kFiLMKeys[8];
} // namespace reference
