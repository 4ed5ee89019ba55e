#include "StreamResampler.h"

#include "DotProduct.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace vq6
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kKaiserBeta = 8.6;
// Kernel table entries per input sample.
constexpr int kTableResolution = 512;
// Largest number of polyphase rows (output rate / gcd) worth a bank; beyond it
// the interpolated table is used.
constexpr std::int64_t kMaxPhaseCount = 1024;
// Integer rates above this take the table path, so that phase + phaseStep
// always fits in 32 bits.
constexpr double kMaxPolyphaseRate = 1.0e9;
// A rate within this many Hz of a whole number counts as that number.
constexpr double kIntegerRateTolerance = 1.0e-6;
// Polyphase outputs computed per call of the dot-product kernel: enough for a
// vector build to run products side by side, few enough to stay on the stack.
constexpr int kOutputsPerCall = 8;

/** I0(x) by its power series sum_k ((x/2)^2)^k / (k!)^2, given quarterXSquared
    = (x/2)^2. Stops after the first term below 1e-14 of the sum, or at k = 59. */
double besselI0(double quarterXSquared) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 59; ++k)
    {
        term *= quarterXSquared / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < 1.0e-14 * sum)
            break;
    }
    return sum;
}

/** h(t) = g sinc(g t) w(|t| / halfLength) with t in input samples, g the cutoff
    as a fraction of the input Nyquist frequency and w the Kaiser window
    I0(beta sqrt(1 - r^2)) / I0(beta), 0 beyond r = 1. Not normalised: over
    inputs spaced one apart it sums to 1 within about 1e-5 for the chain's
    kernels at 44.1 kHz and above, within 1e-4 for the short ones at low host
    rates (half-length 8 at 8 kHz). */
class Kernel
{
public:
    Kernel(double g, int halfLength) noexcept
        : g(g), halfLength(halfLength), i0Beta(besselI0(kKaiserBeta * kKaiserBeta * 0.25))
    {
    }

    double operator()(double t) const noexcept
    {
        if (halfLength <= 0)
            return 0.0;
        const double r = std::abs(t) / halfLength;
        if (r > 1.0)
            return 0.0;
        const double a = kKaiserBeta * std::sqrt(1.0 - r * r);
        const double w = besselI0(a * a * 0.25) / i0Beta;
        const double x = g * t;
        const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        return g * sinc * w;
    }

private:
    double g;
    int halfLength;
    double i0Beta;
};

} // namespace

void StreamResampler::prepare(double inputRate, double outputRate, int newHalfLength, double cutoffHz,
                              int newMaxInputBlock)
{
    halfLength = std::max(newHalfLength, 0);
    maxInputBlock = std::max(newMaxInputBlock, 0);

    const bool ratesValid = std::isfinite(inputRate) && inputRate > 0.0 && std::isfinite(outputRate)
                         && outputRate > 0.0 && std::isfinite(inputRate / outputRate)
                         && inputRate / outputRate > 0.0;
    ratio = ratesValid ? inputRate / outputRate : 1.0;

    // Cutoff as a fraction of the input Nyquist frequency; 0 silences the kernel.
    double g = ratesValid ? 2.0 * cutoffHz / inputRate : 0.0;
    if (!std::isfinite(g) || g < 0.0)
        g = 0.0;
    const Kernel h(g, halfLength);

    const auto tableSize = static_cast<std::size_t>(halfLength) * kTableResolution + 2;
    kernelTable.resize(tableSize);
    for (std::size_t j = 0; j < tableSize; ++j)
        kernelTable[j] = static_cast<float>(h(static_cast<double>(j) / kTableResolution));

    // Room for two of the largest blocks, the 2 x halfLength taps of the oldest
    // pending output and the guard's margin, plus slack.
    ringSize = static_cast<std::int32_t>(2 * static_cast<std::int64_t>(maxInputBlock)
                                         + 4 * static_cast<std::int64_t>(halfLength) + 64);

    usePolyphase = false;
    phaseStep = 1;
    phaseCount = 1;
    wholeStep = 1;
    phaseRemainder = 0;
    tapsPerPhase = 0;
    phaseBank.clear();

    const double inInteger = std::round(inputRate);
    const double outInteger = std::round(outputRate);
    if (ratesValid && inInteger >= 1.0 && outInteger >= 1.0 && inInteger <= kMaxPolyphaseRate
        && outInteger <= kMaxPolyphaseRate && std::abs(inputRate - inInteger) <= kIntegerRateTolerance
        && std::abs(outputRate - outInteger) <= kIntegerRateTolerance)
    {
        const auto in = static_cast<std::int64_t>(inInteger);
        const auto out = static_cast<std::int64_t>(outInteger);
        const std::int64_t d = std::gcd(in, out);
        if (out / d <= kMaxPhaseCount)
        {
            usePolyphase = true;
            phaseStep = static_cast<std::int32_t>(in / d);
            phaseCount = static_cast<std::int32_t>(out / d);
            wholeStep = phaseStep / phaseCount;
            phaseRemainder = phaseStep % phaseCount;
            tapsPerPhase = 2 * halfLength;
            dotProducts = selectDotProducts();
            phaseBank.resize(static_cast<std::size_t>(phaseCount) * static_cast<std::size_t>(tapsPerPhase));
            // Row j is an output j / phaseCount input samples past readIndex;
            // column k is input readIndex - halfLength + 1 + k.
            for (std::int32_t j = 0; j < phaseCount; ++j)
                for (std::int32_t k = 0; k < tapsPerPhase; ++k)
                    phaseBank[static_cast<std::size_t>(j) * static_cast<std::size_t>(tapsPerPhase)
                              + static_cast<std::size_t>(k)] =
                        static_cast<float>(h(static_cast<double>(j) / phaseCount - (k - halfLength + 1)));
        }
    }

    ring.assign(static_cast<std::size_t>(ringSize) * (usePolyphase ? 2u : 1u), 0.0f);
    reset();
}

