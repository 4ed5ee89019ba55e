#pragma once
// The 32-bit ids hosts know our parameters by, and store in their projects:
// h = h·31 + c over the Unicode code points c of the parameter ID string
// (decoded from UTF-8; an invalid lead byte counts as U+FFFD), modulo 2³².

#include <cstdint>
#include <string_view>

namespace vq6::clap
{
constexpr std::uint32_t parameterIdHash(std::string_view text) noexcept
{
    std::uint32_t h = 0;
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::uint32_t c = 0xFFFD;
        std::size_t length = 1;
        if (b0 < 0x80)
            c = b0;
        else if ((b0 & 0xE0) == 0xC0)
        {
            c = b0 & 0x1Fu;
            length = 2;
        }
        else if ((b0 & 0xF0) == 0xE0)
        {
            c = b0 & 0x0Fu;
            length = 3;
        }
        else if ((b0 & 0xF8) == 0xF0)
        {
            c = b0 & 0x07u;
            length = 4;
        }
        if (length > 1)
        {
            for (std::size_t k = 1; k < length; ++k)
            {
                if (i + k >= text.size())
                {
                    length = k;
                    break;
                }
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            }
        }
        h = h * 31u + c;
        i += length;
    }
    return h;
}

static_assert(parameterIdHash("rate") == 3493088u);
static_assert(parameterIdHash("bypass") == 2920836328u);
} // namespace vq6::clap
