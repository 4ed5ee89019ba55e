#pragma once
// A zeroed float array on a 64-byte boundary (a cache line; also what AVX
// loads like). Sized outside the audio path, then only indexed.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace neural
{
class AlignedBuffer
{
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer(size_t count) { resize(count); }

    /** Discards the contents; the new buffer is all zeros. */
    void resize(size_t count)
    {
        mData.reset();
        mSize = 0;
        if (count == 0)
            return;
        const size_t bytes = ((count * sizeof(float) + 63) / 64) * 64;
        void* p = std::aligned_alloc(64, bytes);
        if (p == nullptr)
            throw std::bad_alloc();
        std::memset(p, 0, bytes);
        mData.reset(static_cast<float*>(p));
        mSize = count;
    }

    float* data() { return mData.get(); }
    const float* data() const { return mData.get(); }
    size_t size() const { return mSize; }
    float& operator[](size_t i) { return mData.get()[i]; }
    float operator[](size_t i) const { return mData.get()[i]; }

private:
    struct Free
    {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> mData;
    size_t mSize = 0;
};
} // namespace neural
