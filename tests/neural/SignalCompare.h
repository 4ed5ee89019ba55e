#pragma once
// Comparing a model's output with an independent expectation: sizes first,
// then the worst difference relative to the signal's peak; the two signals
// are written as evidence when the check fails.

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace testmodels
{
/** Largest |actual - expected| must stay within tolerance x (1 + max |expected|). */
inline void expectClose(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                        const std::string& name)
{
    ASSERT_EQ(actual.size(), expected.size()) << name;
    double peak = 0.0, worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(actual[i])) << name << " sample " << i;
        peak = std::max(peak, std::fabs(expected[i]));
        if (std::fabs(actual[i] - expected[i]) > worst)
        {
            worst = std::fabs(actual[i] - expected[i]);
            at = i;
        }
    }
    if (worst > tolerance * (1.0 + peak))
    {
        testsupport::writeEvidence(name + "-actual", std::vector<float>(actual.begin(), actual.end()), 48000.0);
        testsupport::writeEvidence(name + "-expected", std::vector<float>(expected.begin(), expected.end()), 48000.0);
    }
    EXPECT_LE(worst, tolerance * (1.0 + peak)) << name << ": worst difference at sample " << at << " (expected "
                                               << (expected.empty() ? 0.0 : expected[at]) << ", got "
                                               << (actual.empty() ? 0.0 : actual[at]) << ")";
}

/** Runs a model with any channel counts over planar input in blocks of `block`. */
template <typename Model>
std::vector<std::vector<double>> runPlanar(Model& model, const std::vector<std::vector<double>>& input, int block)
{
    const size_t frames = input.empty() ? 0 : input[0].size();
    std::vector<std::vector<double>> out(static_cast<size_t>(model.NumOutputChannels()),
                                         std::vector<double>(frames, 0.0));
    std::vector<double*> in(input.size()), o(out.size());
    std::vector<std::vector<double>> copy = input;
    for (size_t start = 0; start < frames; start += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), frames - start));
        for (size_t c = 0; c < in.size(); ++c)
            in[c] = copy[c].data() + start;
        for (size_t c = 0; c < o.size(); ++c)
            o[c] = out[c].data() + start;
        model.process(in.data(), o.data(), n);
    }
    return out;
}
} // namespace testmodels
