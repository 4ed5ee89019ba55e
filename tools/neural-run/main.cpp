// neural-run: inspect a model file or run it over a WAV file.
//
//   neural-run --info MODEL.json
//   neural-run MODEL.json IN.wav OUT.wav [--block N] [--no-prewarm] [--general]
//
// --info prints one JSON object: architecture, channels, expected sample rate,
// prewarm samples, the metadata levels and whether the A2 fast path runs;
// for slimmable models ("SlimmableContainer", slimmable "WaveNet") the size
// breakpoints and what is active, for "Linear" the method, the receptive
// field and the FFT tiers, for "Sequential" the children's channel counts.
// Processing runs the model at the WAV's rate with Reset(rate, N), in blocks
// of N (default 512), and writes 32-bit float. --general builds a "WaveNet"
// file on the general path even when it has the A2 shape, so the two paths
// can be compared from outside. Load errors print the engine's message and
// exit 1; usage errors exit 2.

#include "WavFile.h"

#include "neural/Loader.h"
#include "neural/SlimmableModel.h"
#include "neural/Version.h"
#include "neural/container/ContainerModel.h"
#include "neural/linear/Linear.h"
#include "neural/sequential/SequentialModel.h"
#include "neural/wavenet/slimmable/SlimmableWaveNet.h"
#include "neural/wavenet/WaveNetConfig.h"
#include "neural/wavenet/a2/A2FastModel.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using nlohmann::json;

int usage()
{
    std::cerr << "usage: neural-run --info MODEL.json\n"
                 "       neural-run MODEL.json IN.wav OUT.wav [--block N] [--no-prewarm] [--general]\n";
    return 2;
}

/** Error of the engine or the input files: message, exit 1. */
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

