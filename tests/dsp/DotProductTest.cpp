// Both builds of the resampler's dot products against double-precision sums,
// over batch sizes around the vector build's groups of four and every length
// the kernels use plus the ragged ones around them, with the operands at odd
// offsets as the ring hands them out; and a product's bits independent of the
// batch it is computed in.

#include "DotProduct.h"
#include "TestSupport.h"

#include "neural/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
struct Build
{
    const char* name;
    vq6::DotProductsFunction function;
    bool available;
};

const Build kBuilds[] = {{"portable", vq6::dotProductsPortable, true},
                         {"avx2_fma", vq6::dotProductsAvx2Fma, neural::cpu_supports_avx2_fma()}};

TEST(DotProducts, EveryBuildMatchesDoublePrecisionSumsForEveryBatchAndLength)
{
    auto rng = testsupport::seededRandom(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    constexpr int kLongest = 200;
    constexpr int kLargestBatch = 9;
    // Every operand sits in its own slice with a fence of NaN after it (and
    // the previous slice's fence before it): a read outside the n values
    // shows as a NaN result.
    constexpr int kFence = 16;
    constexpr int kSlice = kLongest + 8 + kFence;

    for (const auto& build : kBuilds)
    {
        if (!build.available)
            continue;
        for (int count : {1, 3, 4, 5, 8, kLargestBatch})
            for (int n = 0; n <= kLongest; ++n)
            {
                std::vector<float> rowData(kFence + kLargestBatch * kSlice, std::nanf(""));
                std::vector<float> runData = rowData;
                const float* rows[kLargestBatch];
                const float* runs[kLargestBatch];
                double exact[kLargestBatch]{}, magnitude[kLargestBatch]{};
                for (int j = 0; j < count; ++j)
                {
                    float* row = rowData.data() + kFence + j * kSlice;
                    float* run = runData.data() + kFence + j * kSlice + (j % 8); // odd alignments
                    for (int k = 0; k < n; ++k)
                    {
                        row[k] = dist(rng);
                        run[k] = dist(rng);
                        exact[j] += double(row[k]) * double(run[k]);
                        magnitude[j] += std::abs(double(row[k]) * double(run[k]));
                    }
                    rows[j] = row;
                    runs[j] = run;
                }
                float got[kLargestBatch + 1];
                got[count] = 12345.0f; // must stay untouched
                build.function(rows, runs, count, n, got);
                for (int j = 0; j < count; ++j)
                    // Single-precision accumulation: a few ulps of the sum of magnitudes.
                    EXPECT_NEAR(got[j], exact[j], 1.0e-6 * (magnitude[j] + 1.0))
                        << build.name << ", batch " << count << ", product " << j << ", n = " << n;
                EXPECT_EQ(got[count], 12345.0f) << build.name << " wrote past the batch of " << count;
                // A stream's output must not depend on how block sizes group
                // its products: the same product alone gives the same bits.
                for (int j = 0; j < count; ++j)
                {
                    float alone = 0.0f;
                    build.function(rows + j, runs + j, 1, n, &alone);
                    EXPECT_EQ(alone, got[j]) << build.name << ", batch " << count << ", product " << j;
                }
            }
    }
}

TEST(DotProducts, SelectionPicksTheVectorBuildOnlyWhenTheCpuHasIt)
{
    EXPECT_EQ(vq6::selectDotProducts(),
              neural::cpu_supports_avx2_fma() ? vq6::dotProductsAvx2Fma : vq6::dotProductsPortable);
}
} // namespace
