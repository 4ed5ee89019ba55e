/*
 * Shared test helpers: a per-run random seed, seeded generators, an artifact folder, a minimal WAV
 * writer and reader, and a self-deleting temporary folder. seededRandom mixes the run seed with a
 * salt. writeWav always writes 32-bit float. readWav accepts 32-bit float or 16-bit PCM and yields
 * an empty WavData for anything else. writeEvidence combines the artifact folder with writeWav for
 * mono audio a test wants kept.
 */
#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testsupport
{
std::uint32_t testSeed()
{
    // Computed once on the first call, and printed to stderr so a failing run can be repeated by
    // setting VQ6_TEST_SEED.
    static const std::uint32_t seed = [] {
        std::uint32_t s = 0;
        // The variable is parsed as decimal; without it, the steady clock's tick count, truncated
        // to 32 bits, seeds the run.
        if (const char* env = std::getenv("VQ6_TEST_SEED"))
            s = static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
        else
            s = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::fprintf(stderr, "[test seed] VQ6_TEST_SEED=%u\n", s);
        return s;
    }();
    return seed;
}

std::mt19937 seededRandom(std::uint32_t salt)
{
    // The seed sequence mixes the run seed with the salt, so different salts give unrelated
    // streams within one run and the same pair always repeats its stream.
    std::seed_seq seq{testSeed(), salt};
    return std::mt19937(seq);
}

std::filesystem::path artifactDir()
{
    std::filesystem::path dir;
    if (const char* env = std::getenv("VQ6_TEST_ARTIFACTS"))
        dir = env;
    else
        dir = std::filesystem::temp_directory_path() / "vq6-test-artifacts";
    // Created on every call if absent; an existing folder is left as it is.
    std::filesystem::create_directories(dir);
    return dir;
}

namespace
{
void put16(std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); }
void put32(std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); }
} // namespace

bool writeWav(const std::filesystem::path& path, const WavData& wav)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        return false;
    // Sizes are 32-bit as RIFF requires; 36 is the header length counted from after the RIFF size
    // field up to the sample bytes.
    const auto dataBytes = static_cast<std::uint32_t>(wav.samples.size() * sizeof(float));
    const auto channels = static_cast<std::uint16_t>(wav.channels);
    const auto rate = static_cast<std::uint32_t>(wav.sampleRate);
    out.write("RIFF", 4);
    put32(out, 36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 3); // IEEE float
    put16(out, channels);
    put32(out, rate);
    // Byte rate and block align for 32-bit float: 2 channels at 44100 Hz give 352800 bytes per
    // second and 8 bytes per frame.
    put32(out, rate * 4u * channels);
    put16(out, static_cast<std::uint16_t>(4 * channels));
    put16(out, 32);
    out.write("data", 4);
    put32(out, dataBytes);
    out.write(reinterpret_cast<const char*>(wav.samples.data()), dataBytes);
    // Reports the stream state after all writes, so any failed write returns false.
    return static_cast<bool>(out);
}

WavData readWav(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a missing file yields no bytes and fails the RIFF check below.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u16 = [&](std::size_t at) { std::uint16_t v; std::memcpy(&v, &bytes[at], 2); return v; };
    const auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, &bytes[at], 4); return v; };
    WavData wav;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return wav;

    int format = 0, bits = 0, channels = 0;
    double rate = 0.0;
    // Walks the chunks after the 12-byte RIFF header; a chunk whose declared size runs past the
    // end stops the walk.
    for (std::size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const std::uint32_t size = u32(pos + 4);
        const std::size_t body = pos + 8;
        if (body + size > bytes.size())
            break;
        // A fmt chunk sets the format, and a data chunk is used only once a fmt chunk has set a
        // nonzero channel count.
        if (std::memcmp(&bytes[pos], "fmt ", 4) == 0 && size >= 16)
        {
            format = u16(body);
            channels = u16(body + 2);
            rate = u32(body + 4);
            bits = u16(body + 14);
            if (format == 0xfffe && size >= 26)
                format = u16(body + 24); // extensible: the sub-format's first two bytes
        }
        else if (std::memcmp(&bytes[pos], "data", 4) == 0 && channels > 0)
        {
            if (format == 3 && bits == 32)
            {
                // size / 4 drops a trailing partial sample.
                wav.samples.resize(size / 4);
                std::memcpy(wav.samples.data(), &bytes[body], wav.samples.size() * 4);
            }
            else if (format == 1 && bits == 16)
            {
                wav.samples.resize(size / 2);
                for (std::size_t i = 0; i < wav.samples.size(); ++i)
                    wav.samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(body + 2 * i))) / 32768.0f;
            }
            else
                return {};
            wav.channels = channels;
            wav.sampleRate = rate;
            return wav;
        }
        // Chunks are padded to even length: after a 5-byte chunk at pos, the next header starts at
        // pos + 8 + 6.
        pos = body + size + (size & 1u);
    }
    // No usable data chunk gives an empty WavData, as every other failure does.
    return {};
}

std::filesystem::path writeEvidence(const std::string& name, const std::vector<float>& samples,
                                    double sampleRate)
{
    const auto path = artifactDir() / (name + ".wav");
    writeWav(path, WavData{1, sampleRate, samples});
    std::fprintf(stderr, "[evidence] %s\n", path.c_str());
    return path;
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vq6-test-XXXXXX").string();
    // If mkdtemp fails, dir stays empty.
    if (char* made = ::mkdtemp(pattern.data()))
        dir = made;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // A test may have made the folder read-only to provoke write failures.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    // Owner permissions are restored on the folder and on everything below it before removal;
    // errors go to ec and are not reported.
    for (auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(dir, ec);
}
} // namespace testsupport
