#pragma once
// Bounds how deeply composite models (Sequential, SlimmableContainer, a
// slimmable WaveNet's condition model) may nest. Each level is loaded
// recursively through get_dsp: a crafted file must get an error, not exhaust
// the stack. Hold one guard while loading the children of a level.

#include <stdexcept>
#include <string>

namespace neural
{
class NestingGuard
{
public:
    static constexpr int kMaxDepth = 16;

    NestingGuard()
    {
        if (++depth() > kMaxDepth)
        {
            --depth();
            throw std::runtime_error("Composite models nested deeper than " + std::to_string(kMaxDepth) + " levels");
        }
    }
    ~NestingGuard() { --depth(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    static int& depth()
    {
        static thread_local int d = 0;
        return d;
    }
};
} // namespace neural