void StreamResampler::reset() noexcept
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    // The stream starts with 2 x halfLength silent samples and reads from
    // position halfLength, so the first real input lands halfLength input
    // samples behind the first output instant.
    samplesWritten = 2 * static_cast<std::int64_t>(halfLength);
    readPosition = static_cast<double>(halfLength);
    writeIndex = ringSize > 0 ? static_cast<std::int32_t>(samplesWritten % ringSize) : 0;
    readIndex = halfLength;
    phase = 0;
}

bool StreamResampler::hasSameShape(const StreamResampler& other) const noexcept
{
    return halfLength == other.halfLength && maxInputBlock == other.maxInputBlock && ringSize == other.ringSize
           && ratio == other.ratio && usePolyphase == other.usePolyphase && phaseStep == other.phaseStep
           && phaseCount == other.phaseCount && ring.size() == other.ring.size()
           && kernelTable.size() == other.kernelTable.size() && phaseBank.size() == other.phaseBank.size();
}

bool StreamResampler::copyStateFrom(const StreamResampler& other) noexcept
{
    if (&other == this)
        return true;
    if (!hasSameShape(other))
        return false;
    std::copy(other.ring.begin(), other.ring.end(), ring.begin());
    samplesWritten = other.samplesWritten;
    readPosition = other.readPosition;
    phase = other.phase;
    writeIndex = other.writeIndex;
    readIndex = other.readIndex;
    return true;
}

std::int64_t StreamResampler::historyFor(std::int64_t recentOutputs) const noexcept
{
    const std::int64_t k = std::max<std::int64_t>(recentOutputs, 0);
    // The oldest of those outputs lies k x ratio input samples before the next
    // one and reads from halfLength - 1 samples before its own position on;
    // every later output reads from later on.
    std::int64_t oldestTap = 0;
    if (usePolyphase)
    {
        // Position readIndex + (phase - k phaseStep) / phaseCount, floored exactly.
        const std::int64_t numerator = phase - k * phaseStep;
        const std::int64_t whole = numerator >= 0 ? numerator / phaseCount : -((-numerator + phaseCount - 1) / phaseCount);
        oldestTap = readIndex + whole - halfLength + 1;
    }
    else
    {
        // The position is a running double sum: one sample of margin for its rounding.
        const auto position = static_cast<std::int64_t>(std::floor(readPosition - static_cast<double>(k) * ratio));
        oldestTap = position - 1 - halfLength + 1;
    }
    return std::max<std::int64_t>(samplesWritten - oldestTap, 0);
}

int StreamResampler::process(const float* input, int inputCount, float* output, int outputCapacity) noexcept
{
    if (ring.empty())
        return 0; // never prepared
    const int count = std::max(inputCount, 0);

    // The ring holds inputs samplesWritten - ringSize .. samplesWritten - 1. An
    // output at position p reads p - halfLength + 1 .. p + halfLength, so any
    // position from samplesWritten + 2 x halfLength - ringSize on is readable;
    // older pending outputs are skipped.
    if (usePolyphase)
    {
        // At most two contiguous runs (before and after the wrap), each stored
        // in both halves.
        float* r = ring.data();
        for (int done = 0; done < count;)
        {
            const int run = std::min(count - done, ringSize - writeIndex);
            std::copy_n(input + done, run, r + writeIndex);
            std::copy_n(input + done, run, r + writeIndex + ringSize);
            done += run;
            writeIndex += run;
            if (writeIndex == ringSize)
                writeIndex = 0;
        }
        samplesWritten += count;

        const std::int64_t oldestReadable = samplesWritten + 2 * static_cast<std::int64_t>(halfLength) - ringSize;
        if (readIndex < oldestReadable)
        {
            readIndex = oldestReadable;
            phase = 0;
        }
        return outputCapacity > 0 ? processPolyphase(output, outputCapacity) : 0;
    }

    auto slot = static_cast<std::int32_t>(samplesWritten % ringSize);
    for (int i = 0; i < count; ++i)
    {
        ring[static_cast<std::size_t>(slot)] = input[i];
        if (++slot == ringSize)
            slot = 0;
    }
    samplesWritten += count;

    const auto oldestReadable =
        static_cast<double>(samplesWritten + 2 * static_cast<std::int64_t>(halfLength) - ringSize);
    if (readPosition < oldestReadable)
        readPosition = oldestReadable;
    return outputCapacity > 0 ? processTable(output, outputCapacity) : 0;
}

