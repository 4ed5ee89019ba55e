#pragma once
// Model files for the engine tests, built in code so no large file is checked
// in: the A2 shape the product ships (random weights of the right count) and
// small hand-made WaveNets.

#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

namespace testmodels
{
/** The A2 config with Q channels as the product ships it: bottleneck Q, layer
    1x1 active with groups 1, an array of 23 LeakyReLU(0.01) objects, a 16-tap
    head with bias. */
nlohmann::json a2Config(int q);

/** Weights an A2 file with Q channels holds (12146 for 8, 1871 for 3). */
size_t a2WeightCount(int q);

/** count values uniform in [-scale, scale]. */
std::vector<float> randomWeights(size_t count, std::mt19937& rng, float scale = 0.15f);

/** A whole model file around a config and weights. */
nlohmann::json modelFile(const nlohmann::json& config, const std::vector<float>& weights,
                         const std::string& version = "0.5.4", const std::string& architecture = "WaveNet");

/** One array, one layer, one channel, kernel 1, "ReLU", legacy head: 9 weights. */
nlohmann::json tinyConfig();
inline constexpr size_t kTinyWeightCount = 9;

/** A whole "LSTM" file with random weights: mono in, `out` outputs. */
nlohmann::json lstmFile(int layers, int hidden, std::mt19937& rng, int out = 1);

/** A whole "ConvNet" file with random weights, tanh blocks, mono. */
nlohmann::json convnetFile(int channels, const std::vector<int>& dilations, bool batchnorm, std::mt19937& rng);

/** A whole "Linear" file: one response of rf random taps decaying over the
    response, with a bias, mono; implementation "auto", "direct" or "fft". */
nlohmann::json linearFile(int rf, const std::string& implementation, std::mt19937& rng);

/** count samples of white noise in [-amplitude, amplitude]. */
std::vector<double> noise(size_t count, std::mt19937& rng, double amplitude = 0.5);
} // namespace testmodels
