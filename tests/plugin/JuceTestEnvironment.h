#pragma once
// Framework set-up for the plug-in tests: one message manager for the whole
// binary (created on the main thread, which becomes the message thread), and
// HOME pointed at a scratch folder so no test reads or writes the real
// per-user files.

#include <juce_events/juce_events.h>

namespace testsupport
{
/** Runs the framework's message loop (timers, async calls, listeners) for ms milliseconds. */
void pumpMessages(int milliseconds);

/** Points HOME at the given folder for the lifetime of the object. */
class ScopedHome
{
public:
    explicit ScopedHome(const std::string& folder);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::string previous;
};
} // namespace testsupport
