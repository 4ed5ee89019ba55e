#pragma once
// The built-in demo: a few seconds of plucked-string guitar-like DI signal,
// synthesised so the demo needs no audio file. Deterministic: the same rate
// always gives the same samples.
//
// Level: single-coil DI into an interface at minimum gain, peaks around
// −8 dBFS and an RMS near −22 dBFS over the phrase.

#include <vector>

namespace vq6::render
{
std::vector<float> makeDemoPhrase(double sampleRate);
}
