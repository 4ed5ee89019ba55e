#pragma once
// Turning a model file into a ready neural::DSP.
//
// A model file is one JSON object: "version" (checked first), "architecture"
// (looked up in the ConfigParserRegistry), "config" (handed to that
// architecture), "weights" (numbers, narrowed to float, consumed in the
// architecture's order), optional "metadata" ("loudness", "input_level_dbu",
// "output_level_dbu") and optional top-level "sample_rate".
//
// Every failure throws (std::runtime_error and friends, or nlohmann's type
// errors) and leaves no model behind. Loading allocates: never call it from
// the audio thread.
//
//   neural::dspData data;                       // or: neural::get_dsp(parsedJson, {})
//   data.version = j.at("version"); ...
//   data.expected_sample_rate = neural::get_sample_rate_from_model_file(j);
//   auto model = neural::get_dsp(data, {});      // data.weights is left empty
//   model->Reset(48000.0, 512);                  // sizes and prewarms
//   model->process(in, out, n);

#include "neural/DSP.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace neural
{
/** The parsed model file, owned by the caller. */
struct dspData
{
    std::string version;
    std::string architecture;
    nlohmann::json config;
    nlohmann::json metadata; ///< null when the file has none
    std::vector<float> weights;
    double expected_sample_rate = -1.0; ///< Hz; -1.0 means unknown
};

/** Carries no settings; every model starts with prewarm-on-reset on. */
struct DspLoadOptions
{
};

/** Loads a whole model file the caller has already parsed. */
std::unique_ptr<DSP> get_dsp(const nlohmann::json& model, DspLoadOptions options = {});

/** Builds the model from a filled record; its weights are moved out. */
std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions options = {});

/** The top-level "sample_rate" in Hz, or -1.0 when the key is absent. */
double get_sample_rate_from_model_file(const nlohmann::json& model);
} // namespace neural