int StreamResampler::processPolyphase(float* output, int outputCapacity) noexcept
{
    const float* bank = phaseBank.data();
    const float* r = ring.data();
    // Ring slot of the first tap, input readIndex - halfLength + 1; the mirror
    // keeps the following taps contiguous without a wrap test.
    std::int64_t first = (readIndex - halfLength + 1) % ringSize;

    int produced = 0;
    while (produced < outputCapacity)
    {
        // Gather the next outputs whose last tap has arrived, then compute them
        // in one call.
        const float* rows[kOutputsPerCall];
        const float* runs[kOutputsPerCall];
        int gathered = 0;
        while (gathered < kOutputsPerCall && produced + gathered < outputCapacity
               && readIndex + halfLength < samplesWritten)
        {
            rows[gathered] = bank + static_cast<std::ptrdiff_t>(phase) * tapsPerPhase;
            runs[gathered] = r + first;
            ++gathered;

            // Position advances by in/out = phaseStep / phaseCount input
            // samples, split at prepare into whole samples and a remainder so
            // that no division runs per output.
            phase += phaseRemainder;
            std::int32_t advance = wholeStep;
            if (phase >= phaseCount)
            {
                phase -= phaseCount;
                ++advance;
            }
            readIndex += advance;
            first += advance;
            if (first >= ringSize)
                first %= ringSize;
        }
        if (gathered == 0)
            break;
        dotProducts(rows, runs, gathered, tapsPerPhase, output + produced);
        produced += gathered;
    }
    return produced;
}

int StreamResampler::processTable(float* output, int outputCapacity) noexcept
{
    const float* table = kernelTable.data();
    const float* r = ring.data();

    int produced = 0;
    while (produced < outputCapacity)
    {
        const double whole = std::floor(readPosition);
        const auto i = static_cast<std::int64_t>(whole);
        if (i + halfLength >= samplesWritten)
            break; // the last tap has not arrived yet
        const double frac = readPosition - whole;

        // Tap m (1 - halfLength .. halfLength) reads input i + m at distance
        // |frac - m|, that is x = |frac - m| x 512 table entries; the kernel
        // between entries is linear. Taps m <= 0 lie at x = frac x 512 + 512 |m|,
        // taps m >= 1 at x = (1 - frac) x 512 + 512 (m - 1): one fraction per
        // side, and the entry index steps by 512 per tap.
        const double before = frac * kTableResolution;
        const double after = (1.0 - frac) * kTableResolution; // up to 512: entry 512 m + 1 still exists
        const auto beforeEntry = static_cast<std::size_t>(before);
        const auto afterEntry = static_cast<std::size_t>(after);
        const auto beforeFraction = static_cast<float>(before - static_cast<double>(beforeEntry));
        const auto afterFraction = static_cast<float>(after - static_cast<double>(afterEntry));

        auto slot = static_cast<std::int32_t>((i + 1 - halfLength) % ringSize);
        double sum = 0.0;
        for (std::int32_t m = 1 - halfLength; m <= 0; ++m)
        {
            const std::size_t n = beforeEntry + static_cast<std::size_t>(-m) * kTableResolution;
            const float c = table[n] + beforeFraction * (table[n + 1] - table[n]);
            sum += static_cast<double>(c) * static_cast<double>(r[slot]);
            if (++slot == ringSize)
                slot = 0;
        }
        for (std::int32_t m = 1; m <= halfLength; ++m)
        {
            const std::size_t n = afterEntry + static_cast<std::size_t>(m - 1) * kTableResolution;
            const float c = table[n] + afterFraction * (table[n + 1] - table[n]);
            sum += static_cast<double>(c) * static_cast<double>(r[slot]);
            if (++slot == ringSize)
                slot = 0;
        }
        output[produced++] = static_cast<float>(sum);
        readPosition += ratio;
    }
    return produced;
}
} // namespace vq6
