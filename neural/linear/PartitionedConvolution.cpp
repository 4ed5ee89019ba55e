#include "neural/linear/PartitionedConvolution.h"

#include <algorithm>
#include <iterator>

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
    _multiply_accumulate = select_spectral_kernels(SpectralKernelChoice::Automatic).multiply_accumulate;
    _head_length = std::min(head_table, rf);
    _tiers.clear();
    _tiers.reserve(32); // tiers double up to the largest partition: never more than a handful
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

void LinearFFTState::advance_job(int k, int j, int r)
{
    Tier& tier = _tiers[static_cast<size_t>(k)];
    TierChannelState& s = tier.channels[static_cast<size_t>(j)];
    if (!s.active)
        return;
    const int bins = tier.bins;
    const std::int64_t total = static_cast<std::int64_t>(tier.partitions) * bins;
    // An even share of what is left, ceil(left / calls left) (see Tier).
    const int call = tier.job_calls - s.remaining_calls;
    std::int64_t steps = std::min<std::int64_t>(tier.steps_per_call + (call < tier.longer_calls ? 1 : 0),
                                                total - s.progress);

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
    --s.remaining_calls;

    if (s.progress < total)
        return;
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

void LinearFFTState::_complete_block(Tier& tier, TierChannelState& s, int k, int j, int r)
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
    s.block_start = _sample_counter - (tier.partition - 1);
    s.active = true;
    s.write_slot = (s.write_slot + 1) % tier.partitions;
    std::fill(s.block.begin(), s.block.begin() + tier.partition, 0.0f);
    if (tier.first)
        advance_job(k, j, r);
    s.fill = 0;
}

float LinearFFTState::process_sample(int j, int r, float x)
{
    const int tiers = static_cast<int>(_tiers.size());
    for (int k = 0; k < tiers; ++k)
        advance_job(k, j, r);

    float* ring = _outputs[static_cast<size_t>(j)].ring.data();
    const float due = ring[_ring_position];
    ring[_ring_position] = 0.0f;

    for (int k = 0; k < tiers; ++k)
    {
        Tier& tier = _tiers[static_cast<size_t>(k)];
        TierChannelState& s = tier.channels[static_cast<size_t>(j)];
        s.block[static_cast<size_t>(s.fill++)] = x;
        if (s.fill == tier.partition)
            _complete_block(tier, s, k, j, r);
    }
    return due;
}
} // namespace linear
} // namespace neural
