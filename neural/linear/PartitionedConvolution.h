#pragma once
// Non-uniform partitioned FFT convolution for long impulse responses.
//
// The first H taps are convolved directly (see Linear). The rest is covered by
// tiers: tier k convolves taps g_k ... g_k + P_k d_k - 1 in P_k partitions of
// d_k taps. Input is collected in blocks of d_k samples; each completed block
// is transformed (real FFT of 2 d_k, the upper half zero) into a ring of the
// last P_k block spectra, and
//   Y(block) = sum_p H_p . X(newest - p)        (d_k + 1 bins)
// is transformed back: its 2 d_k - 1 samples land in an output ring starting
// at the block's first sample + g_k. Partition sizes double from tier to tier
// (three of H, two of 2H, two of 4H, ..., then as many of the largest as
// needed), so every later tier starts at twice its partition size.
//
// Spreading the work: the first tier computes its product as soon as a block
// completes (its output is due on the next sample). A later tier multiplies a
// share of the P (d + 1) bins on each of the next d samples and transforms back
// on the last of them, before its first output sample (block start + g >=
// block start + 2d) is read. Later tiers start their blocks half a block out
// of step, so no two of them complete a block on the same sample: the worst
// sample carries one forward and one inverse transform of the largest size.
// process() runs these per-sample steps for runs of samples between block
// ends, with the same arithmetic in the same order, so that a job's share of
// a host block is one run of bins instead of one call per sample.
//
// Everything (spectra, rings, transform tables) is allocated by configure;
// processing only indexes into it. The transforms are RealFft's, the
// spectral products its kernels' (AVX2 where the CPU has it).

#include "neural/linear/RealFft.h"
#include "neural/linear/FftKernels.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace neural
{
namespace linear
{
/** One row of the layout table: used for receptive fields up to `limit`. */
struct LinearFFTDispatch
{
    long long limit;
    bool fft_in_auto; ///< whether "auto" picks the FFT convolution
    int head_length;
    int largest_partition;
};

/** Receptive field -> method and layout: the first row whose limit is not below rf. */
inline constexpr LinearFFTDispatch _LINEAR_FFT_DISPATCH[] = {
    {1024, false, 128, 256},     {2048, true, 128, 512},     {4096, true, 128, 1024},
    {8192, true, 128, 2048},     {48000, true, 64, 4096},    {240000, true, 64, 8192},
    {2147483647LL, true, 64, 8192},
};

const LinearFFTDispatch& dispatch_row(long long receptive_field);

class LinearFFTState
{
public:
    using Complex = std::complex<float>;

    struct TierChannelState
    {
        std::vector<float> block;            // 2d, only the first d written
        std::vector<Complex> input_spectra;  // P slots of d + 1 bins
        int write_slot = 0;
        int newest_slot = 0;
        std::vector<Complex> accumulator;    // d + 1
        std::vector<float> time;             // 2d
        int fill = 0;
        bool active = false;
        std::int64_t progress = 0;           // multiply steps done
        int remaining_calls = 0;
        // Where the next step is: partition p, bin b and the spectrum slot
        // (newest - p) mod P, kept alongside progress = p (d + 1) + b so the
        // per-sample path needs no divisions.
        int part = 0;
        int bin = 0;
        int slot = 0;
        std::int64_t block_start = 0;        // sample time of the block's first sample
    };

    struct Tier
    {
        RealFft fft;           // size 2d, half spectra, inverse scaled by 1 / 2d
        int offset = 0;        // g, first tap covered
        int partition = 0;     // d
        int fft_size = 0;      // 2d
        int bins = 0;          // d + 1
        int partitions = 0;    // P
        bool first = false;
        // A job of T = P (d + 1) steps over R calls (1 in the first tier, d
        // in the others), each taking ceil(steps left / calls left): with
        // T = q R + e that is q + 1 steps for the first e calls and q after,
        // so the share needs no division per call.
        int job_calls = 0;      // R
        int steps_per_call = 0; // q
        int longer_calls = 0;   // e
        std::vector<Complex> spectra; // per response, P partitions of d + 1 bins
        std::vector<TierChannelState> channels;
    };

    struct OutputChannelState
    {
        std::vector<float> ring;
    };

    /** Builds the tiers for responses of rf taps (all the same length) and
        `channels` channel states, and runs every transform once before
        processing. head_length and largest_partition come from the layout
        table. */
    void configure(const std::vector<std::vector<float>>& responses, int receptive_field, int head_length,
                   int largest_partition, int channels);

    /** Channel j (response r) over the n samples x[0 .. n-1] from the
        sample counter on: due[t] receives the tiers' output for sample t and
        the samples enter every tier. Gives bit for bit what n rounds of the
        per-sample steps give (advance every tier's job by one call, read the
        ring, push the sample; see process). Call for every channel, then
        advance(n). */
    void process(int j, int r, const float* x, float* due, int n);
    void advance(int n)
    {
        _sample_counter += n;
        _ring_position = static_cast<int>((_ring_position + static_cast<std::int64_t>(n)) % _ring_length);
    }

    int head_length() const { return _head_length; }
    int ring_length() const { return _ring_length; }
    std::int64_t sample_counter() const { return _sample_counter; }
    const std::vector<Tier>& tiers() const { return _tiers; }

    /** More tiers than this never occur (partitions double up to the
        largest); configure refuses a layout beyond it. */
    static constexpr int kMaxTiers = 32;

private:
    /** Runs `calls` calls of the job (fewer if it ends first); returns the
        index of the call that took its last step, or -1 if it goes on. */
    int _run_job(Tier& tier, TierChannelState& s, int r, int calls);
    /** The job's inverse transform, added into output ring j. */
    void _finish_job(Tier& tier, TierChannelState& s, int j);
    /** The block buffer is full at `sample`: transform it and start its job. */
    void _complete_block(Tier& tier, TierChannelState& s, int j, int r, std::int64_t sample);

    int _head_length = 0;
    int _ring_length = 1;
    int _ring_position = 0; // sample counter mod ring length
    std::int64_t _sample_counter = 0;
    MultiplyAccumulate _multiply_accumulate = nullptr; // the AVX2 or portable build, chosen by configure
    std::vector<Tier> _tiers;
    std::vector<OutputChannelState> _outputs;
};
} // namespace linear
} // namespace neural
