#pragma once
// Feeds arbitrary bytes through everything a user's model file reaches:
// JSON parse -> get_dsp -> Reset -> process (blocks of 1, of the max size and
// longer than the max, in place; slimmable models switch size between
// blocks). Shared by the libFuzzer target and the unit
// test that replays the seed corpus and every kept crash input.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzmodel
{
struct Outcome
{
    bool parsed = false;
    bool loaded = false;
    bool finite = true; ///< every output sample finite (random weights may overflow)
    std::string error;  ///< the loader's message when not loaded
};

Outcome run(const std::uint8_t* data, std::size_t size);
} // namespace fuzzmodel