json readModelJson(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure("cannot open " + path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try
    {
        // Model files are a few levels deep; refuse absurd nesting before it costs stack.
        return json::parse(text, [](int depth, json::parse_event_t, json&) {
            // Throwing from the callback aborts parsing; the catch below turns that, like any
            // parse error, into a Failure naming the file.
            if (depth > 64)
                throw std::runtime_error("JSON nested deeper than 64 levels");
            return true;
        });
    }
    catch (const std::exception& e)
    {
        throw Failure(path + ": " + e.what());
    }
}

std::unique_ptr<neural::DSP> load(const json& file, bool general)
{
    try
    {
        // Taken only for an object whose architecture is "WaveNet"; every other file, and every
        // file without --general, goes to get_dsp.
        if (general && file.is_object() && file.value("architecture", std::string()) == "WaveNet")
        {
            // Version and sample rate are checked here, then the model is created straight from
            // parse_config_json with the weights converted to float in file order.
            neural::verify_config_version(file.at("version").get<std::string>());
            const double rate = neural::get_sample_rate_from_model_file(file);
            std::vector<float> weights;
            for (const auto& w : file.at("weights"))
                weights.push_back(static_cast<float>(w.get<double>()));
            return neural::wavenet::parse_config_json(file.at("config"), rate)->create(std::move(weights), rate);
        }
        return neural::get_dsp(file);
    }
    catch (const std::exception& e)
    {
        // Engine errors of any std::exception type become Failure, keeping their message.
        throw Failure(e.what());
    }
}

const char* fastPathKernels(neural::DSP& model)
{
    // Only the A2FastModel<8> and A2FastModel<3> instantiations are recognized; any other model
    // yields null, which info reports as no fast path.
    if (auto* m = dynamic_cast<neural::wavenet::a2_fast::A2FastModel<8>*>(&model))
        return m->UsesAvx2Kernels() ? "avx2" : "portable";
    if (auto* m = dynamic_cast<neural::wavenet::a2_fast::A2FastModel<3>*>(&model))
        return m->UsesAvx2Kernels() ? "avx2" : "portable";
    return nullptr;
}

// Keeps an absent level distinguishable from a level of 0 in the JSON.
json levelOrNull(bool given, double value)
{
    return given ? json(value) : json(nullptr);
}

/** What --info adds for the architectures with more to say; null otherwise. */
json details(neural::DSP& model)
{
    // The casts are not exclusive, so a model matching several types gets the keys of each in the
    // one object.
    json d = json::object();
    if (auto* slim = dynamic_cast<neural::SlimmableModel*>(&model))
        d["slimmable_breakpoints"] = slim->GetSlimmableSizeBreakpoints();
    if (auto* wn = dynamic_cast<neural::slimmable_wavenet::SlimmableWavenet*>(&model))
    {
        d["slimmable_allowed_channels"] = wn->GetAllowedChannels();
        d["slimmable_active_channels"] = wn->GetActiveChannels();
    }
    if (auto* container = dynamic_cast<neural::container::ContainerModel*>(&model))
    {
        d["submodels"] = container->NumSubmodels();
        d["active_submodel"] = container->GetActiveIndex();
    }
    if (auto* seq = dynamic_cast<neural::sequential::SequentialModel*>(&model))
    {
        json children = json::array();
        for (size_t i = 0; i < seq->NumModels(); ++i)
            children.push_back({{"input_channels", seq->GetModel(i).NumInputChannels()},
                                {"output_channels", seq->GetModel(i).NumOutputChannels()},
                                {"expected_sample_rate", seq->GetModel(i).GetExpectedSampleRate()}});
        d["children"] = children;
    }
    if (auto* linear = dynamic_cast<neural::Linear*>(&model))
    {
        json l = {{"mode", linear->GetMode() == 2 ? "partitioned_fft" : "direct"},
                  {"receptive_field", linear->GetReceptiveField()},
                  {"supports_arbitrary_sample_rate", linear->SupportsArbitrarySampleRate()}};
        // FFT details appear only when the model has an FFT state.
        if (const auto* fft = linear->GetFFTState())
        {
            l["head_length"] = fft->head_length();
            l["ring_length"] = fft->ring_length();
            json tiers = json::array();
            for (const auto& tier : fft->tiers())
                tiers.push_back({{"offset", tier.offset},
                                 {"partition", tier.partition},
                                 {"partitions", tier.partitions},
                                 {"fft_size", tier.fft_size}});
            l["fft_tiers"] = tiers;
        }
        d["linear"] = l;
    }
    // An empty object becomes null so info() can skip the merge.
    return d.empty() ? json(nullptr) : d;
}

int info(const std::string& modelPath)
{
    const json file = readModelJson(modelPath);
    auto model = load(file, false);
    const char* kernels = fastPathKernels(*model);
    const double rate = model->GetExpectedSampleRate();
    // architecture and version are copied verbatim from the file; at() throws if either is
    // missing, which main reports with exit 1.
    json out = {
        {"architecture", file.at("architecture")},
        {"version", file.at("version")},
        {"input_channels", model->NumInputChannels()},
        {"output_channels", model->NumOutputChannels()},
        {"expected_sample_rate", rate > 0 ? json(rate) : json(nullptr)},
        {"prewarm_samples", model->GetPrewarmSamples()},
        {"input_level_dbu", levelOrNull(model->HasInputLevel(), model->GetInputLevel())},
        {"output_level_dbu", levelOrNull(model->HasOutputLevel(), model->GetOutputLevel())},
        {"loudness", levelOrNull(model->HasLoudness(), model->GetLoudness())},
        {"a2_fast_path", kernels != nullptr},
        {"a2_kernels", kernels != nullptr ? json(kernels) : json(nullptr)},
    };
    const json extra = details(*model);
    // update() adds the detail keys at the top level of the same object.
    if (!extra.is_null())
        out.update(extra);
    std::cout << out.dump(2) << "\n";
    return 0;
}

int run(const std::string& modelPath, const std::string& inPath, const std::string& outPath, int block,
        bool prewarm, bool general)
{
    // The model is loaded before the WAV is read, so a model error is reported even when the input
    // is also unreadable.
    auto model = load(readModelJson(modelPath), general);
    wav::Audio input;
    try
    {
        input = wav::read(inPath);
    }
    catch (const std::exception& e)
    {
        throw Failure(e.what());
    }
    // Only the input channels must match; the output gets however many channels the model
    // produces.
    if (input.channels() != model->NumInputChannels())
        throw Failure(inPath + " has " + std::to_string(input.channels()) + " channel(s) but the model takes "
                      + std::to_string(model->NumInputChannels()));

    // Set before Reset so the flag is in place when the model is reset for the WAV's rate and the
    // largest block.
    model->SetPrewarmOnReset(prewarm);
    model->Reset(input.sampleRate, block);

    wav::Audio output;
    output.sampleRate = input.sampleRate;
    // Output keeps the input's length and rate and starts at zero.
    output.data.assign(static_cast<size_t>(model->NumOutputChannels()), std::vector<double>(input.frames(), 0.0));
    std::vector<double*> in(static_cast<size_t>(input.channels())), out(output.data.size());
    // The last block may be short: 1000 frames with block 512 run as 512 then 488, so n never
    // exceeds the size given to Reset.
    for (size_t start = 0; start < input.frames(); start += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min(static_cast<size_t>(block), input.frames() - start));
        // The pointers are moved to the block's start in each channel on every pass, so process()
        // reads and writes the full-length buffers in place.
        for (size_t c = 0; c < in.size(); ++c)
            in[c] = input.data[c].data() + start;
        for (size_t c = 0; c < out.size(); ++c)
            out[c] = output.data[c].data() + start;
        model->process(in.data(), out.data(), n);
    }
    try
    {
        wav::writeFloat(outPath, output);
    }
    catch (const std::exception& e)
    {
        throw Failure(e.what());
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try
    {
        // --info is recognized only as the whole command line with one path.
        if (args.size() == 2 && args[0] == "--info")
            return info(args[1]);

        std::vector<std::string> positional;
        int block = 512;
        bool prewarm = true;
        bool general = false;
        for (size_t i = 0; i < args.size(); ++i)
        {
            // A trailing --block with no value falls through to the dash check below and prints
            // the usage.
            if (args[i] == "--block" && i + 1 < args.size())
            {
                char* end = nullptr;
                const long n = std::strtol(args[++i].c_str(), &end, 10);
                // end must reach the terminator, so "12x" or an empty value is refused; 1 << 20 is
                // 1048576.
                if (*end != '\0' || n < 1 || n > (1 << 20))
                {
                    std::cerr << "neural-run: --block takes a number from 1 to 1048576\n";
                    return 2;
                }
                block = static_cast<int>(n);
            }
            else if (args[i] == "--no-prewarm")
                prewarm = false;
            else if (args[i] == "--general")
                general = true;
            else if (!args[i].empty() && args[i][0] == '-')
                return usage();
            else
                positional.push_back(args[i]);
        }
        // Exactly three paths, in the order model, input, output.
        if (positional.size() != 3)
            return usage();
        return run(positional[0], positional[1], positional[2], block, prewarm, general);
    }
    catch (const Failure& e)
    {
        std::cerr << "neural-run: " << e.what() << "\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        // Covers exceptions that are not Failure, such as json at() on a missing key, with the
        // same message form and exit code.
        std::cerr << "neural-run: " << e.what() << "\n";
        return 1;
    }
}
