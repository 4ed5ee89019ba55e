#pragma once
// neural::sequential::SequentialModel — complete child models run one after
// another: child 0 reads the caller's input, child i + 1 reads child i's
// output from an intermediate buffer, the last child writes the caller's
// output. Input channels are the first child's, output channels the last's.
//
// Every child is sized for this model's max buffer size whenever that size
// changes (Reset and SetMaxBufferSize alike), so no child is ever asked for
// more frames than it was sized for; blocks longer than the max run in pieces.
// Reset settles the chain as a whole: the children are reset without their
// own prewarm, then this model prewarms for the sum of their prewarm lengths.
// No lock: the caller serialises Reset/SetMaxBufferSize against process.

#include "neural/DSP.h"

#include <memory>
#include <vector>

namespace neural
{
namespace sequential
{
class SequentialModel : public DSP
{
public:
    /** Throws std::runtime_error for an empty list or null child ("SequentialModel:
        null model provided"), children trained at different rates, or neighbours
        whose channel counts do not meet. expected_sample_rate is the file's
        (-1 when unknown); children with a known rate set it when it is unknown. */
    SequentialModel(std::vector<std::unique_ptr<DSP>> models, double expected_sample_rate);

    void process(double** input, double** output, int num_frames) override;
    /** The sum of the children's, saturating at 2147483647. */
    int GetPrewarmSamples() override;
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm_on_reset) override;
    /** Sizes the intermediate buffers and the children; below 0 counts as 0. */
    void SetMaxBufferSize(int max_buffer_size) override;

    size_t NumModels() const { return _models.size(); }
    DSP& GetModel(size_t i) { return *_models[i]; }

private:
    struct Shape
    {
        int inputs;
        int outputs;
        double rate;
    };
    /** The checks the DSP base relies on; the chain's channel counts and rate. */
    static Shape _shape_of(const std::vector<std::unique_ptr<DSP>>& models, double expected_sample_rate);
    SequentialModel(std::vector<std::unique_ptr<DSP>>&& models, const Shape& shape);

    void _size_intermediates(int max_buffer_size);
    void _process_block(double** input, double** output, int num_frames);

    std::vector<std::unique_ptr<DSP>> _models;
    // Output of child i for i < last: channels x max buffer size, with pointers.
    std::vector<std::vector<std::vector<double>>> _intermediate;
    std::vector<std::vector<double*>> _intermediate_ptrs;
};
} // namespace sequential
} // namespace neural
