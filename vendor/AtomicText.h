#pragma once
// A string that one thread replaces as a whole while others read it.
//
// The value lives behind a pointer swapped with one atomic exchange, so a
// reader (the audio thread's diagnostics text, say) never sees a half-written
// string and never waits. Replaced values are retired, not freed, until the
// object dies: a reader may still hold the old pointer. Replacements are rare
// user actions (a calibration, a project reload), so the retired list stays
// small.
//
// Contract: set() from one thread at a time (the message thread); get() and
// read() from any thread.

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace veltmoor
{
class AtomicText
{
public:
    AtomicText() = default;
    AtomicText(const AtomicText&) = delete;
    AtomicText& operator=(const AtomicText&) = delete;

    void set(const juce::String& text)
    {
        auto fresh = std::make_unique<const juce::String>(text);
        const juce::String* old = current.exchange(fresh.get());
        owned.push_back(std::move(fresh));
        juce::ignoreUnused(old);
    }

    /** A copy of the current value (allocates; not for the audio thread). */
    juce::String get() const { return *current.load(); }

    /** The current value without copying; valid for the object's lifetime. */
    const juce::String& read() const noexcept { return *current.load(); }

private:
    const juce::String empty;
    std::atomic<const juce::String*> current{&empty};
    std::vector<std::unique_ptr<const juce::String>> owned;
};
} // namespace veltmoor
