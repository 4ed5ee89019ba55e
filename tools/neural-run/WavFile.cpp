/*
 * Turns a RIFF/WAVE byte buffer into per-channel doubles and writes such audio back as 32-bit
 * float WAV. parse walks the chunks after the 12-byte RIFF header, remembering the format from
 * 'fmt ' and stopping at the first 'data' chunk, then validates the format and converts every
 * sample; read loads a file and puts its path in front of any parse error. Because the walk stops
 * at 'data', a 'fmt ' chunk placed after it is never seen and gives "no fmt chunk". Header fields
 * are read and written little-endian byte by byte.
 */
#include "WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wav
{
namespace
{
std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t u16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

void put(std::ofstream& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}
} // namespace

Audio parse(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF/WAVE file");

    std::uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;

    size_t pos = 12;
    // Needs a whole 8-byte chunk header; fewer trailing bytes are ignored.
    while (pos + 8 <= bytes.size())
    {
        const unsigned char* chunk = bytes.data() + pos;
        size_t size = u32(chunk + 4);
        const size_t available = bytes.size() - (pos + 8);
        if (std::memcmp(chunk, "data", 4) == 0)
        {
            // Streaming writers leave the size unset or too large: use what is there.
            data = chunk + 8;
            // E.g. a header claiming 0xFFFFFFFF bytes with 1000 bytes left yields 1000.
            dataSize = size > available ? available : size;
            break;
        }
        // Every chunk but data must fit entirely, which keeps the fmt reads below inside the
        // buffer.
        if (size > available)
            throw std::runtime_error("chunk extends past the end of the file");
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            if (size < 16)
                throw std::runtime_error("fmt chunk too short");
            format = u16(chunk + 8);
            channels = u16(chunk + 10);
            rate = u32(chunk + 12);
            // Offsets from the chunk start: 8-byte header, then tag 2, channels 2, rate 4, byte
            // rate 4 (not read), block align 2, bits 2.
            blockAlign = u16(chunk + 20);
            bits = u16(chunk + 22);
            if (format == kExtensible)
            {
                // 40 reaches the sub-format GUID at chunk + 32.
                if (size < 40)
                    throw std::runtime_error("extensible fmt chunk too short");
                format = u16(chunk + 32); // first two bytes of the sub-format GUID
            }
            haveFormat = true;
        }
        // Chunks are padded to even length: a 5-byte chunk advances pos by 14.
        pos += 8 + size + (size & 1);
    }
    if (!haveFormat)
        throw std::runtime_error("no fmt chunk");
    if (data == nullptr)
        throw std::runtime_error("no data chunk");
    if (channels == 0)
        throw std::runtime_error("zero channels");
    if (rate == 0)
        throw std::runtime_error("zero sample rate");
    const bool pcm = format == kPcm && (bits == 16 || bits == 24 || bits == 32);
    const bool flt = format == kFloat && bits == 32;
    if (!pcm && !flt)
        throw std::runtime_error("unsupported sample format " + std::to_string(format) + " with "
                                 + std::to_string(bits) + " bits (16/24/32-bit PCM or 32-bit float)");
    const size_t sampleBytes = bits / 8u;
    // This also keeps blockAlign nonzero for the division below, since channels is at least 1 and
    // sampleBytes at least 2.
    if (blockAlign != channels * sampleBytes)
        throw std::runtime_error("block align " + std::to_string(blockAlign) + " does not match "
                                 + std::to_string(channels) + " channels of " + std::to_string(bits) + " bits");

    Audio audio;
    audio.sampleRate = rate;
    // A trailing partial frame is dropped: 1001 bytes of 16-bit stereo (block 4) give 250 frames.
    const size_t frames = dataSize / blockAlign;
    audio.data.assign(channels, std::vector<double>(frames));
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c)
        {
            const unsigned char* p = data + f * blockAlign + c * sampleBytes;
            double v = 0.0;
            if (flt)
            {
                float x;
                std::memcpy(&x, p, 4);
                v = x;
            }
            else if (bits == 16)
                v = static_cast<std::int16_t>(u16(p)) / 32768.0;
            else if (bits == 24)
            {
                // The three bytes go into the top of a 32-bit int so the arithmetic shift by 8
                // extends the sign: bytes 00 00 80 give 0x80000000, then -8388608, i.e. -1.0.
                std::int32_t x = static_cast<std::int32_t>(p[0] << 8 | p[1] << 16 | static_cast<std::uint32_t>(p[2]) << 24);
                v = (x >> 8) / 8388608.0;
            }
            else
                v = static_cast<std::int32_t>(u32(p)) / 2147483648.0;
            audio.data[c][f] = v;
        }
    return audio;
}

Audio read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try
    {
        return parse(bytes);
    }
    catch (const std::runtime_error& e)
    {
        // Caught only to add the path; other exception types pass through unchanged.
        throw std::runtime_error(path + ": " + e.what());
    }
}

void writeFloat(const std::string& path, const Audio& audio)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    const std::uint32_t channels = static_cast<std::uint32_t>(audio.channels());
    const std::uint64_t dataBytes = static_cast<std::uint64_t>(audio.frames()) * channels * 4;
    // 36 counts the bytes inside the RIFF size besides the samples: "WAVE" 4, fmt chunk 8 + 16,
    // data header 8. The check keeps that size within 32 bits.
    if (dataBytes > 0xFFFFFFFFull - 36)
        throw std::runtime_error(path + ": too long for a WAV file");
    const std::uint32_t rate = static_cast<std::uint32_t>(audio.sampleRate);
    out.write("RIFF", 4);
    put(out, static_cast<std::uint32_t>(36 + dataBytes), 4);
    out.write("WAVEfmt ", 8);
    put(out, 16, 4);
    put(out, kFloat, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    // Byte rate and block align for 4-byte samples: 48 kHz stereo gives 384000 and 8.
    put(out, rate * channels * 4, 4);
    put(out, channels * 4, 2);
    put(out, 32, 2);
    out.write("data", 4);
    put(out, static_cast<std::uint32_t>(dataBytes), 4);
    // Interleaves frame by frame, channel by channel, as WAV stores samples.
    for (size_t f = 0; f < audio.frames(); ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            const float x = static_cast<float>(audio.data[c][f]);
            out.write(reinterpret_cast<const char*>(&x), 4);
        }
    if (!out)
        throw std::runtime_error("error writing " + path);
}
} // namespace wav
