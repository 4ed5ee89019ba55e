#pragma once
// neural::container::ContainerModel — alternative complete models of
// increasing size, of which exactly one runs. SetSlimmableSize(size) picks the
// first submodel whose max_value is above size (the last when none is), so
// max_values are exclusive upper limits in ascending order; the last is at
// least 1.0. The container starts on its largest submodel.
//
// Threads: SetSlimmableSize may run on a control thread while process runs on
// the audio thread. The newly chosen submodel is reset (and prewarmed) there,
// under the mutex that also serialises Reset, and only then does the atomic
// active index change; process reads the index once per block and takes no
// lock, so a block never mixes two submodels. A submodel switched away keeps
// its state but is not processed; it is reset again when chosen again.
// process also publishes the index it is running (the in-use index), and a
// switch waits, on the control thread, until the audio thread has left a
// submodel before resetting it: switching A -> B -> A quickly never resets A
// under a block still running on it. The audio thread itself never waits.

#include "neural/DSP.h"
#include "neural/SlimmableModel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace neural
{
namespace container
{
struct Submodel
{
    double max_value;
    std::unique_ptr<DSP> model;
};

class ContainerModel : public DSP, public SlimmableModel
{
public:
    /** Throws std::runtime_error for no submodels, max_values not strictly
        ascending, a last max_value below 1.0, or a submodel trained at another
        rate than a known expected_sample_rate. */
    ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate);

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override;
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetPrewarmOnReset(bool prewarm_on_reset) override;

    void SetSlimmableSize(double size) override;
    /** The max_values of every submodel but the last. */
    std::vector<double> GetSlimmableSizeBreakpoints() const override;

    size_t GetActiveIndex() const { return _active_index.load(std::memory_order_acquire); }
    size_t NumSubmodels() const { return _submodels.size(); }

private:
    std::vector<Submodel> _submodels;
    std::atomic<size_t> _active_index;
    std::atomic<size_t> _in_use;
    std::mutex _mutex;
};
} // namespace container
} // namespace neural
