#include "ModelFuzzInput.h"

#include "neural/Loader.h"
#include "neural/SlimmableModel.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

namespace fuzzmodel
{
namespace
{
// Deeper nesting than any model file needs; bounds the recursion of copying
// and walking the parsed value.
constexpr int kMaxDepth = 64;
// Prewarming costs one model run per sample: skip it for huge receptive fields
// so each input stays fast (the loader itself caps the size).
constexpr int kMaxPrewarm = 20000;
} // namespace

Outcome run(const std::uint8_t* data, std::size_t size)
{
    Outcome outcome;
    nlohmann::json model;
    try
    {
        model = nlohmann::json::parse(data, data + size, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > kMaxDepth)
                throw std::runtime_error("nesting too deep");
            return true;
        });
    }
    catch (const std::exception&)
    {
        return outcome;
    }
    outcome.parsed = true;

    std::unique_ptr<neural::DSP> dsp;
    try
    {
        dsp = neural::get_dsp(model);
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
        return outcome;
    }
    outcome.loaded = true;

    const int maxBlock = 1 + static_cast<int>(size % 97);
    dsp->SetPrewarmOnReset(dsp->GetPrewarmSamples() <= kMaxPrewarm);
    dsp->Reset(48000.0, maxBlock);

    const int longest = 2 * maxBlock + 3;
    std::vector<std::vector<double>> in(dsp->NumInputChannels(), std::vector<double>(longest));
    std::vector<std::vector<double>> out(dsp->NumOutputChannels(), std::vector<double>(longest));
    std::vector<double*> inPtrs, outPtrs;
    for (auto& c : in)
        inPtrs.push_back(c.data());
    for (auto& c : out)
        outPtrs.push_back(c.data());
    for (size_t c = 0; c < in.size(); ++c)
        for (int t = 0; t < longest; ++t)
            in[c][t] = 0.5 * std::sin(0.05 * t + static_cast<double>(c));

    // Slimmable models also switch size between blocks; a narrower variant may
    // be refused (slicing restrictions), which leaves the model as it was.
    auto* slimmable = dynamic_cast<neural::SlimmableModel*>(dsp.get());
    const double sizes[] = {static_cast<double>(size % 7) / 6.0, 0.0, 1.0};
    int step = 0;
    for (int n : {1, maxBlock, longest})
    {
        if (slimmable != nullptr)
        {
            try
            {
                slimmable->SetSlimmableSize(sizes[step++]);
            }
            catch (const std::exception&)
            {
            }
        }
        dsp->process(inPtrs.data(), outPtrs.data(), n);
        for (const auto& c : out)
            for (int t = 0; t < n; ++t)
                outcome.finite = outcome.finite && std::isfinite(c[t]);
    }
    if (dsp->NumInputChannels() == dsp->NumOutputChannels())
        dsp->process(inPtrs.data(), inPtrs.data(), maxBlock); // in place
    return outcome;
}
} // namespace fuzzmodel
