#include "neural/linear/PartitionedConvolution.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

namespace neural
{
namespace linear
{
const LinearFFTDispatch& dispatch_row(long long receptive_field)
{
    for (const auto& row : _LINEAR_FFT_DISPATCH)
        if (row.limit >= receptive_field)
            return row;
    return _LINEAR_FFT_DISPATCH[std::size(_LINEAR_FFT_DISPATCH) - 1];
}

void LinearFFTState::configure(const std::vector<std::vector<float>>& responses, int rf, int head_table,
                               int largest_partition, int channels)
{
    _multiply_accumulate = select_fft_kernels(FftKernelChoice::Automatic).multiply_accumulate;
    _head_length = std::min(head_table, rf);
    _tiers.clear();
    _tiers.reserve(kMaxTiers);
    _sample_counter = 0;
    _ring_position = 0;

    const int h = _head_length;
    int d = h;
    long long g = h;
    int largest = 0;
    while (h > 0 && g < rf)
    {
        const long long n = (rf - g + d - 1) / d;
        const long long p = _tiers.empty() ? std::min<long long>(n, 3) : (d == largest_partition ? n : std::min<long long>(n, 2));
        if (_tiers.size() == kMaxTiers)
            throw std::length_error("Linear FFT layout needs more than " + std::to_string(kMaxTiers) + " tiers");
        _tiers.emplace_back();
        Tier& tier = _tiers.back();
        tier.fft = RealFft(2 * d);
        tier.offset = static_cast<int>(g);
        tier.partition = d;
        tier.fft_size = 2 * d;
        tier.bins = d + 1;
        tier.partitions = static_cast<int>(p);
        tier.first = _tiers.size() == 1;
        const long long steps = p * (d + 1LL);
        tier.job_calls = tier.first ? 1 : d;
        tier.steps_per_call = static_cast<int>(steps / tier.job_calls);
        tier.longer_calls = static_cast<int>(steps % tier.job_calls);
        largest = std::max(largest, d);

        const size_t bins = static_cast<size_t>(tier.bins);
        tier.spectra.assign(responses.size() * static_cast<size_t>(p) * bins, Complex(0.0f, 0.0f));
        std::vector<float> padded(static_cast<size_t>(tier.fft_size));
        for (size_t r = 0; r < responses.size(); ++r)
            for (long long q = 0; q < p; ++q)
            {
                std::fill(padded.begin(), padded.end(), 0.0f);
                const long long from = g + q * d;
                const long long to = std::min<long long>(from + d, rf);
                for (long long i = from; i < to; ++i)
                    padded[static_cast<size_t>(i - from)] = responses[r][static_cast<size_t>(i)];
                tier.fft.forward(padded.data(),
                                 tier.spectra.data() + (r * static_cast<size_t>(p) + static_cast<size_t>(q)) * bins);
            }

        tier.channels.resize(static_cast<size_t>(channels));
        for (TierChannelState& s : tier.channels)
        {
            s.block.assign(static_cast<size_t>(tier.fft_size), 0.0f);
            s.input_spectra.assign(static_cast<size_t>(p) * bins, Complex(0.0f, 0.0f));
            s.accumulator.assign(bins, Complex(0.0f, 0.0f));
            s.time.assign(static_cast<size_t>(tier.fft_size), 0.0f);
            s.fill = tier.first ? 0 : d / 2;
        }

        g += p * d;
        if (d < largest_partition)
            d = std::min(2 * d, largest_partition);
    }

    _ring_length = std::max(1, 4 * std::max(h, largest));
    _outputs.resize(static_cast<size_t>(channels));
    for (auto& out : _outputs)
        out.ring.assign(static_cast<size_t>(_ring_length), 0.0f);

    // RealFft builds its tables and scratch when constructed; one run of each
    // transform on zeros touches all of it here, off the audio thread.
    for (Tier& tier : _tiers)
    {
        std::vector<float> zeros(static_cast<size_t>(tier.fft_size), 0.0f);
        std::vector<Complex> spectrum(static_cast<size_t>(tier.bins));
        tier.fft.forward(zeros.data(), spectrum.data());
        tier.fft.inverse(spectrum.data(), zeros.data());
    }
}

int LinearFFTState::_run_job(Tier& tier, TierChannelState& s, int r, int calls)
{
    if (!s.active)
        return -1;
    const int bins = tier.bins;
    const std::int64_t total = static_cast<std::int64_t>(tier.partitions) * bins;
    calls = std::min(calls, s.remaining_calls);
    // Calls c = done ... done + calls - 1 of the job take q + 1 steps while
    // c < e and q after: ceil(steps left / calls left) each (see Tier).
    const int done = tier.job_calls - s.remaining_calls;
    const int longer = std::max(0, std::min(tier.longer_calls - done, calls));
    std::int64_t steps = std::min<std::int64_t>(static_cast<std::int64_t>(calls) * tier.steps_per_call + longer,
                                                total - s.progress);

    // Step = p (d + 1) + b: acc[b] += H_p[b] X_{newest - p}[b], partition by
    // partition, as runs of bins.
    float* acc = reinterpret_cast<float*>(s.accumulator.data());
    const Complex* spectra = tier.spectra.data() + static_cast<size_t>(r) * tier.partitions * bins;
    while (steps > 0)
    {
        const int count = static_cast<int>(std::min<std::int64_t>(steps, bins - s.bin));
        const float* hp = reinterpret_cast<const float*>(spectra + static_cast<size_t>(s.part) * bins + s.bin);
        const float* xp = reinterpret_cast<const float*>(s.input_spectra.data() + static_cast<size_t>(s.slot) * bins
                                                         + s.bin);
        _multiply_accumulate(acc + 2 * s.bin, hp, xp, count);
        s.progress += count;
        steps -= count;
        s.bin += count;
        if (s.bin == bins)
        {
            s.bin = 0;
            ++s.part;
            s.slot = s.slot == 0 ? tier.partitions - 1 : s.slot - 1;
        }
    }
    s.remaining_calls -= calls;
    // Every call takes at least one step (T >= R), so the last step falls in
    // the job's last call.
    return s.progress < total ? -1 : calls - 1;
}

void LinearFFTState::_finish_job(Tier& tier, TierChannelState& s, int j)
{
    tier.fft.inverse(s.accumulator.data(), s.time.data());
    float* ring = _outputs[static_cast<size_t>(j)].ring.data();
    const std::int64_t length = _ring_length;
    const int pos = static_cast<int>(((s.block_start + tier.offset) % length + length) % length);
    // Samples 0 ... 2d - 2 from pos on, wrapping once at most (2d <= ring length):
    // two contiguous runs.
    const float* time = s.time.data();
    const int count = tier.fft_size - 1;
    const int first = std::min(count, _ring_length - pos);
    for (int i = 0; i < first; ++i)
        ring[pos + i] += time[i];
    for (int i = first; i < count; ++i)
        ring[i - first] += time[i];
    s.active = false;
}

void LinearFFTState::_complete_block(Tier& tier, TierChannelState& s, int j, int r, std::int64_t sample)
{
    const size_t bins = static_cast<size_t>(tier.bins);
    tier.fft.forward(s.block.data(), s.input_spectra.data() + static_cast<size_t>(s.write_slot) * bins);
    s.newest_slot = s.write_slot;
    std::fill(s.accumulator.begin(), s.accumulator.end(), Complex(0.0f, 0.0f));
    s.progress = 0;
    s.part = 0;
    s.bin = 0;
    s.slot = s.newest_slot;
    s.remaining_calls = tier.job_calls;
    s.block_start = sample - (tier.partition - 1);
    s.active = true;
    s.write_slot = (s.write_slot + 1) % tier.partitions;
    std::fill(s.block.begin(), s.block.begin() + tier.partition, 0.0f);
    if (tier.first && _run_job(tier, s, r, 1) >= 0)
        _finish_job(tier, s, j);
    s.fill = 0;
}

// Per sample t the steps are: (1) every tier's job advances by one call,
// the call that takes a job's last step transforming it back into the ring;
// (2) the ring's value for t is taken and cleared; (3) x(t) enters every
// tier, and a full block is transformed and starts its job (the first tier's
// job runs at once). Here they run for a segment of samples at a time, up to
// and including the next sample on which any tier's block fills, with the
// same arithmetic in the same order:
// - Until a job ends, (1) touches only the tier's own accumulator, and a job
//   ends at most once in a segment (d calls after its block filled). The
//   inverse transforms run after all of (1), in order of their sample, then
//   tier.
// - A job ending on sample t writes the ring from block start + g = t + 1 on
//   (g = 2d in later tiers, g = d with the job on the block's last sample in
//   the first) to t + 2d - 1, positions the per-sample order also reads only
//   after t; here (2) reads them after all of (1). Nothing is written a ring
//   length ahead into the segment: writes stay within 3 d_max of its start,
//   the ring holds 4 d_max.
// - (3) fills blocks only on the segment's last sample.
void LinearFFTState::process(int j, int r, const float* x, float* due, int n)
{
    if (_tiers.empty())
    {
        std::fill(due, due + n, 0.0f);
        return;
    }
    const int tiers = static_cast<int>(_tiers.size());
    float* ring = _outputs[static_cast<size_t>(j)].ring.data();
    int pos = _ring_position;
    std::int64_t sample = _sample_counter;
    for (int t = 0; t < n;)
    {
        int length = n - t;
        for (const Tier& tier : _tiers)
            length = std::min(length, tier.partition - tier.channels[static_cast<size_t>(j)].fill);

        // (1), the ending jobs sorted by (call, tier).
        int endingTier[kMaxTiers];
        int endingCall[kMaxTiers];
        int ending = 0;
        for (int k = 0; k < tiers; ++k)
        {
            Tier& tier = _tiers[static_cast<size_t>(k)];
            const int call = _run_job(tier, tier.channels[static_cast<size_t>(j)], r, length);
            if (call < 0)
                continue;
            int i = ending++;
            for (; i > 0 && endingCall[i - 1] > call; --i)
            {
                endingCall[i] = endingCall[i - 1];
                endingTier[i] = endingTier[i - 1];
            }
            endingCall[i] = call;
            endingTier[i] = k;
        }
        for (int i = 0; i < ending; ++i)
        {
            Tier& tier = _tiers[static_cast<size_t>(endingTier[i])];
            _finish_job(tier, tier.channels[static_cast<size_t>(j)], j);
        }

        // (2)
        for (int i = 0; i < length; ++i)
        {
            due[t + i] = ring[pos];
            ring[pos] = 0.0f;
            if (++pos == _ring_length)
                pos = 0;
        }

        // (3)
        for (Tier& tier : _tiers)
        {
            TierChannelState& s = tier.channels[static_cast<size_t>(j)];
            std::copy(x + t, x + t + length, s.block.begin() + s.fill);
            s.fill += length;
            if (s.fill == tier.partition)
                _complete_block(tier, s, j, r, sample + length - 1);
        }
        t += length;
        sample += length;
    }
}
} // namespace linear
} // namespace neural
