#pragma once
// One channel of audio converted from one sample rate to another, block by
// block, as an endless stream: a band-limited interpolator with a
// Kaiser-windowed sinc kernel (beta 8.6) evaluated at the fractional input
// position of every output sample.
//
// When both rates are whole numbers whose reduced ratio in/out = phaseStep /
// phaseCount has at most 1024 phases, a precomputed polyphase bank is used and
// the position advances by exact integer phase steps, so the output count never
// drifts from the rate ratio. Otherwise a kernel table sampled every 1/512
// input sample is read with linear interpolation and the position is a double.
//
// Timing: output k lies at input position k * in/out - halfLength, so the
// stream is delayed by halfLength input samples, that is halfLength * out/in
// output samples. After N input samples exactly ceil(N * out/in) outputs have
// been made available (polyphase path; the table path may differ by one where
// the accumulated double position rounds).
//
// Contract: prepare() allocates and runs off the audio thread; process() and
// reset() never allocate. One thread at a time; no locks.

#include "DotProduct.h"

#include <cstdint>
#include <vector>

namespace vq6
{
class StreamResampler
{
public:
    StreamResampler() = default;
    // A copy would carry the same stream history into a second channel; a
    // hidden click or a doubled signal, never what the caller meant.
    // (copyStateFrom is the deliberate way to give one channel another's stream.)
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;
    // Moving hands the one stream to a new owner (a growing vector of chains).
    StreamResampler(StreamResampler&&) noexcept = default;
    StreamResampler& operator=(StreamResampler&&) noexcept = default;

    /** Builds the kernels, chooses the path, sizes and clears the ring and resets
        the stream. Rates and cutoff in Hz; halfLength in input samples (each
        output reads 2 x halfLength inputs; 0 gives silence at the output rate);
        maxInputBlock is the largest input count one process() call passes.
        Negative counts are taken as 0. A cutoff that is not a finite number of
        at least 0 Hz gives silence at the output rate; rates that are not
        positive finite numbers give silence at the input rate. Allocates. */
    void prepare(double inputRate, double outputRate, int halfLength, double cutoffHz, int maxInputBlock);

    /** Appends inputCount samples to the stream (inputCount <= maxInputBlock),
        then writes as many outputs as the stream has input for, at most
        outputCapacity, and returns how many it wrote. Outputs it could not
        write stay pending for the next call; input that the caller never
        drains before it falls out of the ring is skipped. */
    int process(const float* input, int inputCount, float* output, int outputCapacity) noexcept;

    /** Back to the state right after prepare(): silent history, initial
        positions. The kernels are kept. */
    void reset() noexcept;

    /** True when other was prepared alike (path, rates, half-length, block
        size), so that copyStateFrom can take its stream. */
    bool hasSameShape(const StreamResampler& other) const noexcept;
    /** Takes other's stream: its whole ring, counts, position and phase, so
        that both continue alike from here on, bit for bit. other must be
        prepared with the same arguments (same cutoff too; the kernels are not
        compared); false, changing nothing, when hasSameShape is not. No allocation. */
    bool copyStateFrom(const StreamResampler& other) noexcept;

    /** How many of the latest inputs determine the last recentOutputs outputs
        and every output still to come: two resamplers prepared alike, with the
        same counts of input and output so far, that were fed the same latest
        historyFor(k) samples agree on all of those, whatever came before.
        Assumes the ring never overran (inputs within maxInputBlock, outputs
        drained). */
    std::int64_t historyFor(std::int64_t recentOutputs) const noexcept;

    /** Delay of the stream in output samples: halfLength * out/in. */
    double getLatencyInOutputSamples() const noexcept { return halfLength / ratio; }
    /** Delay of the stream in input samples. */
    int getHalfLength() const noexcept { return halfLength; }
    /** Input samples advanced per output sample. */
    double getRatio() const noexcept { return ratio; }
    int getMaxInputBlock() const noexcept { return maxInputBlock; }
    int getRingSize() const noexcept { return ringSize; }

    bool isPolyphase() const noexcept { return usePolyphase; }
    /** Polyphase path: in/out reduced to phaseStep / phaseCount. 1 / 1 on the table path. */
    int getPhaseStep() const noexcept { return phaseStep; }
    int getPhaseCount() const noexcept { return phaseCount; }

private:
    int processPolyphase(float* output, int outputCapacity) noexcept;
    int processTable(float* output, int outputCapacity) noexcept;

    std::int32_t halfLength = 48;
    std::int32_t maxInputBlock = 512;
    std::int32_t ringSize = 0;
    // Absolute input count including the 2 x halfLength silent samples the
    // stream starts with; only grows.
    std::int64_t samplesWritten = 0;
    double ratio = 1.0;
    // Table path: absolute input position of the next output; only grows.
    double readPosition = 0.0;
    // h(j / 512) for j = 0 .. halfLength x 512 + 1; the last entry is past the
    // window and 0, so interpolation at t = halfLength reads no further.
    std::vector<float> kernelTable;
    // Table path: ringSize floats. Polyphase path: 2 x ringSize floats, every
    // sample stored at i and i + ringSize so that the 2 x halfLength taps of
    // any output are one contiguous run.
    std::vector<float> ring;
    bool usePolyphase = false;
    std::int32_t phaseStep = 1;
    std::int32_t phaseCount = 1;
    // phaseStep = wholeStep x phaseCount + phaseRemainder.
    std::int32_t wholeStep = 1;
    std::int32_t phaseRemainder = 0;
    std::int32_t tapsPerPhase = 0;
    std::int32_t phase = 0;
    std::int32_t writeIndex = 0;
    // Polyphase path: the next output lies at input position readIndex + phase / phaseCount.
    std::int64_t readIndex = 0;
    // Row j holds the taps for an output j / phaseCount of an input sample
    // past readIndex; column k weights input readIndex - halfLength + 1 + k.
    std::vector<float> phaseBank;
    DotProductsFunction dotProducts = dotProductsPortable;
};
} // namespace vq6
