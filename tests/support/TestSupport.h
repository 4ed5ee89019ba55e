#pragma once
// Small helpers shared by the test binaries: seeded randomness that can be
// replayed, a place to drop evidence when an audio check fails, and a scratch
// folder per test.

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace testsupport
{
/** The seed for this run: VQ6_TEST_SEED if set, else a fresh one. It is printed
    so a failing run can be replayed with the same data. */
std::uint32_t testSeed();

/** A generator seeded with testSeed() mixed with the given salt. */
std::mt19937 seededRandom(std::uint32_t salt = 0);

/** Folder where failing audio tests write their evidence (created on demand). */
std::filesystem::path artifactDir();

/** Interleaved audio as read from or written to a WAV file. */
struct WavData
{
    int channels = 0;
    double sampleRate = 0.0;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
    float at(std::size_t frame, int channel) const { return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)]; }
};

/** Writes 32-bit float WAV; false when the file cannot be written. */
bool writeWav(const std::filesystem::path& path, const WavData& wav);

/** Reads 32-bit float or 16-bit PCM WAV; empty (channels 0) when unreadable. */
WavData readWav(const std::filesystem::path& path);

/** Writes samples as a 32-bit float mono WAV into artifactDir() and returns its path. */
std::filesystem::path writeEvidence(const std::string& name, const std::vector<float>& samples,
                                    double sampleRate);

/** A fresh empty folder, removed again when the object goes away. */
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return dir; }

private:
    std::filesystem::path dir;
};
} // namespace testsupport
