#pragma once
// A small RIFF/WAVE reader and writer for neural-run (the engine and its
// tools do not use the framework). Reads 16-, 24- and 32-bit integer PCM and
// 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE; writes 32-bit float.
// Malformed files throw std::runtime_error naming the problem.

#include <string>
#include <vector>

namespace wav
{
struct Audio
{
    double sampleRate = 0.0;               ///< Hz
    std::vector<std::vector<double>> data; ///< [channel][frame], full scale +-1
    int channels() const { return static_cast<int>(data.size()); }
    size_t frames() const { return data.empty() ? 0 : data[0].size(); }
};

Audio read(const std::string& path);
/** Integer PCM scaled to +-1 (x / 2^(bits-1)); float as stored. */
Audio parse(const std::vector<unsigned char>& bytes);

/** 32-bit float WAV with audio.channels() channels. */
void writeFloat(const std::string& path, const Audio& audio);
} // namespace wav
