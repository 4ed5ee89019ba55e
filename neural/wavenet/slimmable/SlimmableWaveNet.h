#pragma once
// neural::slimmable_wavenet::SlimmableWavenet — a WaveNet whose layer arrays
// can be narrowed at run time. The file holds one full-size network; a
// narrower variant keeps the leading channels of every weight matrix
// (WeightSlicing.h) and is built as a plain general WaveNet.
//
// A size in [0, 1] picks, per array with an allowed list of n channel counts,
// entry min(n - 1, floor(n size)); sizes below 0 count as 0. Arrays without a
// list keep their full width.
//
// Threads: SetSlimmableSize runs on a control thread. It builds, resets and
// prewarms the variant there and publishes it with one atomic shared-pointer
// store; process takes it with one atomic exchange at the start of a block and
// never waits or builds anything (it may release the replaced variant). The
// active variant and its channel counts travel together, so the control
// thread reads them atomically too.

#include "neural/DSP.h"
#include "neural/SlimmableModel.h"
#include "neural/wavenet/Params.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <vector>

namespace neural
{
namespace slimmable_wavenet
{
class SlimmableWavenet : public DSP, public SlimmableModel
{
public:
    struct StagedSlimModel
    {
        std::shared_ptr<DSP> model;
        std::vector<int> channels; ///< per layer array
    };

    /** Throws std::runtime_error for the configuration errors (allowed lists,
        post-stack head) and the full-width model's own load errors. */
    SlimmableWavenet(int in_channels, std::vector<wavenet::LayerArrayParams> layer_array_params,
                     std::vector<std::vector<int>> allowed_channels, float head_scale, bool with_post_stack_head,
                     nlohmann::json condition_dsp, std::vector<float> weights, double expected_sample_rate);

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return 0; }
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm_on_reset) override;

    /** Builds the variant for size if it differs from the active and staged
        ones; its slicing restrictions (head kernel size, groups) throw here,
        and the active model stays as it was. */
    void SetSlimmableSize(double size) override;
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    /** The channel counts the next size would select (no model is built). */
    std::vector<int> ChannelsForSize(double size) const;
    /** Channel counts of the active variant (for tests and tools; not for the audio thread). */
    std::vector<int> GetActiveChannels() const;
    const std::vector<std::vector<int>>& GetAllowedChannels() const { return _allowed_channels; }
    /** Variants built since creation, the full-width one included. */
    int GetVariantsBuilt() const { return _variants_built.load(); }

private:
    std::unique_ptr<DSP> _create_wavenet_for_channels(const std::vector<int>& channels);

    std::vector<wavenet::LayerArrayParams> _layer_array_params;
    std::vector<std::vector<int>> _allowed_channels;
    int _in_channels;
    float _head_scale;
    nlohmann::json _condition_dsp;
    std::vector<float> _full_weights;
    std::shared_ptr<StagedSlimModel> _active; // written by process (atomic store), read atomically elsewhere
    std::shared_ptr<StagedSlimModel> _staged; // atomic shared-pointer operations only
    std::atomic<int> _stored_max_buffer_size{0};
    std::atomic<double> _stored_sample_rate{0.0};
    std::atomic<int> _variants_built{0};
};
} // namespace slimmable_wavenet
} // namespace neural
