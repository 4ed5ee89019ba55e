#pragma once
// Parameter events made on the plug-in side (editor, bypass link), waiting to
// be sent to the host on its next process or flush call.
//
// A single-writer single-reader ring with atomic indices: the writer is the
// thread changing parameters on the plug-in side (the message thread), the
// reader the audio thread (or the thread calling params flush). Fixed storage
// inside the object, so pushing never allocates. One slot always stays empty:
// at most kCapacity − 1 entries are pending; pushing into a full ring drops
// the entry.

#include <array>
#include <atomic>
#include <cstdint>

namespace vq6::clap
{
struct ParameterEvent
{
    enum Type : std::uint32_t
    {
        paramValue = 5,   // CLAP_EVENT_PARAM_VALUE
        gestureBegin = 7, // CLAP_EVENT_PARAM_GESTURE_BEGIN
        gestureEnd = 8,   // CLAP_EVENT_PARAM_GESTURE_END
    };
    std::uint32_t type = paramValue;
    std::uint32_t flags = 0;
    std::uint32_t paramId = 0;
    float value = 0.0f;
};

class ParameterEventQueue
{
public:
    static constexpr std::uint32_t kCapacity = 65536;

    /** False (entry dropped) when fewer than two slots are free. */
    bool push(const ParameterEvent& event) noexcept
    {
        const auto w = writeIndex.load(std::memory_order_relaxed);
        const auto r = readIndex.load(std::memory_order_acquire);
        const auto used = (w - r) & kMask;
        if (kCapacity - used < 2)
            return false;
        slots[w] = event;
        writeIndex.store((w + 1) & kMask, std::memory_order_release);
        return true;
    }

    /** Hands every pending entry, oldest first, to fn. */
    template <typename Fn>
    void drain(Fn&& fn) noexcept
    {
        auto r = readIndex.load(std::memory_order_relaxed);
        const auto w = writeIndex.load(std::memory_order_acquire);
        while (r != w)
        {
            fn(slots[r]);
            r = (r + 1) & kMask;
        }
        readIndex.store(r, std::memory_order_release);
    }

    std::uint32_t pending() const noexcept
    {
        return (writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_acquire)) & kMask;
    }

private:
    static constexpr std::uint32_t kMask = kCapacity - 1;
    std::array<ParameterEvent, kCapacity> slots{};
    std::atomic<std::uint32_t> writeIndex{0};
    std::atomic<std::uint32_t> readIndex{0};
};
} // namespace vq6::clap
