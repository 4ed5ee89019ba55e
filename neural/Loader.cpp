/*
 * Turns a parsed model file into a running DSP in two stages. The JSON overload checks the
 * top-level keys, narrows the weights to float and fills a dspData record. The record overload
 * checks the version again and reads the optional metadata levels. It then finds the
 * architecture's parser in the registry, lets the resulting ModelConfig build the model from the
 * weights, and applies the levels to it. Every check throws before a model exists, so a failure
 * leaves nothing half-built.
 */
#include "neural/Loader.h"

#include "neural/ConfigParserRegistry.h"
#include "neural/ModelConfig.h"
#include "neural/Version.h"

#include <optional>
#include <stdexcept>

namespace neural
{
namespace wavenet
{
extern const int registration_anchor;
}
namespace lstm
{
extern const int registration_anchor;
}
namespace convnet
{
extern const int registration_anchor;
}
namespace linear
{
extern const int registration_anchor;
}
namespace sequential
{
extern const int registration_anchor;
}
namespace container
{
extern const int registration_anchor;
}

namespace
{
// A static library only contributes the object files something refers to. The
// architectures register themselves from static initialisers in their own
// units, so the loader refers to each of those units to keep it (and its
// registration) in every program that can load a model.
void keep_registered_architectures()
{
    // The pointers are volatile, so the reads below are observable behaviour the compiler may not
    // drop, and each anchor's unit stays referenced.
    const volatile int* anchors[] = {&wavenet::registration_anchor, &lstm::registration_anchor,
                                     &convnet::registration_anchor, &linear::registration_anchor,
                                     &sequential::registration_anchor, &container::registration_anchor};
    for (const volatile int* anchor : anchors)
        (void)*anchor;
}

void require_key(const nlohmann::json& model, const char* key)
{
    if (!model.contains(key))
        throw std::runtime_error(std::string("Model file is missing the top-level key \"") + key + "\"");
}

/** Absent or null: not given; otherwise a number (the library's type error if not). */
std::optional<double> optional_number(const nlohmann::json& metadata, const char* key)
{
    // A metadata entry set to null counts as missing; a string or other non-number makes
    // get<double> throw.
    if (!metadata.contains(key) || metadata.at(key).is_null())
        return std::nullopt;
    return metadata.at(key).get<double>();
}
} // namespace

double get_sample_rate_from_model_file(const nlohmann::json& model)
{
    if (model.contains("sample_rate"))
        return model.at("sample_rate").get<double>();
    return -1.0;
}

std::unique_ptr<DSP> get_dsp(const nlohmann::json& model, DspLoadOptions options)
{
    if (!model.is_object())
        throw std::runtime_error("Model file must be a JSON object, but is " + std::string(model.type_name()));
    require_key(model, "version");
    // The version is checked before anything else is read, so an unsupported file fails with the
    // version message rather than a key or type error.
    verify_config_version(model.at("version").get<std::string>());

    require_key(model, "config");
    // The config is copied rather than referenced, because the record takes ownership while the
    // caller's JSON stays untouched.
    nlohmann::json config = model.at("config");

    if (!model.contains("weights"))
        throw std::runtime_error("Corrupted model file is missing weights.");
    const nlohmann::json& weightsJson = model.at("weights");
    if (!weightsJson.is_array())
        (void)weightsJson.get<std::vector<double>>(); // the library's "must be array" error
    std::vector<float> weights;
    weights.reserve(weightsJson.size());
    for (const auto& w : weightsJson)
        weights.push_back(static_cast<float>(w.get<double>())); // rejects non-numbers, booleans too

    require_key(model, "architecture");
    dspData data;
    data.version = model.at("version").get<std::string>();
    data.architecture = model.at("architecture").get<std::string>();
    data.config = std::move(config);
    // Metadata that is not an object is stored here but ignored by the record overload, which
    // reads levels only from an object.
    data.metadata = model.contains("metadata") ? model.at("metadata") : nlohmann::json(nullptr);
    data.weights = std::move(weights);
    data.expected_sample_rate = get_sample_rate_from_model_file(model);
    return get_dsp(data, options);
}

std::unique_ptr<DSP> get_dsp(dspData& data, DspLoadOptions)
{
    keep_registered_architectures();
    // The version is checked again here because a record may be filled by hand without passing
    // through the JSON overload.
    verify_config_version(data.version);

    std::optional<double> loudness, inputLevel, outputLevel;
    if (data.metadata.is_object())
    {
        loudness = optional_number(data.metadata, "loudness");
        inputLevel = optional_number(data.metadata, "input_level_dbu");
        outputLevel = optional_number(data.metadata, "output_level_dbu");
    }

    const ConfigParser* parser = ConfigParserRegistry::instance().find(data.architecture);
    if (parser == nullptr)
        throw std::runtime_error("No config parser registered for architecture: " + data.architecture);

    // The parser also receives the expected rate; the container architecture, for one, keeps it
    // for the model it builds.
    std::unique_ptr<ModelConfig> config = (*parser)(data.config, data.expected_sample_rate);
    std::unique_ptr<DSP> model = config->create(std::move(data.weights), data.expected_sample_rate);
    // A moved-from vector is valid but unspecified; clearing it makes the record's weights
    // reliably empty.
    data.weights.clear();

    // Levels are applied only when the file gives them, so absent or null entries leave the
    // model's own values.
    if (loudness)
        model->SetLoudness(*loudness);
    if (inputLevel)
        model->SetInputLevel(static_cast<float>(*inputLevel));
    if (outputLevel)
        model->SetOutputLevel(static_cast<float>(*outputLevel));
    return model;
}
} // namespace neural
