#pragma once
// Runs a mono model over a whole signal in fixed blocks, the way a host would.

#include "neural/DSP.h"

#include <algorithm>
#include <vector>

namespace testmodels
{
/** Output of model over input, processed in blocks of `block` frames (the last
    may be shorter). In place: one buffer serves as input and output. */
inline std::vector<double> runMono(neural::DSP& model, const std::vector<double>& input, int block,
                                   bool inPlace = false)
{
    std::vector<double> out(input.size(), 0.0);
    std::vector<double> in = input;
    for (size_t start = 0; start < input.size(); start += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), input.size() - start));
        double* inPtr = in.data() + start;
        double* outPtr = inPlace ? inPtr : out.data() + start;
        model.process(&inPtr, &outPtr, n);
    }
    return inPlace ? in : out;
}
} // namespace testmodels
